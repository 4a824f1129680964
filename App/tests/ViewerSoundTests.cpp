/*
 * Runs the viewer against a test host and checks which messages, log lines, stored settings and
 * audio calls follow from each sound or microphone choice. The fixture hands the viewer factories
 * that build fake audio parts, and both fakes append to one shared list, so a test can check the
 * order of events across them. A test calls start() first, then usually feeds host messages in
 * through state() or serve() and makes choices on the viewer. What reaches the host is read back
 * with heard(), which moves a cursor, or heardOf(), which does not.
 */
#include "ViewerFixture.h"

#include "DuvoPlatform/Support/HomePaths.h"

#include <QSettings>
#include <QVariantMap>

#include <fstream>
#include <sstream>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// An audio link that keeps what it was told, in one list the test reads.
class FakeAudioLink : public ViewerAudioLink {
public:
    // Only a reference to the list is kept, so the list must outlive the link.
    FakeAudioLink(const Uuid& id, std::vector<std::string>& steps) : ViewerAudioLink(id), steps_(steps) {}

    // Replies within the call itself, so a test needs no waiting for the link's own result. The
    // reply is built from the offer, which shows that the right text was passed on; the offer
    // "refused" takes the failure path, with no answer and an error text.
    void answer(const std::string& offer, Answered done) override {
        steps_.push_back("answer " + offer);
        if (offer == "refused") return done(std::nullopt, "the offer was refused");
        done("answer to " + offer, {});
    }
    void add(const std::string& candidate, const std::optional<std::string>&, std::int32_t) override {
        steps_.push_back("candidate " + candidate);
    }
    void startPlayer() override { steps_.push_back("player started"); }
    // Volumes and sent packets stay out of the steps, so steps.back() remains the last start, stop
    // or negotiation step even after the volume changes.
    void setVolume(float value) override { volume = value; }
    std::function<std::int64_t()> watchTone() override {
        steps_.push_back("tone watched");
        // The count stays at 3 however often it is read, so a caller that added up its readings
        // would show 6 the second time.
        return [] { return std::int64_t{3}; };
    }
    void send(const Bytes& packet) override { sent.push_back(packet); }
    void close() override { steps_.push_back("closed"); }

    // Starts below the range of real volumes, so a link whose volume was never set differs from
    // one set to 0.
    float volume = -1;
    std::vector<Bytes> sent;

private:
    std::vector<std::string>& steps_;
};

// A microphone that records how it was started and stopped.
class FakeMicrophone : public ViewerMicrophone {
public:
    // The failure flag is copied here, so changing it in a test affects the next microphone made,
    // not this one.
    FakeMicrophone(Send send, std::vector<std::string>& steps, bool fails) : send(std::move(send)), steps_(steps), fails_(fails) {}
    void start(const std::string& uid) override {
        // Throws before noting a step, so a failed start leaves no trace in the list.
        if (fails_) throw std::runtime_error("That input isn't connected.");
        steps_.push_back("microphone " + uid);
    }
    void startTone(bool steady) override { steps_.push_back(steady ? "steady tone" : "beeps"); }
    void stop() override { steps_.push_back("microphone stopped"); }

    Send send;

private:
    std::vector<std::string>& steps_;
    bool fails_;
};

// The order matters: the first entry is the one expected when neither the last used input nor the
// default is connected.
const std::vector<AudioDevices::Device> threeInputs{
    {1, "alsa_input.usb", "USB Microphone"}, {2, "alsa_input.pci", "Built-in Microphone"}, {3, "bluez_input.head", "Headset"}};

// A viewer with one authenticated link to the host "Studio", over fake audio parts.
class SoundTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        host = &startHost();
        knownTo(*host);
    }
    void TearDown() override {
        // The test's own hold on the link is given up before the base fixture takes the rest down.
        link.reset();
        ViewerTest::TearDown();
    }

    // Builds the viewer, tells it about the host and waits for the authenticated link. The
    // arguments stand for the command line, which is how the self-check tests switch their modes
    // on.
    void start(std::vector<std::string> arguments = {"duvo"}) {
        auto options = testOptions();
        options.arguments = std::move(arguments);
        // Keeps the newest fake in the fixture for the test to inspect and counts how many were
        // made; a count that stays at 1 proves the link was reused.
        options.makeAudioLink = [this](const Uuid& id) {
            audio = std::make_shared<FakeAudioLink>(id, steps);
            ++audioLinks;
            return audio;
        };
        options.makeMicrophone = [this](ViewerMicrophone::Send send) {
            microphone = std::make_shared<FakeMicrophone>(std::move(send), steps, microphoneFails);
            return microphone;
        };
        // Both device lookups read the fixture's fields when called, so a test can change the
        // inputs after start().
        options.inputs = [this] { return inputs; };
        options.defaultInput = [this] { return defaultInput; };
        makeViewer(std::move(options));
        viewer->update({nearbyHost(*host)});
        link = authenticatedLink();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(link);
    }
    // Delivers a host state straight to the viewer, as if it came over the link. The flags say
    // whether the host has the speaker, whether it has the virtual microphone, and whether
    // something there is recording.
    void state(bool speaker, bool microphone = true, bool inUse = false) {
        HostState value;
        value.speaker = speaker;
        value.microphone = microphone;
        value.microphoneInUse = inUse;
        viewer->serve(Signal::HostStateMessage{value}, link);
    }
    // What the host heard since the last call, as the messages' keys.
    std::vector<std::string> heard() {
        // Messages travel over a real exchange with the test host, so the loop has to run for a
        // while before the list is read. An expectation of silence also rests on this 50 ms wait.
        runFor(50ms);
        std::vector<std::string> keys;
        for (auto it = host->received.begin() + static_cast<std::ptrdiff_t>(read); it != host->received.end(); ++it) {
            const auto key = std::string(it->key());
            // These two kinds are left out because they aren't what the sound tests look at and
            // would upset comparisons of the exact list.
            if (key != "clockPing" && key != "viewerInfo") keys.push_back(key);
        }
        read = host->received.size();
        return keys;
    }
    // Searches the whole history of the host and leaves the cursor alone, so it can follow heard()
    // and still find the same messages. Counts and lists from it therefore include those from
    // earlier in the test.
    template <class Case>
    std::vector<Case> heardOf() {
        runFor(50ms);
        std::vector<Case> found;
        for (const auto& message : host->received) {
            if (auto* value = message.template as<Case>()) found.push_back(*value);
        }
        return found;
    }
    static std::map<std::string, QVariant> stored(const char* key) {
        // A missing key or a value that isn't a map gives an empty map here, so a test can compare
        // with empty in either case.
        const auto map = QSettings().value(key).toMap();
        std::map<std::string, QVariant> made;
        for (auto it = map.begin(); it != map.end(); ++it) made[it.key().toStdString()] = it.value();
        return made;
    }

    TestHost* host = nullptr;
    std::shared_ptr<HostLink> link;
    std::vector<std::string> steps;
    std::shared_ptr<FakeAudioLink> audio;
    std::shared_ptr<FakeMicrophone> microphone;
    int audioLinks = 0;
    bool microphoneFails = false;
    std::vector<AudioDevices::Device> inputs = threeInputs;
    std::optional<std::string> defaultInput;
    // Index of the first message in host->received that heard() has not yet returned.
    std::size_t read = 0;
};

TEST_F(SoundTest, TurningTheSoundOnOpensTheAudioLinkBeforeAskingForTheSound) {
    start();
    state(true);
    // Called for its side effect: it moves the cursor past the messages of the connection, so that
    // the next call returns just what the choice caused.
    heard();
    viewer->setSound(40, "Studio");
    EXPECT_EQ(heard(), (std::vector<std::string>{"audioLinkOpen", "macSound"}));
    EXPECT_EQ(heardOf<Signal::MacSound>(), std::vector<Signal::MacSound>{{true}});
    ASSERT_TRUE(audio);
    EXPECT_EQ(heardOf<Signal::AudioLinkOpen>(), std::vector<Signal::AudioLinkOpen>{{audio->id}});
    EXPECT_EQ(audio->volume, 0.4f);
    EXPECT_EQ(steps, std::vector<std::string>{"player started"});
    EXPECT_TRUE(logged("sound of Studio: 40 %"));
    EXPECT_EQ(stored("DuvoMacSounds"), (std::map<std::string, QVariant>{{"Studio", 40}}));

    // A new volume while on only reaches the player and the preferences.
    {
        // The earlier "sound of Studio: 40 %" line must go, or the count of zero below would fail.
        // The guard is there because log lines can be added while the test clears them.
        std::lock_guard guard(linesLock);
        lines.clear();
    }
    viewer->setSound(70, "Studio");
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(audio->volume, 0.7f);
    EXPECT_EQ(countStarting("sound of "), 0u);
    EXPECT_EQ(stored("DuvoLastSounds"), (std::map<std::string, QVariant>{{"Studio", 70}}));
    EXPECT_EQ(audioLinks, 1);
}

// What the sound switch brings back: the last volume of 1 or more, else 100.
TEST_F(SoundTest, TheLastVolumeIsRememberedButNeverZero) {
    start();
    struct Row {
        std::optional<int> chosen;
        int last;
    };
    EXPECT_EQ(viewer->lastSound("Studio"), 100);
    // The rows build on each other and must keep their order. After 55, both 0 and switching off
    // leave 55 as the last volume; only 20 replaces it. The first two rows show 100 because
    // nothing of 1 or more was chosen yet.
    const Row rows[] = {{0, 100}, {std::nullopt, 100}, {55, 55}, {0, 55}, {std::nullopt, 55}, {20, 20}};
    for (const auto& row : rows) {
        viewer->setSound(row.chosen, "Studio");
        EXPECT_EQ(viewer->lastSound("Studio"), row.last) << (row.chosen ? *row.chosen : -1);
    }
    EXPECT_EQ(viewer->lastSound("Elsewhere"), 100);
    // Another host's entry stays when one host's changes.
    viewer->setSound(30, "Elsewhere");
    EXPECT_EQ(viewer->lastSound("Studio"), 20);
    // A stored value of the wrong kind counts as nothing stored.
    QSettings().setValue("DuvoLastSounds", QString("loud"));
    EXPECT_EQ(viewer->lastSound("Studio"), 100);
    // The case above spoils the whole setting; here the map is sound but the host's entry isn't a
    // number. Both fall back to 100.
    QSettings().setValue("DuvoLastSounds", QVariantMap{{"Studio", QString("loud")}});
    EXPECT_EQ(viewer->lastSound("Studio"), 100);
}

// Zero is a choice of its own, unlike no value: the link opens and the host is asked, just
// silently. It is not kept as the last volume, so that setting doesn't even come into being.
TEST_F(SoundTest, AVolumeOfZeroAsksForTheSoundAllTheSame) {
    start();
    state(true);
    heard();
    viewer->setSound(0, "Studio");
    EXPECT_EQ(heard(), (std::vector<std::string>{"audioLinkOpen", "macSound"}));
    EXPECT_EQ(audio->volume, 0.0f);
    EXPECT_FALSE(QSettings().contains("DuvoLastSounds"));
}

// Until a state arrives the viewer can't tell whether to ask for the sound or for the speaker to
// be installed, so it only prepares the link.
TEST_F(SoundTest, BeforeTheHostsStateTheLinkOpensAndTheRequestWaitsForIt) {
    start();
    heard();
    viewer->setSound(50, "Studio");
    EXPECT_EQ(heard(), std::vector<std::string>{"audioLinkOpen"});
    state(true);
    EXPECT_EQ(heard(), std::vector<std::string>{"macSound"});
}

TEST_F(SoundTest, AMissingSpeakerIsAskedForOncePerConnection) {
    start();
    state(false);
    heard();
    viewer->setSound(50, "Studio");
    EXPECT_EQ(heard(), (std::vector<std::string>{"audioLinkOpen", "speakerWanted"}));
    EXPECT_EQ(viewer->problem(), "Duvo Speaker needs installing on Studio. Confirm it there.");
    // Switching off and on again may close and reopen the audio link, so just the speaker requests
    // are counted instead of comparing the whole list.
    viewer->setSound(std::nullopt, "Studio");
    viewer->setSound(50, "Studio");
    const auto again = heard();
    EXPECT_EQ(std::count(again.begin(), again.end(), "speakerWanted"), 0) << ::testing::PrintToString(again);

    // A new connection asks once more.
    host->peer()->close("restarting");
    ASSERT_TRUE(runUntil([&] { return !viewer->link("Studio"); }));
    clock.advance(2);
    ASSERT_TRUE(runUntil([&] {
        const auto now = viewer->link("Studio");
        // The old link is still held by the fixture, so its address can't be reused and the
        // pointer comparison reliably tells the new link from it.
        return now && now != link && now->authenticated;
    }));
    link = viewer->link("Studio");
    // Neither setSound() nor state() was called since the reconnect, so this request comes from
    // the kept choice and the state known from before.
    const auto reconnected = heard();
    EXPECT_EQ(std::count(reconnected.begin(), reconnected.end(), "speakerWanted"), 1)
        << ::testing::PrintToString(reconnected);
}

// The host restarted: the new connection opens a new audio link and asks for the sound at once,
// though the host's state is the one stored before.
TEST_F(SoundTest, AfterAReconnectTheSoundIsAskedForAgain) {
    start();
    state(true);
    viewer->setSound(80, "Studio");
    // Holding on to the first fake keeps its address taken, so the later comparison with the new
    // one can't match by chance.
    const auto first = audio;
    heard();
    host->peer()->close("restarting");
    ASSERT_TRUE(runUntil([&] { return !viewer->link("Studio"); }));
    EXPECT_EQ(steps.back(), "closed");
    clock.advance(2);
    ASSERT_TRUE(runUntil([&] {
        const auto now = viewer->link("Studio");
        return now && now != link && now->authenticated;
    }));
    link = viewer->link("Studio");
    state(true);
    // Exactly one macSound is expected although a state arrived as well: the request made on
    // connecting isn't repeated when the state confirms the speaker.
    EXPECT_EQ(heard(), (std::vector<std::string>{"audioLinkOpen", "macSound"}));
    EXPECT_NE(audio, first);
    // The volume comes from the kept choice of 80, as nothing was chosen on the new connection.
    EXPECT_EQ(audio->volume, 0.8f);
}

// The audio link is kept while sound or a microphone is wanted, or the tone self-check runs.
TEST_F(SoundTest, TheAudioLinkLivesWhileSoundOrMicrophoneIsWanted) {
    start();
    state(true);
    viewer->setMicrophone("alsa_input.pci", "Studio");
    viewer->setSound(50, "Studio");
    ASSERT_TRUE(audio);
    // Copied now, because the link is gone by the time its closing message is compared.
    const Uuid id = audio->id;
    heard();
    viewer->setSound(std::nullopt, "Studio");
    // With the microphone still chosen, the host is told to stop its sound but the link stays.
    // Removing the last use below is what sends the close.
    EXPECT_EQ(heard(), std::vector<std::string>{"macSound"});
    EXPECT_EQ(heardOf<Signal::MacSound>().back(), Signal::MacSound{false});
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "closed"), 0);
    viewer->setMicrophone(std::nullopt, "Studio");
    EXPECT_EQ(heard(), std::vector<std::string>{"close"});
    EXPECT_EQ(heardOf<Signal::Close>(), (std::vector<Signal::Close>{{id, std::nullopt}}));
    EXPECT_EQ(steps.back(), "closed");
    EXPECT_FALSE(link->audio);
    EXPECT_EQ(audioLinks, 1);
}

TEST_F(SoundTest, TheToneSelfCheckOpensTheLinkOfEveryHost) {
    start({"duvo", "--mic-tone"});
    // No sound or microphone was chosen in this test, so the option alone accounts for the link.
    EXPECT_TRUE(link->audio);
    EXPECT_EQ(heardOf<Signal::AudioLinkOpen>().size(), 1u);
}

TEST_F(SoundTest, TheSoundCheckCountsBreaksAndLogsThemEveryFiveSeconds) {
    start({"duvo", "--sound-check"});
    state(true);
    viewer->setSound(50, "Studio");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "tone watched"), steps.end());
    // Moving the test's clock makes the five seconds pass at once; the short run then lets the
    // viewer notice.
    clock.advance(5);
    runFor(20ms);
    EXPECT_EQ(countStarting("sound check: 3 breaks so far"), 1u);
    clock.advance(5);
    runFor(20ms);
    EXPECT_EQ(countStarting("sound check: 3 breaks so far"), 2u);
}

TEST_F(SoundTest, TheHostsAnswerOffOnlyDropsTheChoiceWhenItSaysWhy) {
    start();
    state(true);
    viewer->setSound(50, "Studio");
    ASSERT_TRUE(link->soundAsked);
    // Without a reason the viewer only forgets that it had asked. The choice and the audio link
    // stay in place.
    viewer->serve(Signal::MacSoundState{false, std::nullopt}, link);
    EXPECT_FALSE(link->soundAsked);
    EXPECT_TRUE(viewer->macSounds().contains("Studio"));
    EXPECT_TRUE(link->audio);

    // Skips what was sent so far, so the single "close" below can be put down to the refusal.
    heard();
    viewer->serve(Signal::MacSoundState{false, "Studio doesn’t allow its sound here."}, link);
    EXPECT_TRUE(logged("sound of Studio: off: Studio doesn’t allow its sound here."));
    EXPECT_EQ(viewer->problem(), "Studio doesn’t allow its sound here.");
    EXPECT_FALSE(viewer->macSounds().contains("Studio"));
    EXPECT_TRUE(stored("DuvoMacSounds").empty());
    EXPECT_EQ(heard(), std::vector<std::string>{"close"});
    EXPECT_FALSE(link->audio);
}

TEST_F(SoundTest, TheHostsOfferAndCandidatesReachTheAudioLink) {
    start();
    viewer->setSound(50, "Studio");
    const Uuid id = audio->id;
    heard();
    viewer->serve(Signal::Offer{id, "v=0"}, link);
    viewer->serve(Signal::Candidate{id, "candidate:1", "0", 0}, link);
    EXPECT_EQ(heardOf<Signal::Answer>(), (std::vector<Signal::Answer>{{id, "answer to v=0"}}));
    viewer->serve(Signal::Offer{id, "refused"}, link);
    std::string lower = id.text().substr(0, 8);
    // The log names the link by the first eight characters of its id in lower case. The lambda
    // takes an unsigned char because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_TRUE(logged("audio link " + lower + ": the answer failed: the offer was refused"));
    // Still 1, from the first offer: a failed answer is logged and nothing goes to the host.
    EXPECT_EQ(heardOf<Signal::Answer>().size(), 1u);
    // The link's candidates go out under its id.
    audio->onCandidate("candidate:9", "0", 0);
    EXPECT_EQ(heardOf<Signal::Candidate>(), (std::vector<Signal::Candidate>{{id, "candidate:9", "0", 0}}));

    // The host closing the link it could not start ends it here too; a later choice opens anew.
    viewer->serve(Signal::Close{id, "The audio link couldn’t start: no sound server"}, link);
    EXPECT_FALSE(link->audio);
    // Only the audio link ended; the connection to the host it was negotiated over remains.
    EXPECT_TRUE(viewer->link("Studio"));
    viewer->setSound(60, "Studio");
    EXPECT_EQ(audioLinks, 2);
    // Only the first four steps are compared, since closing and opening the second link can add
    // more after them.
    EXPECT_EQ((std::vector<std::string>(steps.begin(), steps.begin() + 4)),
              (std::vector<std::string>{"player started", "answer v=0", "candidate candidate:1", "answer refused"}));
}

// Toggling on picks the last used input, else the default input, else the first.
TEST_F(SoundTest, TheMicrophoneIsChosenLastUsedThenDefaultThenFirst) {
    start();
    struct Row {
        std::optional<std::string> last;
        std::optional<std::string> defaultInput;
        std::string chosen;
    };
    // In the fourth row neither the remembered nor the default input is in the list, so
    // "alsa_input.usb", the first entry, is chosen.
    const Row rows[] = {
        {"bluez_input.head", "alsa_input.pci", "bluez_input.head"},
        {"gone.input", "alsa_input.pci", "alsa_input.pci"},
        {std::nullopt, "alsa_input.pci", "alsa_input.pci"},
        {"gone.input", "gone.too", "alsa_input.usb"},
        {std::nullopt, std::nullopt, "alsa_input.usb"},
    };
    for (const auto& row : rows) {
        // Each choice is itself stored as the last used one, even when it was a fallback, so it
        // has to be cleared or it would decide the next row.
        QSettings().remove("DuvoLastMicrophone");
        if (row.last) QSettings().setValue("DuvoLastMicrophone", QString::fromStdString(*row.last));
        defaultInput = row.defaultInput;
        viewer->toggleMicrophone("Studio");
        EXPECT_EQ(viewer->microphoneChoices().at("Studio"), row.chosen);
        EXPECT_EQ(QSettings().value("DuvoLastMicrophone").toString().toStdString(), row.chosen);
        viewer->toggleMicrophone("Studio");
        EXPECT_FALSE(viewer->microphoneChoices().contains("Studio"));
    }
    // With nothing connected, toggling on finds no input, not even the remembered one, and the
    // microphone stays off.
    inputs.clear();
    viewer->toggleMicrophone("Studio");
    EXPECT_FALSE(viewer->microphoneChoices().contains("Studio"));
    EXPECT_TRUE(logged("microphone for Studio: off"));
}

TEST_F(SoundTest, TheMicrophoneIsSentOnlyWhileAnApplicationThereRecords) {
    start();
    state(true, true, false);
    viewer->setMicrophone("alsa_input.pci", "Studio");
    EXPECT_TRUE(logged("microphone for Studio: Built-in Microphone"));
    EXPECT_TRUE(link->audio);
    // The factory hasn't run yet: the choice opens the audio link ahead of time, but no microphone
    // is made until the host reports recording.
    EXPECT_FALSE(microphone);
    EXPECT_EQ(stored("DuvoMicrophones"), (std::map<std::string, QVariant>{{"Studio", "alsa_input.pci"}}));

    state(true, true, true);
    ASSERT_TRUE(microphone);
    EXPECT_EQ(steps.back(), "microphone alsa_input.pci");
    EXPECT_TRUE(logged("microphone to Studio: Built-in Microphone"));
    // Calls the function the viewer gave the microphone, which shows that captured packets go on
    // to the audio link unchanged.
    microphone->send(Bytes{1, 2, 3});
    EXPECT_EQ(audio->sent, std::vector<Bytes>{Bytes({1, 2, 3})});
    EXPECT_EQ(viewer->microphonesSending(), 1u);

    // Another device while sending changes the choice, not the running capture.
    viewer->setMicrophone("alsa_input.usb", "Studio");
    // A restart would have added a stop or a start with the new device, so an unchanged last step
    // proves that the capture was left alone.
    EXPECT_EQ(steps.back(), "microphone alsa_input.pci");

    state(true, true, false);
    EXPECT_EQ(steps.back(), "microphone stopped");
    EXPECT_TRUE(logged("microphone to Studio: stopped"));
    EXPECT_EQ(viewer->microphonesSending(), 0u);
}

TEST_F(SoundTest, AMicrophoneThatCannotStartSaysSoAndIsTriedAgainLater) {
    microphoneFails = true;
    start();
    state(true, true, true);
    viewer->setMicrophone("alsa_input.pci", "Studio");
    EXPECT_EQ(viewer->problem(), "Your microphone couldn’t be sent to Studio: That input isn't connected.");
    EXPECT_EQ(viewer->microphonesSending(), 0u);
    // The first fake copied the flag as true and would throw again, so the retry can succeed only
    // with a newly made microphone.
    microphoneFails = false;
    state(true, true, false);
    state(true, true, true);
    EXPECT_EQ(steps.back(), "microphone alsa_input.pci");
}

// Unlike the speaker, which is asked for once per connection, each choice of a microphone sends
// its own request: two choices, two messages.
TEST_F(SoundTest, AMissingVirtualMicrophoneIsAskedForOnEveryChoice) {
    start();
    state(true, false);
    heard();
    viewer->setMicrophone("alsa_input.pci", "Studio");
    viewer->setMicrophone("alsa_input.usb", "Studio");
    const auto keys = heard();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "microphoneWanted"), 2) << ::testing::PrintToString(keys);
    EXPECT_EQ(viewer->problem(), "Duvo Microphone needs installing on Studio. Confirm it there.");
    EXPECT_TRUE(logged("Duvo Microphone isn't on Studio: asking there"));
}

TEST_F(SoundTest, AnInstallAnswerAfterASpeakerRequestTurnsTheSoundOff) {
    start();
    state(false);
    viewer->setMicrophone("alsa_input.pci", "Studio");
    viewer->setSound(50, "Studio");
    ASSERT_TRUE(link->speakerAsked);
    // The same message answers both kinds of install request, and speakerAsked decides which one
    // it is taken for. Here it is set, so the sound is dropped and the microphone choice survives.
    // With no note from the host, the viewer's own text is shown.
    viewer->serve(Signal::MicrophoneAnswer{false, std::nullopt}, link);
    EXPECT_FALSE(link->speakerAsked);
    EXPECT_FALSE(viewer->macSounds().contains("Studio"));
    EXPECT_TRUE(viewer->microphoneChoices().contains("Studio"));
    EXPECT_EQ(viewer->problem(), "It wasn’t installed on Studio.");
    EXPECT_TRUE(logged("Duvo Microphone on Studio: not installed"));

    // Without a speaker request the microphone goes instead, with the host's note.
    viewer->serve(Signal::MicrophoneAnswer{false, "The password was cancelled."}, link);
    EXPECT_FALSE(viewer->microphoneChoices().contains("Studio"));
    EXPECT_EQ(viewer->problem(), "The password was cancelled.");
}

TEST_F(SoundTest, AnInstalledSpeakerAsksForTheSoundOnceTheStateShowsIt) {
    start();
    state(false);
    viewer->setSound(50, "Studio");
    heard();
    viewer->serve(Signal::MicrophoneAnswer{true, std::nullopt}, link);
    EXPECT_FALSE(viewer->problem());
    EXPECT_FALSE(link->speakerAsked);
    // Being told that the install worked isn't enough: the request waits for a state that reports
    // the speaker.
    EXPECT_TRUE(heard().empty());
    state(true);
    EXPECT_EQ(heard(), std::vector<std::string>{"macSound"});
}

// The tone self-check writes each beep's time on the host's clock, once that clock is known.
TEST_F(SoundTest, TheBeepFileHasItsHeaderAndOneLinePerBeepOnTheHostsClock) {
    start({"duvo", "--mic-tone-steady"});
    // The tone option starts a microphone by itself, without a chosen input or a recording
    // application.
    ASSERT_TRUE(microphone);
    EXPECT_EQ(steps.back(), "steady tone");
    EXPECT_TRUE(logged("microphone to Studio: the harness's beep"));
    // The host's clock is still unknown at this point, so this beep can't be converted and has no
    // line in the expected file.
    microphone->onBeep(1'800'000'000.0);
    {
        std::lock_guard guard(link->clock->lock);
        // A ping that took no time, answered by a clock 2.5 s ahead.
        link->clock->clock.add(1'800'000'001.0, 1'800'000'003.5, 1'800'000'001.0);
    }
    // The host's clock is 2.5 s ahead, so 1800000002.0 s becomes 1800000004.5 s there, written as
    // 1800000004500.0 ms. The next beep, at 1800000003.25 s, becomes 1800000005750.0 ms.
    microphone->onBeep(1'800'000'002.0);
    microphone->onBeep(1'800'000'003.25);
    const auto path = *HomePaths::logFolder() / "mic-beeps.csv";
    std::ifstream file(path);
    // The file is compared as a whole, so a repeated header or a line for the first beep would
    // fail the test too.
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "beep_host_ms\n1800000004500.0\n1800000005750.0\n");
}

}  // namespace
}  // namespace duvo::test
