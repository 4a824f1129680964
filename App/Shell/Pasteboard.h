#pragma once

#include "DuvoKit/Clipboard/ClipboardItem.h"
#include "DuvoKit/Protocol/Signal.h"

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
    // How many times the contents changed, as far as this process has seen.
    static std::int64_t changeCount();

    // The clipboard's contents to send, most preferred type first; none when it is empty,
    // holds nothing Duvo carries, or is marked as a password or other secret.
    static std::optional<std::vector<ClipboardItem>> read();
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
};

}  // namespace duvo
