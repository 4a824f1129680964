// The host's audio link end to end inside a private PipeWire with the audio driver
// (scripts/with-pipewire): a viewer end made of a media transport, a tone sender and a sound
// player, over loopback in this process. Skipped outside such a sound server.

#include "App/Host/HostAudioLink.h"
#include "DuvoKit/SelfCheck/ToneDetector.h"
#include "DuvoKit/Sound/SoundJitterBuffer.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/MicrophoneSender.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace duvo::test {
namespace {

constexpr double toneThreshold = 0.05;

// A libpulse client of its own standing in for an application: records from or plays to
// one device on a thread until it is destroyed.
class Fixture {
public:
    // Records `device` and reports the 1 kHz level of every 10 ms block.
    static std::unique_ptr<Fixture> recorder(const std::string& device, std::function<void(double level)> heard) {
        auto made = std::unique_ptr<Fixture>(new Fixture);
        made->thread_ = std::thread([raw = made.get(), device, heard = std::move(heard)] {
            const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48'000, 2};
            int error = 0;
            pa_simple* stream = pa_simple_new(nullptr, "DuvoSoundTest", PA_STREAM_RECORD, device.c_str(), "recorder",
                                              &format, nullptr, nullptr, &error);
            if (!stream) return;
            const ToneDetector detector(1000, 48'000);
            std::vector<float> block(2 * 480);
            while (!raw->stop_) {
                if (pa_simple_read(stream, block.data(), block.size() * sizeof(float), &error) < 0) break;
                heard(detector.level(block, 2));
            }
            pa_simple_free(stream);
        });
        return made;
    }

    // Plays a steady 1 kHz tone at half scale into `device`.
    static std::unique_ptr<Fixture> tonePlayer(const std::string& device) {
        auto made = std::unique_ptr<Fixture>(new Fixture);
        made->thread_ = std::thread([raw = made.get(), device] {
            const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48'000, 2};
            int error = 0;
            pa_simple* stream = pa_simple_new(nullptr, "DuvoSoundTest", PA_STREAM_PLAYBACK, device.c_str(), "tone",
                                              &format, nullptr, nullptr, &error);
            if (!stream) return;
            std::vector<float> block(2 * 480);
            std::uint64_t frame = 0;
            while (!raw->stop_) {
                for (std::size_t i = 0; i < 480; ++i, ++frame) {
                    const auto value = float(0.5 * std::sin(2 * std::numbers::pi * double(frame % 48) / 48.0));
                    block[2 * i] = value;
                    block[2 * i + 1] = value;
                }
                if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) break;
            }
            pa_simple_free(stream);
        });
        return made;
    }

    ~Fixture() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    Fixture() = default;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// The viewer's end: its transport, its tone for the microphone and its player for the
// host's sound, connected to the link over loopback.
class LiveLink : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        if (!std::getenv("DUVO_PIPEWIRE_CONFIG")) GTEST_SKIP() << "needs scripts/with-pipewire";
        EventLog::setObserver([this](std::string_view category, std::string_view message) {
            std::lock_guard guard(lock);
            if (category == "host") lines.emplace_back(message);
        });
        viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, true, false);
        link = HostAudioLink::make(Uuid::random(), [this](const Signal& message) { toViewer.push_back(message); });
        std::weak_ptr<HostAudioLink> weakLink = link;
        viewer->onCandidate = [weakLink](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
            if (auto held = weakLink.lock()) held->add(sdp, mid, line);
        };
        viewer->onConnected = [this] { connected = true; };
        // Made before anything arrives: the network thread only pushes into it.
        player = std::make_shared<SoundPlayer>(SoundJitterBuffer::microphoneQuantile, SoundJitterBuffer::microphoneMinimum);
        viewer->onSound = [held = player](const Bytes& message) { held->push(message); };
    }

    void TearDown() override {
        if (viewer) viewer->close();
        if (link) link->close();
        if (player) player->stop();
        EventLog::setObserver({});
    }

    bool connect() {
        link->start();
        const Signal::Offer* offer = nullptr;
        // The offer is made without waiting for webrtcbin: it goes out a little later.
        runUntil([&] {
            for (const auto& message : toViewer) offer = offer ? offer : message.as<Signal::Offer>();
            return offer != nullptr;
        });
        if (!offer) return false;
        link->accept(viewer->answer(offer->sdp));
        std::size_t given = 0;
        return runUntil(
            [&] {
                for (; given < toViewer.size(); ++given) {
                    if (const auto* candidate = toViewer[given].as<Signal::Candidate>()) {
                        viewer->add(candidate->sdp, candidate->mid, candidate->line);
                    }
                }
                return connected.load();
            },
            std::chrono::seconds(20));
    }

    std::size_t linesStarting(const std::string& start) {
        std::lock_guard guard(lock);
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(start); }));
    }

    std::shared_ptr<MediaTransport> viewer;
    std::shared_ptr<HostAudioLink> link;
    std::shared_ptr<SoundPlayer> player;
    std::vector<Signal> toViewer;
    std::atomic<bool> connected = false;
    std::mutex lock;
    std::vector<std::string> lines;
};

TEST_F(LiveLink, TheViewersToneIsHeardOnDuvoMicrophoneAndTheHostsToneAtTheViewer) {
    if (!AudioDevices::microphoneInstalled()) GTEST_SKIP() << "the driver is not loaded";
    ASSERT_TRUE(connect());

    // The microphone path: the viewer's tone → link → feed → Duvo Microphone.
    std::atomic<int> loudBlocks = 0;
    auto recorder = Fixture::recorder(std::string(AudioDevices::microphoneUID),
                                      [&](double level) { loudBlocks += level > toneThreshold; });
    MicrophoneSender tone(false, [transport = viewer](const Bytes& packet) { transport->sendSound(packet); });
    tone.startTone(true);
    EXPECT_TRUE(runUntil([&] { return loudBlocks > 20; }));
    tone.stop();
    EXPECT_EQ(linesStarting(link->prefix() + ": the viewer\u2019s microphone plays into Duvo Microphone"), 1u);
    recorder.reset();

    // The speaker path: an application here → Duvo Speaker → tap → link → the viewer's player.
    std::atomic<int> heardBlocks = 0;
    const ToneDetector detector(1000, 48'000);
    player->onPlayed([&](const float* samples, std::size_t frames, double, float) {
        heardBlocks += detector.level(std::span(samples, 2 * frames), 2) > toneThreshold;
    });
    player->start();
    auto playing = Fixture::tonePlayer(std::string(AudioDevices::speakerUID));
    link->startSpeaker();
    EXPECT_TRUE(runUntil([&] { return heardBlocks > 20; }));
    link->stopSpeaker();
    playing.reset();
}

TEST_F(LiveLink, WithoutTheDriverTheMicrophoneIsDroppedWithOneLine) {
    if (AudioDevices::microphoneInstalled()) GTEST_SKIP() << "the driver is loaded";
    ASSERT_TRUE(connect());
    MicrophoneSender tone(false, [transport = viewer](const Bytes& packet) { transport->sendSound(packet); });
    tone.startTone(true);
    const std::string line = link->prefix() + ": the viewer sends its microphone, but Duvo Microphone isn\u2019t installed here";
    EXPECT_TRUE(runUntil([&] { return linesStarting(line) > 0; }));
    runFor(std::chrono::milliseconds(500));
    tone.stop();
    EXPECT_EQ(linesStarting(line), 1u);
    EXPECT_FALSE(link->feed()->player());
}

}  // namespace
}  // namespace duvo::test
