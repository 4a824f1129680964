#include "App/Host/MicrophoneFeed.h"

#include "DuvoKit/Sound/SoundJitterBuffer.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"

namespace duvo {

MicrophoneFeed::MicrophoneFeed(Start start) : start_(start ? std::move(start) : startOnFeed) {}

std::shared_ptr<SoundPlayer> MicrophoneFeed::startOnFeed() {
    auto player = std::make_shared<SoundPlayer>(SoundJitterBuffer::microphoneQuantile,
                                                SoundJitterBuffer::microphoneMinimum);
    player->start(std::string(AudioDevices::feedUID));
    return player;
}

MicrophoneFeed::Outcome MicrophoneFeed::push(const Bytes& message) {
    std::shared_ptr<SoundPlayer> player;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (failed_) return Outcome::played;
        player = player_;
        generation = generation_;
    }
    if (player) {
        player->push(message);
        return Outcome::played;
    }
    std::shared_ptr<SoundPlayer> made;
    try {
        made = start_();
    } catch (...) {
    }
    std::unique_lock guard(lock_);
    // A reset while the player started (the driver was installed or removed meanwhile) holds:
    // what was made against the old devices is stopped, and the next message starts afresh.
    if (generation != generation_) {
        guard.unlock();
        if (made) made->stop();
        return Outcome::played;
    }
    if (!made) {
        failed_ = true;
        return Outcome::failed;
    }
    player_ = made;
    made->push(message);
    return Outcome::started;
}

std::shared_ptr<SoundPlayer> MicrophoneFeed::player() const {
    std::lock_guard guard(lock_);
    return player_;
}

void MicrophoneFeed::reset() {
    std::shared_ptr<SoundPlayer> taken;
    {
        std::lock_guard guard(lock_);
        taken = std::move(player_);
        player_.reset();
        failed_ = false;
        ++generation_;
    }
    if (taken) taken->stop();
}

}  // namespace duvo
