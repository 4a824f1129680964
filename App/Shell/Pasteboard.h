#pragma once

#include "DuvoKit/Clipboard/ClipboardItem.h"
#include "DuvoKit/Protocol/Signal.h"
#include "DuvoPlatform/Link/SignalConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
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
    // concealed marker), holds nothing carried or is too large.
    using Contents = std::optional<std::vector<ClipboardItem>>;
    // Reads them without holding the caller: another program's clipboard is read on a thread
    // of its own over a connection of its own, each type's size before its bytes, and the
    // owner has `ownerPatience` for each answer. `done` runs later on the main thread; reads
    // asked for together are answered in order. Main thread.
    static void read(std::function<void(Contents)> done);
    static constexpr std::chrono::milliseconds ownerPatience{5000};
    // send() over a connection.
    static void send(const std::vector<ClipboardItem>& items, SignalConnection& connection, const std::string& role,
                     const std::string& name);
    // How many times the contents changed, as far as this process has seen.
    static std::int64_t changeCount();

    // A log text for the items: their types, total bytes and the first item's fingerprint,
    // as in "utf8-plain-text, 3 bytes, fingerprint ba7816bf".
    static std::string summary(const std::vector<ClipboardItem>& items);
    // Sends the items as one transfer in parts through `post` and logs it under `role` ("host"
    // or "viewer"); sends nothing when they cannot be encoded.
    static void send(const std::vector<ClipboardItem>& items, const std::function<void(const Signal&)>& post,
                     const std::string& role, const std::string& peer);
    // The first four bytes of the SHA-256 digest in lower-case hexadecimal: both machines log
    // it, so that the clipboard check can compare contents without logging them.
    static std::string fingerprint(const Bytes& bytes);

    // The MIME type of a type identifier, and back; none for types Duvo does not carry.
    static std::optional<std::string> mimeType(std::string_view type);
    static std::optional<std::string> typeIdentifier(std::string_view mime);

    // How KDE's clipboard and the password managers mark a secret: the MIME type whose value
    // "secret" stands for the concealed marker.
    static constexpr std::string_view passwordHint = "x-kde-passwordManagerHint";
    static constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
};

}  // namespace duvo
