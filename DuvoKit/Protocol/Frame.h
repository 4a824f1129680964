#pragma once

#include "DuvoKit/Protocol/DuvoProtocol.h"
#include "DuvoKit/Protocol/Signal.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace duvo {

class FrameError : public std::runtime_error {
public:
    enum class Code { tooLarge };

    explicit FrameError(Code code) : std::runtime_error("The message is larger than 1,048,576 bytes."), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// The envelope of every signalling message: the sender's protocol version and one signal.
struct Frame {
    std::int64_t version = DuvoProtocol::version;
    Signal signal;

    explicit Frame(Signal s) : signal(std::move(s)) {}
    Frame(std::int64_t v, Signal s) : version(v), signal(std::move(s)) {}

    // The compact JSON text of the frame; throws JsonError when a float is not finite.
    std::string encoded() const;

    // The signal of a received body. Throws FrameError::tooLarge before parsing a body over
    // the limit, JsonError for a body that does not read, and RefusalError(versionMismatch)
    // for a readable frame of another version.
    static Signal decode(std::string_view body);

    // The version member of a body that may not decode, so a peer of another protocol
    // version is told apart from a damaged message. Never throws.
    static std::optional<std::int64_t> versionOf(std::string_view body) noexcept;

    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace duvo
