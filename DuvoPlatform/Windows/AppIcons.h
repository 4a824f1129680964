#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoPlatform/Windows/DesktopEntries.h"

#include <optional>

namespace duvo {

// The host's side of application icons: an installed application's icon drawn as a PNG
// picture for a viewer that does not have the application itself.
class AppIcons {
public:
    AppIcons() = delete;

    // The picture's side in pixels.
    static constexpr int side = 128;

    // The entry's Icon, found in the hicolor icon theme of the XDG data folders (or in
    // "pixmaps", or the absolute file the entry names), drawn centred into a 128 × 128 RGBA
    // picture and encoded as PNG. None when the entry has no icon that can be read. Pictures
    // are kept for the life of the process under the icon's file and its change time, so a
    // second request draws nothing. Callable from any thread.
    static std::optional<Bytes> png(const DesktopEntry& entry);
};

}  // namespace duvo
