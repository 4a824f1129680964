#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace duvo {

class SoundPlayer;

// One viewer's microphone played into Duvo Microphone's feed, where applications here record
// it. The first message starts the player; a player that could not start is not tried again
// until the feed is reset (after the driver was installed or removed).
class MicrophoneFeed {
public:
    enum class Outcome { started, played, failed };

    // Makes and starts the player; throws when it cannot start. The real one plays into the
    // feed device only.
    using Start = std::function<std::shared_ptr<SoundPlayer>()>;

    explicit MicrophoneFeed(Start start = {});

    // One message of the sound channel, on the network thread. Throws nothing. A reset that
    // comes while this starts the player wins: the player is stopped and the message dropped.
    Outcome push(const Bytes& message);
    // The player now, or none.
    std::shared_ptr<SoundPlayer> player() const;
    // Takes the player out and clears the failed mark, then stops the player taken.
    void reset();

    static std::shared_ptr<SoundPlayer> startOnFeed();

private:
    Start start_;
    mutable std::mutex lock_;
    std::shared_ptr<SoundPlayer> player_;
    bool failed_ = false;
    std::uint64_t generation_ = 0;  // counts resets, so a start that a reset overtook is dropped
};

}  // namespace duvo
