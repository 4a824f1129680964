#include "App/Viewer/ViewerAudioLink.h"

#include "App/Viewer/detail/PlayerOutput.h"
#include "DuvoKit/Sound/ToneBreaks.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"

#include <mutex>

namespace duvo {
namespace {

class MediaAudioLink : public ViewerAudioLink, public std::enable_shared_from_this<MediaAudioLink> {
public:
    explicit MediaAudioLink(const Uuid& id)
        : ViewerAudioLink(id),
          transport_(MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, false)),
          player_(std::make_shared<PlayerOutput>(std::make_unique<SoundPlayer>(quantile, minimum), "audio link")) {}

    // The transport's callbacks lead here only while the link exists.
    void wire() {
        std::weak_ptr<MediaAudioLink> weak = shared_from_this();
        transport_->onCandidate = [weak](const std::string& sdp, const std::optional<std::string>& mid,
                                         std::int32_t line) {
            auto self = weak.lock();
            if (self && self->onCandidate) self->onCandidate(sdp, mid, line);
        };
        transport_->onEnded = [weak](const std::string& reason) {
            auto self = weak.lock();
            if (self && self->onEnded) self->onEnded(reason);
        };
        // The player guards its own buffer; the sound channel's thread only hands over.
        transport_->onSound = [player = player_](const Bytes& message) { player->push(message); };
    }

    void answer(const std::string& offer, Answered done) override { transport_->answer(offer, std::move(done)); }
    void add(const std::string& candidate, const std::optional<std::string>& mid, std::int32_t line) override {
        transport_->add(candidate, mid, line);
    }
    // Connecting to the sound server may take seconds, or fail after its time-out: the player
    // starts on a thread of its own, and a start that fails is logged there.
    void startPlayer() override { player_->start(); }
    void setVolume(float volume) override { player_->setVolume(volume); }

    std::function<std::int64_t()> watchTone() override {
        struct Box {
            std::mutex lock;
            ToneBreaks breaks;
        };
        auto box = std::make_shared<Box>();
        player_->onPlayed([box](const float* samples, std::size_t frames, double, float) {
            std::lock_guard guard(box->lock);
            for (std::size_t frame = 0; frame < frames; ++frame) box->breaks.add(samples[2 * frame]);
        });
        return [box] {
            std::lock_guard guard(box->lock);
            return box->breaks.breaks();
        };
    }

    void send(const Bytes& packet) override { transport_->sendSound(packet); }

    void close() override {
        onCandidate = nullptr;
        onEnded = nullptr;
        transport_->close();
        player_->stop();
    }

private:
    std::shared_ptr<MediaTransport> transport_;
    std::shared_ptr<PlayerOutput> player_;
};

}  // namespace

std::shared_ptr<ViewerAudioLink> ViewerAudioLink::make(const Uuid& id) {
    auto made = std::make_shared<MediaAudioLink>(id);
    made->wire();
    return made;
}

}  // namespace duvo
