/*
 * Runs the host's end of one audio connection, with sound going both ways over a single transport.
 * Incoming packets go from the transport straight into the feed, and the recorder's packets go
 * straight out through the transport, so neither path passes through the link object. Signalling
 * leaves through the owner's send function, and the viewer's answer and candidates come back
 * through accept and add. The callbacks are wired in start, which needs the link to be held by a
 * shared pointer already. After close the speaker can't be started again.
 */
#include "App/Host/HostAudioLink.h"

#include "DuvoKit/Link/LinkBudget.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/MicrophoneSender.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace duvo {

namespace {

void log(const std::string& message) { EventLog::write("host", message); }

std::string shortID(const Uuid& id) {
    std::string text = id.text().substr(0, 8);
    // The cast parameter matters: std::tolower is undefined for a negative char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The default for the speaker part. The sender is returned already started; if start throws, it is
// freed here and the link's speaker stays unset.
std::unique_ptr<MicrophoneSender> recordTap(std::function<void(const Bytes&)> send) {
    auto sender = std::make_unique<MicrophoneSender>(true, std::move(send));
    sender->start(std::string(AudioDevices::speakerTapUID));
    return sender;
}

}  // namespace

std::shared_ptr<HostAudioLink> HostAudioLink::make(const Uuid& id, Send send, Parts parts) {
    // The constructor is private, so std::make_shared can't reach it.
    return std::shared_ptr<HostAudioLink>(new HostAudioLink(id, std::move(send), std::move(parts)));
}

HostAudioLink::HostAudioLink(const Uuid& id, Send send, Parts parts)
    : id(id), send_(std::move(send)), parts_(std::move(parts)) {
    transport_ = parts_.transport ? parts_.transport()
                                  : MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, true, false);
    feed_ = MicrophoneFeed::make(parts_.feed);
    // Filled in here so that startSpeaker can call the part without checking it.
    if (!parts_.speaker) parts_.speaker = recordTap;
}

HostAudioLink::~HostAudioLink() { close(); }

std::string HostAudioLink::prefix() const { return "audio link " + shortID(id); }

void HostAudioLink::start() {
    // The link owns the transport and the timer that keep these callbacks; a shared pointer in
    // them would be a cycle and the link would never be destroyed. In the constructor this weak
    // pointer would still be empty.
    std::weak_ptr<HostAudioLink> weak = weak_from_this();
    transport_->onCandidate = [weak](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto self = weak.lock()) self->send_(Signal::Candidate{self->id, sdp, mid, line});
    };
    transport_->onEnded = [weak](const std::string& reason) {
        auto self = weak.lock();
        if (self && self->onEnded) self->onEnded(reason);
    };
    // The network thread: only the feed is touched, never the link; and the feed's starting
    // thread, which knows only the prefix.
    transport_->onSound = [feed = feed_](const Bytes& message) { feed->push(message); };
    feed_->onStart = [prefix = prefix()](bool started) {
        log(prefix + (started ? ": the viewer\u2019s microphone plays into Duvo Microphone"
                              : ": the viewer sends its microphone, but Duvo Microphone isn\u2019t installed here"));
    };
    // The offer is made without waiting for webrtcbin; one it refuses ends the link, and the
    // viewer, which would otherwise wait for it for ever, is told.
    transport_->offer([weak](std::optional<std::string> offer, const std::string& failure) {
        auto self = weak.lock();
        if (!self) return;
        if (!offer) {
            log(self->prefix() + " didn't start: " + failure);
            self->send_(Signal::Close{self->id, "The audio link couldn\u2019t start: " + failure});
            if (self->onEnded) self->onEnded("the offer failed: " + failure);
            return;
        }
        self->send_(Signal::Offer{self->id, *offer});
        log(self->prefix() + ": offered");
    });
    stats_ = std::make_unique<QTimer>();
    stats_->setInterval(1000);
    stats_->setTimerType(Qt::PreciseTimer);
    QObject::connect(stats_.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock()) self->statisticsStep();
    });
    stats_->start();
}

void HostAudioLink::statisticsStep() {
    const auto player = feed_->player();
    if (!player) return;
    log(statisticsLine(id, player->state()));
}

std::string HostAudioLink::statisticsLine(const Uuid& id, const SoundPlayer::State& state) {
    char text[400];
    // The state holds seconds and the line shows milliseconds: a depth of 0.06 prints as 60 ms. A
    // longer text would be cut at 399 characters.
    std::snprintf(text, sizeof text,
                  "audio link %s: microphone: buffer %.0f ms (target %.0f), late %lld, missing frames %lld; network "
                  "delay spread median %.0f, p99 %.0f, max %.0f ms",
                  shortID(id).c_str(), state.depth * 1000, state.target * 1000, static_cast<long long>(state.late),
                  static_cast<long long>(state.missing), state.spread.median * 1000, state.spread.p99 * 1000,
                  state.spread.max * 1000);
    return text;
}

void HostAudioLink::accept(const std::string& answer) {
    transport_->accept(answer, [prefix = prefix()](const std::string& failure) {
        log(prefix + ": the answer failed: " + failure);
    });
}

void HostAudioLink::add(const std::string& candidate, const std::optional<std::string>& mid, std::int32_t line) {
    transport_->add(candidate, mid, line);
}

void HostAudioLink::startSpeaker() {
    // A part that throws leaves the speaker unset, so a later call may try again.
    if (speaker_ || closed_) return;
    // The recorder's callback shares the transport and not the link, so a packet never touches the
    // link's state.
    speaker_ = parts_.speaker([transport = transport_](const Bytes& packet) { transport->sendSound(packet); });
}

void HostAudioLink::stopSpeaker() {
    if (!speaker_) return;
    speaker_->stop();
    speaker_.reset();
}

void HostAudioLink::close() {
    if (closed_) return;
    // Set before the teardown, so a call that comes back in meanwhile returns at once.
    closed_ = true;
    stats_.reset();
    stopSpeaker();
    // The transport first: once it is closed no packet can start the feed's player again, and
    // nothing that arrived before the close plays after it.
    transport_->close();
    feed_->reset();
}

}  // namespace duvo
