#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace duvo {

class SoundPlayer;

// One viewer's microphone played into Duvo Microphone's feed, where applications here record
// it. The first message makes the player and starts it on a thread of its own; a player that
// could not start is not tried again until the feed is reset (after the driver was installed
// or removed).
//
// Starting asks the sound server for the device and opens a stream, a tenth of a second on a
// busy machine. Started on the network thread, the messages of that time reached the player
// afterwards all at once, and its jitter buffer took the burst for the network's jitter: its
// target rose to 100 ms and fell for seconds, the buffered sound following it from above and
// settling at the top of its band. So the player is made first and takes every message as it
// arrives, while it starts.
class MicrophoneFeed : public std::enable_shared_from_this<MicrophoneFeed> {
public:
    // Starts the player made for the feed; throws when it cannot. The real one plays into the
    // feed device only.
    using Start = std::function<void(SoundPlayer& player)>;

    static std::shared_ptr<MicrophoneFeed> make(Start start = {});
    MicrophoneFeed(const MicrophoneFeed&) = delete;
    MicrophoneFeed& operator=(const MicrophoneFeed&) = delete;

    // Told once for each start the feed begins, on the starting thread: whether the player
    // started. Not told of a start that a reset overtook.
    std::function<void(bool started)> onStart;

    // One message of the sound channel, on the network thread. Throws nothing.
    void push(const Bytes& message);
    // The player that started, or none.
    std::shared_ptr<SoundPlayer> player() const;
    // Takes the player out (one still starting too) and clears the failed mark, then stops
    // the player taken. A player whose start a reset overtook is stopped once it has started,
    // and the next message starts a fresh one.
    void reset();

    static void startOnFeed(SoundPlayer& player);

private:
    explicit MicrophoneFeed(Start start);
    void started(const std::shared_ptr<SoundPlayer>& player, std::uint64_t generation, bool ok);

    Start start_;
    mutable std::mutex lock_;
    std::shared_ptr<SoundPlayer> player_;
    std::shared_ptr<SoundPlayer> starting_;
    bool failed_ = false;
    std::uint64_t generation_ = 0;  // counts resets, so a start that a reset overtook is dropped
};

}  // namespace duvo
