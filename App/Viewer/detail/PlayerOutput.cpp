#include "App/Viewer/detail/PlayerOutput.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <exception>

namespace duvo {

PlayerOutput::PlayerOutput() : PlayerOutput(std::make_unique<SoundPlayer>(std::nullopt, minimumBuffer)) {}

PlayerOutput::PlayerOutput(std::unique_ptr<SoundPlayer> player, std::string what)
    : player_(std::move(player)), starter_(std::make_unique<SerialQueue>("com.fenwarik.duvo.window-sound")),
      what_(std::move(what)) {}

PlayerOutput::~PlayerOutput() {
    player_->onPlayed(nullptr);
    stop();
    // Stopping the stream waits on the sound server, several milliseconds a window: the queue
    // ends on its own thread once the stop has run, so a window that goes, or a link ending
    // all its windows at once, does not hold the main thread meanwhile.
    auto* queue = starter_.get();
    queue->async([last = std::shared_ptr<SerialQueue>(std::move(starter_))]() mutable { last.reset(); });
}

void PlayerOutput::start() {
    starter_->async([player = player_, playing = playing_, what = what_] {
        try {
            player->start();
            *playing = true;
        } catch (const std::exception& error) {
            EventLog::write("viewer", what + ": no sound output: " + error.what());
        }
    });
}

void PlayerOutput::stop() {
    if (!starter_) return;
    starter_->async([player = player_, playing = playing_] {
        *playing = false;
        player->stop();
    });
}

std::optional<SessionStatistics::Sound> PlayerOutput::figures() const {
    if (!*playing_) return std::nullopt;
    return figuresOf(player_->state());
}

SessionStatistics::Sound PlayerOutput::figuresOf(const SoundPlayer::State& state) {
    return SessionStatistics::Sound{.target = state.target,
                                    .depth = state.depth,
                                    .late = state.late,
                                    .missing = state.missing,
                                    .faster = state.faster,
                                    .slower = state.slower,
                                    .median = state.spread.median,
                                    .p99 = state.spread.p99,
                                    .max = state.spread.max};
}

}  // namespace duvo
