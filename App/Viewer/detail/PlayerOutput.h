#pragma once

#include "App/Viewer/ViewerSession.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"
#include "DuvoPlatform/Support/SerialQueue.h"

#include <atomic>
#include <memory>
#include <string>

namespace duvo {

// A window's sound played here through a SoundPlayer on the default output. Window sound
// follows the quantile preference and keeps the smallest buffer, since it plays beside the
// picture.
//
// Connecting to the sound server can take seconds on a busy machine, so the player starts and
// stops on a thread of its own: the window opens at once, and packets that come before the
// stream is ready wait in the jitter buffer. A start that fails is logged there.
class PlayerOutput : public SoundOutput {
public:
    static constexpr double minimumBuffer = 0.015;

    PlayerOutput();
    // `what` names the sound in the log: "window sound", "audio link".
    explicit PlayerOutput(std::unique_ptr<SoundPlayer> player, std::string what = "window sound");
    // Stops the stream without waiting: its queue finishes a start or stop still under way, and
    // the stop, on its own thread, and ends there. Played frames are no longer handed out.
    ~PlayerOutput() override;

    void start() override;
    void push(const Bytes& packet) override { player_->push(packet); }
    void setVolume(float volume) override { player_->setVolume(volume); }
    void stop() override;
    // None until the stream plays.
    std::optional<SessionStatistics::Sound> figures() const override;
    void onPlayed(Played handler) override { player_->onPlayed(std::move(handler)); }

    // Whether the stream has started and not stopped since.
    bool playing() const { return *playing_; }

    // The statistics line's sound part from a player's state.
    static SessionStatistics::Sound figuresOf(const SoundPlayer::State& state);

private:
    std::shared_ptr<SoundPlayer> player_;
    std::shared_ptr<std::atomic<bool>> playing_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<SerialQueue> starter_;
    std::string what_;
};

}  // namespace duvo
