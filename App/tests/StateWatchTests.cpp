/*
 * Checks how a HostController keeps its record of the machine's state and obeys commands left in
 * QSettings. Fixtures replace the machine and microphone readings with values the test changes,
 * then move a manual clock so that the host's loops read them: the microphone every 0.3 s, the
 * whole state every 2 s. What the host makes of a reading shows in its log, in state() and in the
 * messages a paired viewer received. The harness tests write a setting, let the host consume it,
 * and look at permissions, the never-shared list or the moves posted to a fake input backend.
 */
#include "FakeInputBackend.h"
#include "HostFixture.h"

#include <QSysInfo>

#include <atomic>
#include <future>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// Gives the host states in the order they arrived, so size() tells how many came and back() is the
// latest. Tests note the size before a change and wait for it to grow.
std::vector<HostState> hostStates(const TestViewer& viewer) {
    std::vector<HostState> states;
    for (const auto& signal : viewer.received) {
        if (const auto* state = signal.as<Signal::HostStateMessage>()) states.push_back(state->value);
    }
    return states;
}

TEST(HostStateDescription, NamesTheFourSwitchesExactly) {
    struct Row {
        HostState state;
        std::string text;
    };
    const std::vector<Row> rows = {
        {{.screenRecording = true, .accessibility = true},
         "Screen Recording granted, Accessibility granted, Stage Manager off, screen unlocked"},
        {{.stageManager = true, .locked = true},
         "Screen Recording missing, Accessibility missing, Stage Manager on, screen locked"},
        // The other fields are not described.
        {{.screenRecording = true, .locked = true, .localName = "studio.local", .control = true, .microphone = true},
         "Screen Recording granted, Accessibility missing, Stage Manager off, screen locked"},
    };
    for (const auto& row : rows) EXPECT_EQ(HostController::describe(row.state), row.text);
}

// A host whose machine readings the test sets, on the test's clock.
class StateWatchTest : public HostTest {
protected:
    // Both readings draw on the same microphoneInUse, and each counts its calls. If the machine
    // reading kept a value of its own, the state loop would find a difference after the microphone
    // loop had already reported the change, and would log it a second time.
    HostController::Options watchOptions() {
        auto options = testOptions();
        options.machineState = [this] {
            ++machineReads;
            HostState read = machine;
            read.microphoneInUse = microphoneInUse;
            return read;
        };
        options.microphoneInUse = [this] {
            ++microphoneReads;
            return microphoneInUse;
        };
        return options;
    }

    // Runs the loops through whole passes of both.
    void passes(double seconds) {
        // Steps of 0.1 s are finer than either loop's period, so no pass is jumped over. The
        // tolerance absorbs rounding in the sum: ten tenths add up to slightly less than 1, and
        // without it passes(1) would take an eleventh step.
        for (double gone = 0; gone < seconds - 1e-9; gone += 0.1) clock.advance(0.1);
        runFor(50ms);
    }

    HostState machine{.screenRecording = true, .accessibility = true, .localName = "studio.local"};
    bool microphoneInUse = false;
    int machineReads = 0;
    int microphoneReads = 0;
};

TEST_F(StateWatchTest, WatchingTwiceStartsTheLoopsOnce) {
    makeController(watchOptions());
    host->watchState();
    host->watchState();
    EXPECT_EQ(countStarting("state: "), 1u);
    EXPECT_TRUE(logged("state: Screen Recording granted, Accessibility granted, Stage Manager off, screen unlocked"));

    const int machineBefore = machineReads;
    clock.advance(0.3);
    EXPECT_EQ(microphoneReads, 1);
    clock.advance(1.7);
    EXPECT_EQ(machineReads, machineBefore + 1);
    // Reads fall at 0.3, 0.6 and so on up to 1.8 s, which makes six within 2 s; a second loop
    // would make it twelve.
    EXPECT_EQ(microphoneReads, 6);
    // Nothing changed: nothing more is logged.
    EXPECT_EQ(countStarting("state changed: "), 0u);
}

TEST_F(StateWatchTest, TheOwnRecordHasControlOnClipboardOffAndTheModel) {
    model = "Studio1,1";
    // The opposite of what the host must hold for itself, which shows that it overrides these two
    // fields of the reading rather than copying them.
    machine.control = false;
    machine.clipboard = true;
    makeController(watchOptions());
    EXPECT_TRUE(host->state().control);
    EXPECT_FALSE(host->state().clipboard);
    EXPECT_EQ(host->state().localName, "studio.local");
    host->setSharing(true);
    host->watchState();
    // Takes in one pass of the state loop. The overrides and the model have to be applied to the
    // fresh reading before it is compared, or this pass would log a change.
    passes(2);
    EXPECT_EQ(host->state().model, "Studio1,1");
    EXPECT_EQ(host->currentState().model, "Studio1,1");
    EXPECT_EQ(countStarting("state changed: "), 0u);
}

TEST_F(StateWatchTest, AChangeIsLoggedAndToldToEveryAuthenticatedViewerOnly) {
    makeController(watchOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    // Pairing brings a state of its own; waiting for it here keeps it out of the count taken
    // below.
    ASSERT_TRUE(runUntil([&] { return !hostStates(*viewer).empty(); }));
    // Encrypted but never paired, so it is connected without being authenticated.
    auto waiting = connectRaw(host->port());
    ASSERT_TRUE(runUntil([&] { return waiting->encrypted; }));
    host->watchState();
    const auto told = hostStates(*viewer).size();

    machine.locked = true;
    passes(2);
    EXPECT_TRUE(logged("state changed: Screen Recording granted, Accessibility granted, Stage Manager off, screen locked"));
    ASSERT_TRUE(runUntil([&] { return hostStates(*viewer).size() == told + 1; }));
    EXPECT_TRUE(hostStates(*viewer).back().locked);
    EXPECT_TRUE(host->state().locked);

    // The next pass finds the same record: nothing logged, nothing sent.
    passes(2);
    runFor(100ms);
    EXPECT_EQ(countStarting("state changed: "), 1u);
    EXPECT_EQ(hostStates(*viewer).size(), told + 1);
    // The connection still in its handshake heard no state at all.
    EXPECT_FALSE(waiting->received.contains("hostState"));
}

TEST_F(StateWatchTest, MicrophoneUseIsToldWithinItsOwnShortLoop) {
    makeController(watchOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    ASSERT_TRUE(runUntil([&] { return !hostStates(*viewer).empty(); }));
    host->watchState();
    passes(0.3);
    const auto told = hostStates(*viewer).size();

    microphoneInUse = true;
    // Brings the clock to 0.6 s, well short of the state loop's first pass at 2 s, so the news has
    // to come from the microphone loop.
    clock.advance(0.3);
    EXPECT_TRUE(logged("Duvo Microphone in use"));
    EXPECT_TRUE(host->state().microphoneInUse);
    ASSERT_TRUE(runUntil([&] { return hostStates(*viewer).size() == told + 1; }));
    EXPECT_TRUE(hostStates(*viewer).back().microphoneInUse);
    // The state loop then finds nothing new.
    passes(2);
    EXPECT_EQ(countStarting("state changed: "), 0u);

    microphoneInUse = false;
    passes(0.3);
    EXPECT_TRUE(logged("Duvo Microphone no longer in use"));
}

TEST_F(StateWatchTest, ViewOnlyTakesControlFromEveryViewer) {
    makeController(watchOptions());
    host->setSharing(true);
    auto controlling = pairViewer();
    auto watching = std::make_unique<TestViewer>();
    watching->name = "Salon";
    watching = pairViewer(std::move(watching));
    // Leaves the second viewer with clipboard but no control, the reverse of the first, so the
    // checks below can tell a state made for one viewer from a state shared by both.
    host->setPermission(watching->deviceID, false, std::nullopt, true);
    host->watchState();

    struct Row {
        bool viewOnly;
        bool controllingControl;
    };
    // View-only is switched on and then off again: the first viewer loses control and gets it
    // back, while the second, which lacks the permission, has none in either row.
    for (const Row row : {Row{true, false}, Row{false, true}}) {
        QSettings().setValue("DuvoViewOnly", row.viewOnly);
        const auto toldControlling = hostStates(*controlling).size();
        const auto toldWatching = hostStates(*watching).size();
        // Flipping the lock gives each row a change to send and marks the message that carries it:
        // locked in the first row, unlocked in the second.
        machine.locked = !machine.locked;
        passes(2);
        // The state the change made, which comes after any told before it (at pairing, say)
        // and is the first to carry the new lock.
        const auto toldTheChange = [&](const TestViewer& viewer, std::size_t told) {
            const auto states = hostStates(viewer);
            return states.size() > told && states.back().locked == machine.locked;
        };
        ASSERT_TRUE(runUntil([&] {
            return toldTheChange(*controlling, toldControlling) && toldTheChange(*watching, toldWatching);
        }));
        EXPECT_EQ(hostStates(*controlling).back().control, row.controllingControl) << row.viewOnly;
        EXPECT_FALSE(hostStates(*watching).back().control) << row.viewOnly;
        EXPECT_TRUE(hostStates(*watching).back().clipboard);
        EXPECT_FALSE(hostStates(*controlling).back().clipboard);
        // The host's own record is nobody's.
        EXPECT_TRUE(host->state().control);
    }
}

TEST_F(HostTest, TheMachineReadingsComeFromThisDesktop) {
    makeController(testOptions());
    auto machine = HostController::machineState();
    EXPECT_TRUE(machine.screenRecording);
    EXPECT_FALSE(machine.stageManager);
    // The name to unlock by is given only where a VNC server listens, and none does here.
    EXPECT_EQ(machine.localName, std::nullopt);
    // The test environment has no audio driver.
    EXPECT_FALSE(machine.microphone);
    EXPECT_FALSE(machine.speaker);
    EXPECT_FALSE(machine.microphoneInUse);

    EXPECT_FALSE(machine.locked);
    // Set after the controller was made, so currentState() has to take a fresh reading to see the
    // lock.
    FakeScreenSaver::shared().active = true;
    EXPECT_TRUE(HostController::machineState().locked);
    EXPECT_TRUE(host->currentState().locked);
}

// The sound server does not answer the microphone's reading: the host answers a clock ping
// while the reading waits, and tells its answer when it comes.
TEST_F(StateWatchTest, AReadingThatHangsHoldsNoReply) {
    // The reading runs on another thread and may outlast the test body, so the lambda holds the
    // future and the flag by value instead of referring to locals.
    auto gate = std::make_shared<std::promise<void>>();
    auto opened = gate->get_future().share();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto options = testOptions();
    options.readOffMain = nullptr;  // the program's own: a thread beside the main one
    options.machineState = [] { return HostState{.screenRecording = true}; };
    options.microphoneInUse = [opened, ended] {
        // Bounded, so that a test which stops before opening the gate does not leave the thread
        // waiting for good.
        opened.wait_for(std::chrono::seconds(20));
        *ended = true;
        return true;
    };
    makeController(options);
    host->setSharing(true);
    auto viewer = pairViewer();
    host->watchState();
    clock.advance(0.3);

    viewer->connection->send(Signal::ClockPing{7});
    ASSERT_TRUE(runUntil([&] {
        return std::any_of(viewer->received.begin(), viewer->received.end(),
                           [](const Signal& message) { return message.is<Signal::ClockPong>(); });
    }));
    // The pong arrived while the reading was still held, so the reply did not wait for it.
    EXPECT_FALSE(*ended);
    gate->set_value();
    EXPECT_TRUE(runUntil([&] { return logged("Duvo Microphone in use"); }));
}

// The harness ----------------------------------------------------------------------------------

class HarnessTest : public HostTest {
protected:
    // Sets up two paired viewers, one never-shared entry and fixed readings. An ASSERT in here
    // ends this helper and marks the test failed, but the calling test goes on.
    void start(bool testSettings) {
        QSettings().setValue("DuvoNeverShare", QStringList{"org.example.Kept"});
        auto options = testOptions();
        options.machineState = [] { return HostState{.screenRecording = true}; };
        options.microphoneInUse = [] { return false; };
        options.testSettings = testSettings;
        options.input = [this] { return input; };
        makeController(std::move(options));
        ASSERT_TRUE(host->save({first, second}));
    }

    // An unknown device gets default permissions, which look the same as those of a viewer with
    // none. A test that needs the viewer to be there has to check the viewer count as well.
    Permissions permissionsOf(const Uuid& deviceID) const {
        for (const auto& viewer : host->viewers()) {
            if (viewer.deviceID == deviceID) return viewer.permissions;
        }
        return {};
    }

    std::vector<std::string> inputLines() const { return messagesOf(lines, linesLock, "input"); }

    // The two viewers start with opposite switches: control and clipboard on here, audio on in the
    // second. A command in either direction therefore changes one of them and leaves the other as
    // it was.
    TrustedViewer first{Uuid::random(), Uuid::random(), "Atelier", "digest-1",
                        Permissions{.control = true, .clipboard = true}, Date::fromUnix(1)};
    TrustedViewer second{Uuid::random(), Uuid::random(), "Salon", "digest-2", Permissions{.audio = true},
                         Date::fromUnix(2)};
    std::shared_ptr<FakeInputBackend> input = std::make_shared<FakeInputBackend>();
};

struct HarnessRow {
    std::string command;
    Permissions first;
    Permissions second;
    std::vector<std::string> neverShared;
    std::size_t viewers = 2;
};

// The fixture's starting values again, because the parameter rows are built without a fixture
// object. They must match first, second and the list start() writes, or the rows that expect no
// change fail.
const Permissions firstBefore{.control = true, .clipboard = true};
const Permissions secondBefore{.audio = true};
const std::vector<std::string> kept{"org.example.Kept"};

class HarnessTable : public HarnessTest, public ::testing::WithParamInterface<HarnessRow> {};

TEST_P(HarnessTable, ActsOnceOnEveryPairedViewer) {
    const auto& row = GetParam();
    start(true);
    QSettings().setValue("DuvoHarnessSetting", QString::fromStdString(row.command));
    host->applyHarnessSetting();
    EXPECT_TRUE(logged("harness setting: " + row.command));
    EXPECT_FALSE(QSettings().contains("DuvoHarnessSetting"));
    EXPECT_EQ(host->viewers().size(), row.viewers);
    if (row.viewers) {
        EXPECT_EQ(permissionsOf(first.deviceID), row.first);
        EXPECT_EQ(permissionsOf(second.deviceID), row.second);
    }
    EXPECT_EQ(host->userNeverSharedNow(), row.neverShared);
    // Read once: a second look finds nothing to do.
    host->applyHarnessSetting();
    EXPECT_EQ(countStarting("harness setting: "), 1u);
}

// A switch goes on when its value is exactly on; ON or no value turns it off. Leading colons are
// skipped, so ::sound:on:more is sound with the value on:more, which turns it off. Names are
// case-sensitive: Control:on is logged and removed but changes nothing. For never, a plus adds the
// rest of the value, while a minus or the x of xorg.example.Kept removes it; a plus with nothing
// behind it has no effect. revoke leaves no viewers, whatever its value.
INSTANTIATE_TEST_SUITE_P(
    Commands, HarnessTable,
    ::testing::Values(
        HarnessRow{"control:on", {.control = true, .clipboard = true}, {.control = true, .audio = true}, kept},
        HarnessRow{"control", {.clipboard = true}, {.audio = true}, kept},
        HarnessRow{"control:ON", {.clipboard = true}, {.audio = true}, kept},
        HarnessRow{"::sound:on:more", firstBefore, {}, kept},
        HarnessRow{"sound:on", {.control = true, .clipboard = true, .audio = true}, secondBefore, kept},
        HarnessRow{"clipboard:on", firstBefore, {.clipboard = true, .audio = true}, kept},
        HarnessRow{"Control:on", firstBefore, secondBefore, kept},
        HarnessRow{"never:+org.example.Editor", firstBefore, secondBefore, {"org.example.Kept", "org.example.Editor"}},
        HarnessRow{"never:-org.example.Kept", firstBefore, secondBefore, {}},
        HarnessRow{"never:xorg.example.Kept", firstBefore, secondBefore, {}},
        HarnessRow{"never:+", firstBefore, secondBefore, kept},
        HarnessRow{"revoke:anything", {}, {}, kept, 0}));

TEST_F(HarnessTest, WithoutTheTestOptionNothingChanges) {
    start(false);
    QSettings().setValue("DuvoHarnessSetting", "control:on");
    QSettings().setValue("DuvoSimulateLocal", 1.0);
    host->watchState();
    // Time for two passes of the state loop. The direct calls that follow show that the methods
    // check the option themselves, not just the loop.
    clock.advance(4);
    host->applyHarnessSetting();
    host->simulateLocalPointer();
    clock.advance(2);
    EXPECT_EQ(permissionsOf(second.deviceID), second.permissions);
    EXPECT_TRUE(QSettings().contains("DuvoHarnessSetting"));
    EXPECT_TRUE(QSettings().contains("DuvoSimulateLocal"));
    EXPECT_EQ(countStarting("harness setting: "), 0u);
    EXPECT_TRUE(input->posted.empty());
}

TEST_F(HarnessTest, TheStateLoopCarriesOutACommandWithinTwoSeconds) {
    start(true);
    host->watchState();
    QSettings().setValue("DuvoHarnessSetting", "clipboard:on");
    clock.advance(2);
    EXPECT_TRUE(permissionsOf(second.deviceID).clipboard);
}

TEST_F(HarnessTest, TheSimulatedPersonMovesThePointerForTheSecondsGiven) {
    start(true);
    QSettings().setValue("DuvoSimulateLocal", 1.0);
    host->simulateLocalPointer();
    EXPECT_FALSE(QSettings().contains("DuvoSimulateLocal"));
    EXPECT_TRUE(holds(inputLines(), "simulating a person here moving the pointer for 1.0 s"));
    clock.advance(1.05);
    // About ten: whether a step lands just before the end or on it is the clock's rounding.
    ASSERT_GE(input->posted.size(), 10u);
    ASSERT_LE(input->posted.size(), 11u);
    // The pointer goes right one point a step from 200,200, so the tenth move is to 209,200.
    for (std::size_t step = 0; step < input->posted.size(); ++step) {
        EXPECT_EQ(input->posted[step], "move " + std::to_string(200 + step) + ",200");
    }
    EXPECT_TRUE(holds(inputLines(), "the simulated person here stopped"));

    // Here: a sideways jitter of one point, drifting down a point a step.
    input->posted.clear();
    // From this start x alternates between 51 and 50 while y grows by one each step. At about ten
    // steps a second, three fit into 0.25 s.
    input->cursor = {50, 50};
    QSettings().setValue("DuvoSimulateLocal", 0.25);
    QSettings().setValue("DuvoSimulateLocalHere", true);
    host->simulateLocalPointer();
    EXPECT_TRUE(holds(inputLines(), "simulating a person here moving the pointer for 0.25 s"));
    clock.advance(0.5);
    EXPECT_EQ(input->posted, (std::vector<std::string>{"move 51,51", "move 50,52", "move 51,53"}));
}

TEST_F(HarnessTest, NoSimulationForNothingOrLess) {
    start(true);
    // Zero, a negative number and text that converts to no number all count as no request. The
    // setting is then left in place, unlike one that starts a simulation.
    for (const QVariant& seconds : {QVariant(0.0), QVariant(-2.0), QVariant("soon")}) {
        QSettings().setValue("DuvoSimulateLocal", seconds);
        host->simulateLocalPointer();
        clock.advance(1);
        EXPECT_TRUE(QSettings().contains("DuvoSimulateLocal")) << seconds.toString().toStdString();
    }
    EXPECT_TRUE(input->posted.empty());
    EXPECT_TRUE(inputLines().empty());
}

}  // namespace
}  // namespace duvo::test
