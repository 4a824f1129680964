#pragma once

#include "App/Viewer/ViewerSession.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"

#include <memory>

namespace duvo {

// A window's sound played here through a SoundPlayer on the default output. Window sound
// follows the quantile preference and keeps the smallest buffer, since it plays beside the
// picture.
class PlayerOutput : public SoundOutput {
public:
    static constexpr double minimumBuffer = 0.015;

    PlayerOutput() : player_(std::make_unique<SoundPlayer>(std::nullopt, minimumBuffer)) {}
    explicit PlayerOutput(std::unique_ptr<SoundPlayer> player) : player_(std::move(player)) {}

    void start() override { player_->start(); }
    void push(const Bytes& packet) override { player_->push(packet); }
    void setVolume(float volume) override { player_->setVolume(volume); }
    void stop() override { player_->stop(); }
    std::optional<SessionStatistics::Sound> figures() const override { return figuresOf(player_->state()); }
    void onPlayed(Played handler) override { player_->onPlayed(std::move(handler)); }

    // The statistics line's sound part from a player's state.
    static SessionStatistics::Sound figuresOf(const SoundPlayer::State& state);

private:
    std::unique_ptr<SoundPlayer> player_;
};

}  // namespace duvo
