#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duvo {

// Cuts the signalling stream into messages and joins messages back into it: each message is a
// 4-byte big-endian length followed by exactly that many bytes of body. The body is a JSON
// frame; the framer never looks inside it. One framer per connection, holding the bytes of a
// message that has not fully arrived.
class SignalFramer {
public:
    static constexpr std::string_view label = "DuvoSignal";
    static constexpr std::size_t headerBytes = 4;
    // What the framer keeps allocated between messages. A burst of large messages grows the
    // buffer to the burst's size; once it is handed up, anything over this is given back, so
    // one flood does not stay held for the life of the connection.
    static constexpr std::size_t keptBytes = 64 * 1024;

    // The bytes of one outgoing message: header and body. No limit applies on output: the
    // receiving side refuses a body over the limit, so senders keep within it.
    static std::string framed(std::string_view body);

    // Adds bytes as they arrive from the stream.
    void append(std::string_view bytes);

    // The next whole message, in order, or nothing while it has not fully arrived (a zero-length
    // message is an empty string). An announced length above 1,048,576 throws std::system_error
    // with EMSGSIZE; nothing of that body is handed up, and every later call throws the same.
    std::optional<std::string> next();

    // The bytes the framer holds allocated now, handed up or not.
    std::size_t heldBytes() const { return buffer_.capacity(); }
    // Bytes appended and not yet handed up.
    std::size_t waiting() const { return buffer_.size() - consumed_; }

private:
    // Everything was handed up: the buffer starts again, at most `keptBytes` kept.
    void emptied();

    std::string buffer_;
    std::size_t consumed_ = 0;  // bytes of buffer_ already handed up
    bool failed_ = false;
};

}  // namespace duvo
