#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Core/Uuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace duvo {

// The viewer's audio link to one host: a media connection of its own beside the window
// sessions, whose sound channel brings the host's sound to a player here and takes this
// machine's microphone there. At most one per host link. Main thread, apart from `send`.
class ViewerAudioLink {
public:
    // The player holds a fixed, full quantile and at least 40 ms: the host's whole sound
    // should not break up, and nothing here needs it as early as a window's picture.
    static constexpr double quantile = 1.0;
    static constexpr double minimum = 0.04;

    // The real link: a viewer-role transport with an unmeasured budget and a player on this
    // machine's default output.
    static std::shared_ptr<ViewerAudioLink> make(const Uuid& id);

    explicit ViewerAudioLink(const Uuid& id) : id(id) {}
    virtual ~ViewerAudioLink() = default;
    ViewerAudioLink(const ViewerAudioLink&) = delete;
    ViewerAudioLink& operator=(const ViewerAudioLink&) = delete;

    // The link's session id in `audioLinkOpen`, `offer`, `answer`, `candidate` and `close`.
    const Uuid id;

    // Set by the owner before the host's offer; main thread; cleared by close().
    std::function<void(const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line)> onCandidate;
    std::function<void(const std::string& reason)> onEnded;

    // The host's offer; `done` runs later on the main thread with the answer, or none and a
    // readable text when the offer was refused.
    using Answered = std::function<void(std::optional<std::string> answer, const std::string& failure)>;
    virtual void answer(const std::string& offer, Answered done) = 0;
    virtual void add(const std::string& candidate, const std::optional<std::string>& mid, std::int32_t line) = 0;
    // Starts playing what arrives on the default output without waiting for the sound server;
    // a start that fails is logged. A fake link may throw with a readable text.
    virtual void startPlayer() = 0;
    virtual void setVolume(float volume) = 0;
    // Counts the breaks of a test tone in what is played, from now on; gives the reader of
    // the count, callable on any thread.
    virtual std::function<std::int64_t()> watchTone() = 0;
    // One packet of this machine's microphone; any thread; dropped when it cannot go now.
    virtual void send(const Bytes& packet) = 0;
    // Ends the connection, then the player; no callback after it returns.
    virtual void close() = 0;
};

}  // namespace duvo
