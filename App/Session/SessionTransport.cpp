/*
 * Puts the session's transport interface on a MediaTransport: calls go straight down, and the
 * candidate, ended and connected events come back up through weak pointers. The factories build
 * the object and then wire it, in that order, before anyone else holds it.
 */
#include "App/Session/SessionTransport.h"

#include "DuvoPlatform/Media/MediaTransport.h"

namespace duvo {

namespace {

class Media final : public SessionTransport, public std::enable_shared_from_this<Media> {
public:
    explicit Media(std::shared_ptr<MediaTransport> transport) : transport_(std::move(transport)) {}

    // The transport's callbacks hand over to this object's, read when they fire.
    void wire() {
        // This can't move into the constructor: weak_from_this gives an empty pointer until a
        // shared_ptr owns the object. A strong pointer in the callbacks would make a cycle, with
        // the transport holding its owner, and the destructor that closes it would never run.
        std::weak_ptr<Media> weak = weak_from_this();
        transport_->onCandidate = [weak](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
            // The locked pointer keeps this object alive until the callback returns, even when the
            // session drops its last reference inside it.
            if (auto self = weak.lock(); self && self->onCandidate) self->onCandidate(sdp, mid, line);
        };
        transport_->onEnded = [weak](const std::string& reason) {
            if (auto self = weak.lock(); self && self->onEnded) self->onEnded(reason);
        };
        transport_->onConnected = [weak] {
            if (auto self = weak.lock(); self && self->onConnected) self->onConnected();
        };
    }

    // Closes the transport even when whoever passed it to `over` still holds it.
    ~Media() override { transport_->close(); }

    void push(const VideoFrame& frame, double time, bool sharpRefresh) override { transport_->push(frame, time, sharpRefresh); }
    void sendSound(const Bytes& message) override { transport_->sendSound(message); }
    std::string offer() override { return transport_->offer(); }
    void accept(const std::string& answer, std::function<void(const std::string& failure)> refused) override {
        transport_->accept(answer, std::move(refused));
    }
    void add(const std::string& candidate, const std::optional<std::string>& mid, std::int32_t line) override {
        transport_->add(candidate, mid, line);
    }
    MediaStatistics statistics() override { return transport_->statistics(); }
    void statistics(std::function<void(MediaStatistics)> done) override { transport_->statistics(std::move(done)); }
    bool startEventLog(const std::string& path) override { return transport_->startEventLog(path); }
    void setLogName(const std::string& name) override { transport_->setLogName(name); }
    void close() override { transport_->close(); }
    std::uint64_t encoderSource() const override { return transport_->encoderSource(); }

private:
    std::shared_ptr<MediaTransport> transport_;
};

}  // namespace

std::shared_ptr<SessionTransport> SessionTransport::host(LinkBudget budget, bool sound) {
    return over(MediaTransport::make(MediaTransport::Role::host, budget, sound, true));
}

std::shared_ptr<SessionTransport> SessionTransport::over(std::shared_ptr<MediaTransport> transport) {
    auto media = std::make_shared<Media>(std::move(transport));
    media->wire();
    return media;
}

}  // namespace duvo
