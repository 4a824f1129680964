#pragma once

#include "App/Host/MicrophoneFeed.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Protocol/Signal.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace duvo {

class MediaTransport;
class MicrophoneSender;

// The host's end of a viewer's audio link: a sound-only media transport of its own. The
// viewer's microphone that arrives on it plays into Duvo Microphone through the feed; while
// the viewer holds this machine's sound, Duvo Speaker's tap is recorded and sent back on it.
// Main thread, but for the sound callback, which touches only the feed.
class HostAudioLink : public std::enable_shared_from_this<HostAudioLink> {
public:
    using Send = std::function<void(const Signal& message)>;

    // What the link is made of; unset parts are the real ones.
    struct Parts {
        std::function<std::shared_ptr<MediaTransport>()> transport;
        MicrophoneFeed::Start feed;
        // Makes and starts the recorder of the speaker's tap; throws when it cannot record.
        std::function<std::unique_ptr<MicrophoneSender>(std::function<void(const Bytes&)> send)> speaker;
    };

    static std::shared_ptr<HostAudioLink> make(const Uuid& id, Send send, Parts parts = {});
    ~HostAudioLink();
    HostAudioLink(const HostAudioLink&) = delete;
    HostAudioLink& operator=(const HostAudioLink&) = delete;

    const Uuid id;
    // Called with the transport's reason when the media connection ends.
    std::function<void(const std::string& reason)> onEnded;

    // Wires the transport and sends the offer; throws what the offer threw.
    void start();
    // The viewer's answer; a failure is logged and goes no further.
    void accept(const std::string& answer);
    void add(const std::string& candidate, const std::optional<std::string>& mid, std::int32_t line);
    // Starts sending this machine's sound; a second call keeps the one sender. Throws
    // MicrophoneSender::Error when the tap cannot be recorded.
    void startSpeaker();
    void stopSpeaker();
    bool speaking() const { return speaker_ != nullptr; }
    // Ends everything the link runs. Safe to repeat.
    void close();

    const std::shared_ptr<MediaTransport>& transport() const { return transport_; }
    const std::shared_ptr<MicrophoneFeed>& feed() const { return feed_; }
    // "audio link " and the id's first eight characters.
    std::string prefix() const;
    // The statistics line of one second of the feed's player.
    static std::string statisticsLine(const Uuid& id, const SoundPlayer::State& state);
    // Logs the statistics line when the feed has a player (the 1 s timer's step).
    void statisticsStep();

private:
    HostAudioLink(const Uuid& id, Send send, Parts parts);

    Send send_;
    Parts parts_;
    std::shared_ptr<MediaTransport> transport_;
    std::shared_ptr<MicrophoneFeed> feed_;
    std::unique_ptr<MicrophoneSender> speaker_;
    std::unique_ptr<QTimer> stats_;
    bool closed_ = false;
};

}  // namespace duvo
