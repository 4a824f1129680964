#pragma once

#include "DuvoKit/Clipboard/ClipboardItem.h"
#include "DuvoPlatform/Link/SignalConnection.h"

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
    // The clipboard's contents as items ready to send: its carried types through the clipboard
    // rules; none when it is empty, marked private (a password manager's hint counts as the
    // concealed marker), holds nothing carried or is too large. Main thread.
    static std::optional<std::vector<ClipboardItem>> read();
    // Cuts the items into `clipboard` messages under one new transfer id, sends them and logs
    // "clipboard sent to " the name under the category; nothing is sent when they cannot be
    // encoded.
    static void send(const std::vector<ClipboardItem>& items, SignalConnection& connection, const std::string& role,
                     const std::string& name);
    // How many times the contents changed, as far as this process has seen.
    static std::int64_t changeCount();

    // A log text for the items: their types, total bytes and a fingerprint of the contents.
    static std::string summary(const std::vector<ClipboardItem>& items);

    // The MIME type of a type identifier, and back; none for types Duvo does not carry.
    static std::optional<std::string> mimeType(std::string_view type);
    static std::optional<std::string> typeIdentifier(std::string_view mime);

    // How KDE's clipboard and the password managers mark a secret: the MIME type whose value
    // "secret" stands for the concealed marker.
    static constexpr std::string_view passwordHint = "x-kde-passwordManagerHint";
    static constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
};

}  // namespace duvo
