// This Mac's sound, the viewers' audio links and their requests for Duvo Microphone and Duvo
// Speaker, over a controller whose sound devices, output switch and installer are the test's.

#include "App/Host/HostAudioLink.h"
#include "DuvoKit/Sound/SoundPacket.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Sound/MicrophoneSender.h"
#include "HostServeFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace duvo::test {
namespace {

class HostSoundTest : public HostServeTest {
protected:
    HostController::Options soundOptions() {
        auto options = serveOptions();
        options.sound.speakerInstalled = [this] { return speakerThere; };
        options.sound.microphoneInstalled = [this] { return microphoneThere.load(); };
        options.sound.status = [this] { return status; };
        options.sound.install = [this](bool remove) {
            ++installs;
            if (installMakesDevices) microphoneThere = !remove;
            return installOutcome;
        };
        options.sound.takeOutput = [this] {
            ++takes;
            return takeWorks;
        };
        options.sound.giveBackOutput = [this](const std::string& reason) { givenBack.push_back(reason); };
        options.sound.makeLink = [this](const Uuid& id, std::function<void(const Signal&)> send) {
            HostAudioLink::Parts parts;
            parts.transport = [this] {
                auto made = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, true, false);
                if (brokenTransport) made->close();
                return made;
            };
            parts.speaker = [this](std::function<void(const Bytes&)> sendSound) {
                if (!tapWorks) throw MicrophoneSender::Error(MicrophoneSender::cannotOpen);
                ++speakers;
                return std::make_unique<MicrophoneSender>(true, std::move(sendSound));
            };
            auto link = HostAudioLink::make(id, std::move(send), std::move(parts));
            links.push_back(link);
            return link;
        };
        return options;
    }

    // A viewer paired with the sound permission, its audio link offered.
    std::unique_ptr<TestViewer> soundViewer(const std::string& name, Uuid* link = nullptr) {
        auto viewer = pairWith(true, false, name);
        host->setPermission(viewer->deviceID, std::nullopt, true, std::nullopt);
        const auto id = Uuid::random();
        viewer->connection->send(Signal::AudioLinkOpen{id});
        EXPECT_TRUE(runUntil([&] { return !receivedOf<Signal::Offer>(*viewer).empty(); }));
        if (link) *link = id;
        return viewer;
    }

    static std::vector<Signal::MicrophoneAnswer> answers(const TestViewer& viewer) {
        return receivedOf<Signal::MicrophoneAnswer>(viewer);
    }

    static std::vector<Signal::MacSoundState> states(const TestViewer& viewer) {
        return receivedOf<Signal::MacSoundState>(viewer);
    }

    bool askSound(TestViewer& viewer, bool on) {
        const auto before = states(viewer).size();
        viewer.connection->send(Signal::MacSound{on});
        return runUntil([&] { return states(viewer).size() > before; });
    }

    bool speakerThere = true;
    std::atomic<bool> microphoneThere = false;
    MicrophoneInstall::Status status = MicrophoneInstall::Status::notInstalled;
    std::atomic<int> installs = 0;
    bool installMakesDevices = true;
    MicrophoneInstaller::Outcome installOutcome;
    int takes = 0;
    bool takeWorks = true;
    bool tapWorks = true;
    bool brokenTransport = false;
    int speakers = 0;
    std::vector<std::string> givenBack;
    std::vector<std::shared_ptr<HostAudioLink>> links;
};

TEST_F(HostSoundTest, MacSoundTakesTheOutputAndGivesItBackWhenTurnedOffOrTheLinkEnds) {
    makeController(soundOptions());
    host->setSharing(true);
    Uuid link;
    auto viewer = soundViewer("Atelier", &link);

    ASSERT_TRUE(askSound(*viewer, true));
    EXPECT_EQ(states(*viewer).back(), (Signal::MacSoundState{true, std::nullopt}));
    EXPECT_EQ(takes, 1);
    EXPECT_TRUE(links.back()->speaking());
    EXPECT_TRUE(host->soundPeer());

    ASSERT_TRUE(askSound(*viewer, false));
    EXPECT_EQ(states(*viewer).back(), (Signal::MacSoundState{false, std::nullopt}));
    EXPECT_EQ(givenBack, std::vector<std::string>{"turned off"});
    EXPECT_FALSE(links.back()->speaking());

    // Off again from a viewer that holds nothing: nothing is sent.
    viewer->connection->send(Signal::MacSound{false});
    roundTrip(*viewer);
    EXPECT_EQ(states(*viewer).size(), 2u);

    ASSERT_TRUE(askSound(*viewer, true));
    viewer->connection->send(Signal::Close{link, std::nullopt});
    ASSERT_TRUE(runUntil([&] { return givenBack.size() == 2; }));
    EXPECT_EQ(givenBack.back(), "its audio link ended");
    EXPECT_FALSE(host->soundPeer());
}

TEST_F(HostSoundTest, MacSoundIsRefusedWithTheNotes) {
    makeController(soundOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    // Without the sound permission, then without a link, then without the speaker, then with
    // a tap that cannot be read, then with an output that will not switch.
    ASSERT_TRUE(askSound(*viewer, true));
    EXPECT_EQ(states(*viewer).back().note, "Studio doesn\u2019t allow its sound here: Settings \u25b8 Sharing there.");
    host->setPermission(viewer->deviceID, std::nullopt, true, std::nullopt);
    ASSERT_TRUE(askSound(*viewer, true));
    EXPECT_EQ(states(*viewer).back().note, "Duvo Speaker isn\u2019t ready on Studio.");
    viewer->connection->send(Signal::AudioLinkOpen{Uuid::random()});
    ASSERT_TRUE(runUntil([&] { return !receivedOf<Signal::Offer>(*viewer).empty(); }));
    speakerThere = false;
    ASSERT_TRUE(askSound(*viewer, true));
    EXPECT_EQ(states(*viewer).back().note, "Duvo Speaker isn\u2019t ready on Studio.");
    speakerThere = true;
    tapWorks = false;
    ASSERT_TRUE(askSound(*viewer, true));
    EXPECT_EQ(states(*viewer).back().note, "Duvo couldn\u2019t read Studio\u2019s sound.");
    tapWorks = true;
    takeWorks = false;
    ASSERT_TRUE(askSound(*viewer, true));
    EXPECT_EQ(states(*viewer).back().note, "Studio wouldn\u2019t switch to Duvo Speaker.");
    EXPECT_FALSE(links.back()->speaking());
    EXPECT_FALSE(host->soundPeer());
    for (const auto& state : states(*viewer)) EXPECT_FALSE(state.on);
}

TEST_F(HostSoundTest, ASecondViewerTakesTheSoundOverAndAFailedTakeOverGivesTheOutputBack) {
    makeController(soundOptions());
    host->setSharing(true);
    auto first = soundViewer("Atelier");
    auto second = soundViewer("Bureau");
    ASSERT_TRUE(askSound(*first, true));
    ASSERT_TRUE(askSound(*second, true));
    EXPECT_EQ(states(*second).back(), (Signal::MacSoundState{true, std::nullopt}));
    ASSERT_TRUE(runUntil([&] { return states(*first).size() == 2; }));
    EXPECT_EQ(states(*first).back(), (Signal::MacSoundState{false, "Another Mac took over Studio\u2019s sound."}));
    EXPECT_TRUE(givenBack.empty());

    // The first takes it back, but the output will not switch this time: nobody records the
    // speaker now, so the output must not stay on it.
    takeWorks = false;
    ASSERT_TRUE(askSound(*first, true));
    EXPECT_EQ(states(*first).back().note, "Studio wouldn\u2019t switch to Duvo Speaker.");
    ASSERT_TRUE(runUntil([&] { return states(*second).size() >= 2; }));
    EXPECT_FALSE(states(*second)[1].on);
    EXPECT_EQ(givenBack.size(), 1u);
    EXPECT_FALSE(host->soundPeer());
    for (const auto& link : links) EXPECT_FALSE(link->speaking());
}

TEST_F(HostSoundTest, WhileAViewerHearsThisMacItsWindowsSendNoSoundOfTheirOwn) {
    makeController(soundOptions());
    host->setSharing(true);
    auto viewer = soundViewer("Atelier");
    const auto before = opened(*viewer, shareable());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0]->sendsAudio->on());
    ASSERT_TRUE(askSound(*viewer, true));
    EXPECT_FALSE(sessions[0]->sendsAudio->on());
    opened(*viewer, shareable());
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_FALSE(sessions[1]->sendsAudio->on());
    ASSERT_TRUE(askSound(*viewer, false));
    // One window of the application sends its sound again.
    EXPECT_NE(sessions[0]->sendsAudio->on(), sessions[1]->sendsAudio->on());
    (void)before;
}

TEST_F(HostSoundTest, TakingTheSoundPermissionAwayEndsTheSoundAndTheLink) {
    makeController(soundOptions());
    host->setSharing(true);
    Uuid link;
    auto viewer = soundViewer("Atelier", &link);
    ASSERT_TRUE(askSound(*viewer, true));
    host->setPermission(viewer->deviceID, std::nullopt, false, std::nullopt);
    EXPECT_EQ(givenBack, std::vector<std::string>{"not allowed any more"});
    ASSERT_TRUE(runUntil([&] { return !closesFor(*viewer, link).empty(); }));
    EXPECT_FALSE(host->soundPeer());
}

TEST_F(HostSoundTest, ALinkThatCannotStartIsReportedToTheViewerAndDropped) {
    makeController(soundOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    host->setPermission(viewer->deviceID, std::nullopt, true, std::nullopt);
    brokenTransport = true;
    const auto id = Uuid::random();
    viewer->connection->send(Signal::AudioLinkOpen{id});
    ASSERT_TRUE(runUntil([&] { return !closesFor(*viewer, id).empty(); }));
    EXPECT_TRUE(closesFor(*viewer, id).front().starts_with("The audio link couldn\u2019t start"));
    std::string shortID = id.text().substr(0, 8);
    for (auto& character : shortID) character = char(std::tolower(static_cast<unsigned char>(character)));
    EXPECT_EQ(countStarting("audio link " + shortID + " didn't start: "), 1u);
    // Dropped: the viewer's sound request finds no link.
    ASSERT_TRUE(askSound(*viewer, true));
    EXPECT_EQ(states(*viewer).back().note, "Duvo Speaker isn\u2019t ready on Studio.");
}

TEST_F(HostSoundTest, ANewerLinkReplacesTheOldOneAndTheOldEndIsIgnored) {
    makeController(soundOptions());
    host->setSharing(true);
    auto viewer = soundViewer("Atelier");
    ASSERT_TRUE(askSound(*viewer, true));
    const auto old = links.back();
    // The first offer went unanswered for long enough to be given up.
    clock.advance(HostController::audioAnswerLimit);
    viewer->connection->send(Signal::AudioLinkOpen{Uuid::random()});
    ASSERT_TRUE(runUntil([&] { return receivedOf<Signal::Offer>(*viewer).size() == 2; }));
    EXPECT_EQ(givenBack, std::vector<std::string>{"its audio link ended"});
    EXPECT_FALSE(old->speaking());
    // The replaced link's end, reported late, changes nothing.
    if (old->onEnded) old->onEnded("media connection closed");
    EXPECT_EQ(countStarting(old->prefix() + " ended"), 0u);
    ASSERT_TRUE(askSound(*viewer, true));
    EXPECT_TRUE(states(*viewer).back().on);
}

// A viewer that asks for link after link keeps the host building pipelines: a link waiting
// for its answer is not replaced, and a few a second are built at most.
TEST_F(HostSoundTest, AudioLinksAreNotReplacedWhileUnansweredNorOpenedInAFlood) {
    makeController(soundOptions());
    host->setSharing(true);
    Uuid first;
    auto viewer = soundViewer("Atelier", &first);
    const auto offers = [&] { return receivedOf<Signal::Offer>(*viewer).size(); };
    const auto refusedWith = [&](const Uuid& id) {
        EXPECT_TRUE(runUntil([&] { return !closesFor(*viewer, id).empty(); }));
        return closesFor(*viewer, id).empty() ? std::string() : closesFor(*viewer, id).front();
    };

    const auto early = Uuid::random();
    viewer->connection->send(Signal::AudioLinkOpen{early});
    EXPECT_EQ(refusedWith(early), HostController::audioLinkPending);
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(offers(), 1u);

    // Each link answered at once (any text marks the offer answered), fifty asked for in one
    // second: the first two after the one open already get built, the rest are refused.
    Uuid current = first;
    std::vector<Uuid> refused;
    for (int i = 0; i < 50; ++i) {
        viewer->connection->send(Signal::Answer{current, "v=0"});
        const auto next = Uuid::random();
        viewer->connection->send(Signal::AudioLinkOpen{next});
        roundTrip(*viewer);
        if (links.back()->id == next) {
            current = next;
        } else {
            refused.push_back(next);
        }
    }
    EXPECT_EQ(links.size(), std::size_t(HostController::audioLinksPerSecond));
    EXPECT_EQ(refused.size(), 50u - (HostController::audioLinksPerSecond - 1));
    EXPECT_EQ(refusedWith(refused.back()), HostController::tooManyAudioLinks);

    clock.advance(1.5);
    viewer->connection->send(Signal::Answer{current, "v=0"});
    const auto later = Uuid::random();
    viewer->connection->send(Signal::AudioLinkOpen{later});
    ASSERT_TRUE(runUntil([&] { return links.back()->id == later; }));
}

TEST_F(HostSoundTest, AnOldTimeOutDoesNotAnswerANewerRequest) {
    makeController(soundOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    viewer->connection->send(Signal::MicrophoneWanted{});
    ASSERT_TRUE(runUntil([&] { return host->microphoneRequest().has_value(); }));
    EXPECT_EQ(host->microphoneRequest()->viewer, "Atelier");
    EXPECT_FALSE(host->microphoneRequest()->speaker);
    host->answerMicrophone(false);
    ASSERT_TRUE(runUntil([&] { return answers(*viewer).size() == 1; }));
    EXPECT_EQ(answers(*viewer)[0], (Signal::MicrophoneAnswer{false, "Studio said not now."}));

    advancePinging(*viewer, 60);
    viewer->connection->send(Signal::MicrophoneWanted{});
    ASSERT_TRUE(runUntil([&] { return host->microphoneRequest().has_value(); }));
    // The first request's 120 s are over; the second is still asked.
    advancePinging(*viewer, 61);
    runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(host->microphoneRequest().has_value());
    EXPECT_EQ(answers(*viewer).size(), 1u);
    advancePinging(*viewer, 59);
    ASSERT_TRUE(runUntil([&] { return answers(*viewer).size() == 2; }));
    EXPECT_EQ(answers(*viewer)[1], (Signal::MicrophoneAnswer{false, "Nobody answered on Studio. Confirm it there."}));
    EXPECT_FALSE(host->microphoneRequest().has_value());
    EXPECT_EQ(countStarting("Duvo Microphone: nobody answered in 2 minutes"), 1u);
    advancePinging(*viewer, 600);
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(answers(*viewer).size(), 2u);
}

TEST_F(HostSoundTest, AnInstallIsAnsweredByTheDeviceNotByTheInstaller) {
    makeController(soundOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    auto other = pairWith(true, false, "Bureau");
    installMakesDevices = false;
    speakerThere = false;
    viewer->connection->send(Signal::MicrophoneWanted{});
    ASSERT_TRUE(runUntil([&] { return host->microphoneRequest().has_value(); }));
    // A second viewer asking meanwhile is told to wait.
    other->connection->send(Signal::SpeakerWanted{});
    ASSERT_TRUE(runUntil([&] { return answers(*other).size() == 1; }));
    EXPECT_EQ(answers(*other)[0],
              (Signal::MicrophoneAnswer{false, "Studio is answering another Mac. Try again in a moment."}));

    host->answerMicrophone(true);
    // The device wait looks 40 times, 0.25 s apart, on the controller's clock.
    ASSERT_TRUE(runWithClock(clock, [&] { return answers(*viewer).size() == 1; }, 0.25, 100));
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(answers(*viewer)[0].installed);
    EXPECT_TRUE(logged("Duvo Microphone installed; the device is not there"));
    EXPECT_FALSE(host->microphoneBusy());

    // Now the install brings the device.
    installMakesDevices = true;
    viewer->connection->send(Signal::MicrophoneWanted{});
    ASSERT_TRUE(runUntil([&] { return host->microphoneRequest().has_value(); }));
    host->answerMicrophone(true);
    ASSERT_TRUE(runWithClock(clock, [&] { return answers(*viewer).size() == 2; }, 0.25, 100));
    EXPECT_EQ(answers(*viewer)[1], (Signal::MicrophoneAnswer{true, std::nullopt}));
}

// The viewer's answer names the device it asked for, as the panel's question did.
TEST_F(HostSoundTest, AFailedInstallIsNamedAsTheViewerAsked) {
    makeController(soundOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    speakerThere = false;
    installOutcome = MicrophoneInstaller::Outcome::failed("Not authorized.");
    for (const bool speaker : {true, false}) {
        SCOPED_TRACE(speaker);
        const auto before = answers(*viewer).size();
        if (speaker) viewer->connection->send(Signal::SpeakerWanted{});
        else viewer->connection->send(Signal::MicrophoneWanted{});
        ASSERT_TRUE(runUntil([&] { return host->microphoneRequest().has_value(); }));
        host->answerMicrophone(true);
        ASSERT_TRUE(runUntil([&] { return answers(*viewer).size() > before; }));
        EXPECT_EQ(answers(*viewer).back(),
                  (Signal::MicrophoneAnswer{false, std::string(speaker ? "Duvo Speaker" : "Duvo Microphone") +
                                                       " couldn\u2019t be installed on Studio."}));
        EXPECT_EQ(host->microphoneProblem(), "Duvo Microphone couldn\u2019t be installed.");
    }
    // The Sharing pane's own install says what to do where there is something to do.
    installOutcome = MicrophoneInstaller::Outcome::failed(MicrophoneInstaller::fromThePackage);
    bool ran = false;
    host->runMicrophone(false, [&](const HostController::MicrophoneRun&) { ran = true; });
    ASSERT_TRUE(runUntil([&] { return ran; }));
    EXPECT_EQ(host->microphoneProblem(), "Duvo Microphone couldn\u2019t be installed. " +
                                             std::string(MicrophoneInstaller::fromThePackage));
}

TEST_F(HostSoundTest, ARunWhileBusyIsToldApartFromACancelledPassword) {
    makeController(soundOptions());
    std::vector<HostController::MicrophoneRun> runs;
    installOutcome = MicrophoneInstaller::Outcome{MicrophoneInstaller::Outcome::Kind::cancelled, {}};
    host->runMicrophone(false, [&](const HostController::MicrophoneRun& run) { runs.push_back(run); });
    host->runMicrophone(false, [&](const HostController::MicrophoneRun& run) { runs.push_back(run); });
    ASSERT_TRUE(runUntil([&] { return runs.size() == 2; }));
    EXPECT_TRUE(runs[0].busy);
    EXPECT_FALSE(runs[1].busy);
    EXPECT_EQ(runs[1].outcome.kind, MicrophoneInstaller::Outcome::Kind::cancelled);
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(logged("Duvo Microphone: the password dialog was cancelled"));
}

// The feed's start as the test lets it go: each start waits until the test opens its gate,
// then fails or succeeds as the test says. Held by the starts' threads and the feed's report
// too, which may outlive a test that failed half-way.
struct HeldStarts : std::enable_shared_from_this<HeldStarts> {
    std::mutex lock;
    std::condition_variable changed;
    int begun = 0;
    int released = 0;
    int finished = 0;
    bool works = false;
    std::vector<SoundPlayer*> players;
    std::vector<bool> told;

    MicrophoneFeed::Start start() {
        return [self = shared_from_this()](SoundPlayer& player) {
            auto& held = *self;
            std::unique_lock guard(held.lock);
            const int mine = held.begun++;
            held.players.push_back(&player);
            held.changed.wait(guard, [&] { return held.released > mine; });
            ++held.finished;
            if (!held.works) throw SoundPlayer::Error("No device DuvoMicrophoneFeed_UID", 1);
        };
    }
    std::function<void(bool)> tell() {
        return [self = shared_from_this()](bool ok) {
            std::lock_guard guard(self->lock);
            self->told.push_back(ok);
        };
    }
    void release(bool succeed) {
        std::lock_guard guard(lock);
        works = succeed;
        ++released;
        changed.notify_all();
    }
    std::size_t toldCount() {
        std::lock_guard guard(lock);
        return told.size();
    }
    int begunCount() {
        std::lock_guard guard(lock);
        return begun;
    }
};

Bytes feedMessage(std::uint64_t frame) { return SoundPacket{0, frame, std::vector<std::int16_t>(480, 9)}.encoded(); }

// A feed whose starts the test holds, given its first message.
std::shared_ptr<MicrophoneFeed> startedFeed(HeldStarts& starts) {
    auto feed = MicrophoneFeed::make(starts.start());
    feed->onStart = starts.tell();
    feed->push(feedMessage(0));
    return feed;
}

// Messages that come while the player starts are the player's, each at its own arrival; a
// player that could not start is not tried again until a reset, and a reset starts afresh.
TEST(MicrophoneFeed, ThePlayerTakesWhatComesWhileItStartsAndAFailedStartWaitsForAReset) {
    auto held = std::make_shared<HeldStarts>();
    auto& starts = *held;
    // The player's clock: what passes between the two arrivals is read from it.
    const auto now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    const double beforeFirst = now();
    const auto feed = startedFeed(starts);
    const double afterFirst = now();
    ASSERT_TRUE(runUntil([&] { return starts.begunCount() == 1; }));
    const double beforeSecond = now();
    feed->push(feedMessage(4'800));
    const double afterSecond = now();
    EXPECT_EQ(feed->player(), nullptr);
    // Both messages are in the starting player's buffer, each at its own arrival: their spread
    // is the 100 ms of frames between them against the time between their arrivals (the wait
    // for the start, longer on a busy machine).
    const double least = beforeSecond - afterFirst, most = afterSecond - beforeFirst;
    const double lowest = least <= 0.1 && most >= 0.1 ? 0 : std::min(std::abs(0.1 - least), std::abs(0.1 - most));
    const double highest = std::max(std::abs(0.1 - least), std::abs(0.1 - most));
    const double spread = starts.players[0]->state().spread.max;
    EXPECT_GE(spread, lowest - 1e-6);
    EXPECT_LE(spread, highest + 1e-6);
    starts.release(false);
    ASSERT_TRUE(runUntil([&] { return starts.toldCount() == 1; }));
    EXPECT_EQ(starts.told, std::vector<bool>{false});
    EXPECT_EQ(feed->player(), nullptr);

    // Failed: nothing starts until the reset.
    feed->push(feedMessage(5'280));
    feed->reset();
    feed->push(feedMessage(5'760));
    ASSERT_TRUE(runUntil([&] { return starts.begunCount() == 2; }));
    starts.release(true);
    ASSERT_TRUE(runUntil([&] { return starts.toldCount() == 2; }));
    EXPECT_EQ(starts.told, (std::vector<bool>{false, true}));
    ASSERT_NE(feed->player(), nullptr);
    EXPECT_EQ(feed->player().get(), starts.players[1]);
    feed->push(feedMessage(6'240));
    EXPECT_EQ(starts.begunCount(), 2);

    // What the player held before the reset is gone with it.
    feed->reset();
    EXPECT_EQ(feed->player(), nullptr);
    feed->push(feedMessage(6'720));
    ASSERT_TRUE(runUntil([&] { return starts.begunCount() == 3; }));
    starts.release(true);
    ASSERT_TRUE(runUntil([&] { return feed->player() != nullptr; }));
    EXPECT_EQ(feed->player().get(), starts.players[2]);
}

// A reset that comes while the player starts (the driver installed or removed meanwhile) is
// not undone: the player made against the old devices is dropped, its start told to no one,
// and the next message starts a fresh one, also while the old start still runs.
TEST(MicrophoneFeed, AResetWhileThePlayerStartsWins) {
    auto held = std::make_shared<HeldStarts>();
    auto& starts = *held;
    const auto feed = startedFeed(starts);
    ASSERT_TRUE(runUntil([&] { return starts.begunCount() == 1; }));
    feed->reset();
    feed->push(feedMessage(480));
    ASSERT_TRUE(runUntil([&] { return starts.begunCount() == 2; }));
    // The first start ends, overtaken: nothing is told and its player is not kept.
    starts.release(true);
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard guard(starts.lock);
        return starts.finished == 1;
    }));
    EXPECT_EQ(feed->player(), nullptr);
    starts.release(true);
    ASSERT_TRUE(runUntil([&] { return starts.toldCount() >= 1; }));
    EXPECT_EQ(starts.told, std::vector<bool>{true});
    EXPECT_EQ(feed->player().get(), starts.players[1]);
}

TEST(HostAudioLinkLine, TheStatisticsLineRoundsToWholeMilliseconds) {
    const auto id = *Uuid::parse("ABCDEF12-3456-7890-ABCD-EF1234567890");
    SoundPlayer::State state;
    state.depth = 0.0426;
    state.target = 0.04;
    state.late = 3;
    state.missing = 480;
    state.spread = {0.0011, 0.0049, 0.012};
    EXPECT_EQ(HostAudioLink::statisticsLine(id, state),
              "audio link abcdef12: microphone: buffer 43 ms (target 40), late 3, missing frames 480; network delay "
              "spread median 1, p99 5, max 12 ms");
}

}  // namespace
}  // namespace duvo::test
