#pragma once

#include "DuvoKit/Clipboard/ClipboardItem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvo {

// The desktop clipboard as Duvo uses it. The wire names contents by the protocol's type
// identifiers; the clipboard holds MIME types, and this layer maps one to the other.
class Pasteboard {
public:
    Pasteboard() = delete;

    // Replaces the clipboard's contents with the items of the types it knows; main thread.
    // Gives the clipboard's change count after the write.
    static std::int64_t write(const std::vector<ClipboardItem>& items);
    // The clipboard's contents as they may be sent to another machine: none when nothing may or
    // can be sent (private, empty or over 20 MB). Main thread.
    static std::optional<std::vector<ClipboardItem>> read();
    // How many times the contents changed, as far as this process has seen.
    static std::int64_t changeCount();

    // A log text for the items: their types, total bytes and a fingerprint of the contents.
    static std::string summary(const std::vector<ClipboardItem>& items);

    // The MIME type of a type identifier, and back; none for types Duvo does not carry.
    static std::optional<std::string> mimeType(std::string_view type);
    static std::optional<std::string> typeIdentifier(std::string_view mime);
};

}  // namespace duvo
