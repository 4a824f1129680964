/*
 * Creates one sound player on demand and feeds it messages while its start runs on a detached
 * thread. push() moves the feed from empty to starting_, started() moves it on to player_ or
 * failed_, and reset() empties it under a new generation. lock_ guards these fields but is let go
 * before a player is pushed to, started or stopped.
 */
#include "App/Host/MicrophoneFeed.h"

#include "DuvoKit/Sound/SoundJitterBuffer.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"

#include <thread>

namespace duvo {

MicrophoneFeed::MicrophoneFeed(Start start) : start_(start ? std::move(start) : startOnFeed) {}

std::shared_ptr<MicrophoneFeed> MicrophoneFeed::make(Start start) {
    return std::shared_ptr<MicrophoneFeed>(new MicrophoneFeed(std::move(start)));
}

void MicrophoneFeed::startOnFeed(SoundPlayer& player) { player.start(std::string(AudioDevices::feedUID)); }

void MicrophoneFeed::push(const Bytes& message) {
    std::shared_ptr<SoundPlayer> player;
    bool begin = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (failed_) return;
        player = player_ ? player_ : starting_;
        if (!player) {
            player = std::make_shared<SoundPlayer>(SoundJitterBuffer::microphoneQuantile,
                                                   SoundJitterBuffer::microphoneMinimum);
            starting_ = player;
            // Set only by the push that made the player, so messages arriving during the start do
            // not launch a second thread.
            begin = true;
            generation = generation_;
        }
    }
    // Stamped with its arrival time, also while the player starts.
    player->push(message);
    if (!begin) return;
    // The thread shares ownership of the feed and the player, so both outlive a caller that drops
    // the feed during the start.
    std::thread([self = shared_from_this(), player, generation] {
        bool ok = true;
        try {
            self->start_(*player);
        } catch (...) {
            ok = false;
        }
        self->started(player, generation, ok);
    }).detach();
}

void MicrophoneFeed::started(const std::shared_ptr<SoundPlayer>& player, std::uint64_t generation, bool ok) {
    {
        std::unique_lock guard(lock_);
        // A start begun in generation 0 that ends after a reset finds 1 here and leaves the newer
        // state alone.
        if (generation == generation_ && starting_ == player) {
            starting_.reset();
            if (ok) {
                player_ = player;
            } else {
                failed_ = true;
            }
            // Unlocked first, because onStart may call player() or reset(), which take the same
            // non-recursive mutex.
            guard.unlock();
            if (onStart) onStart(ok);
            return;
        }
    }
    // A reset overtook the start: what was made against the old devices stops.
    if (ok) player->stop();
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
        starting_.reset();
        failed_ = false;
        ++generation_;
    }
    if (taken) taken->stop();
}

}  // namespace duvo
