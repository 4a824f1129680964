// What the person at the host changes reaches the windows already open, at once: App sound,
// keyboard and mouse, the shared rows, revoking a pairing and never sharing an application.
// The windows are real windows of the test environment's X server, opened by a viewer over
// the real connection; their sessions run over a fake transport and capture.

#include "App/Input/HostInput.h"
#include "FakeInputBackend.h"
#include "HostServeFixture.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

class PermissionChangeTest : public HostServeTest {
protected:
    std::uint32_t windowOf(const std::string& wmClass) {
        return windows->open({.width = 400, .height = 300, .title = "Draft", .wmClass = wmClass});
    }

    std::shared_ptr<HostSession> sessionOf(const Uuid& id) const {
        const auto found = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s->id == id; });
        return found == sessions.end() ? nullptr : *found;
    }

    // Which of the given sessions send their window's sound.
    std::vector<bool> sounding(const std::vector<Uuid>& ids) const {
        std::vector<bool> flags;
        for (const auto& id : ids) flags.push_back(sessionOf(id)->sendsAudio->on());
        return flags;
    }

    std::vector<bool> rowsControl() const {
        std::vector<bool> control;
        for (const auto& row : host->shared()) control.push_back(row.control);
        return control;
    }

    static std::optional<HostState> lastState(const TestViewer& viewer) {
        const auto states = receivedOf<Signal::HostStateMessage>(viewer);
        return states.empty() ? std::nullopt : std::optional(states.back().value);
    }

    // A viewer allowed the keyboard and mouse and App sound.
    std::unique_ptr<TestViewer> allowedViewer() {
        auto viewer = pairWith(true, false);
        host->setPermission(viewer->deviceID, std::nullopt, true, std::nullopt);
        return viewer;
    }
};

// Two windows of one application and one of another, open while each switch changes: the
// sound follows (each application once, by the smallest session id), and so do the viewer's
// host state and the rows of the host's menu.
TEST_F(PermissionChangeTest, EachSwitchReachesTheOpenWindowsAtOnce) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = allowedViewer();
    std::vector<Uuid> ids = {opened(*viewer, windowOf("org.example.Notes")),
                             opened(*viewer, windowOf("org.example.Notes")),
                             opened(*viewer, windowOf("org.example.Mail"))};
    ASSERT_EQ(host->shared().size(), 3u);
    // Sorted by id, the two windows of Notes first-then-second, Mail wherever it falls.
    const auto firstNotes = std::min(ids[0], ids[1]);
    const auto secondNotes = std::max(ids[0], ids[1]);
    const std::vector<Uuid> order = {firstNotes, secondNotes, ids[2]};

    struct Row {
        const char* change;
        std::optional<bool> control;
        std::optional<bool> sound;
        std::vector<bool> sounding;  // first Notes, second Notes, Mail
        bool controlShown;
    };
    const std::vector<Row> rows = {
        {"App sound off", std::nullopt, false, {false, false, false}, true},
        {"App sound on", std::nullopt, true, {true, false, true}, true},
        {"keyboard and mouse off", false, std::nullopt, {true, false, true}, false},
        {"keyboard and mouse on", true, std::nullopt, {true, false, true}, true},
        {"both off", false, false, {false, false, false}, false},
    };
    for (const auto& row : rows) {
        const auto statesBefore = receivedOf<Signal::HostStateMessage>(*viewer).size();
        host->setPermission(viewer->deviceID, row.control, row.sound, std::nullopt);
        EXPECT_EQ(sounding(order), row.sounding) << row.change;
        EXPECT_EQ(rowsControl(), std::vector<bool>(3, row.controlShown)) << row.change;
        ASSERT_TRUE(runUntil([&] { return receivedOf<Signal::HostStateMessage>(*viewer).size() > statesBefore; }))
            << row.change;
        EXPECT_EQ(lastState(*viewer)->control, row.controlShown) << row.change;
    }
}

// Keys the viewer holds when its keyboard and mouse are switched off go up at once: its own
// key-ups no longer pass, and a Shift left down would stay down for the person here.
TEST_F(PermissionChangeTest, KeyboardAndMouseOffLetsGoOfWhatTheViewerHolds) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = allowedViewer();
    const auto window = windowOf("org.example.Notes");
    const auto id = opened(*viewer, window);
    auto backend = std::make_shared<FakeInputBackend>();
    backend->windows = {{window, {{0, 0}, {400, 300}}, windowOwner, "notes"}};
    backend->focused = InputBackend::Focus{window, 0};
    sessionOf(id)->input = std::make_unique<HostInput>(
        window, windowOwner, backend, [](std::uint32_t) { return true; }, [] { return 1000.0; });

    // Shift, then A, held.
    viewer->connection->send(Signal::Input{id, {InputEvent::Key{0x38, true}, InputEvent::Key{0x00, true}}});
    roundTrip(*viewer);
    ASSERT_EQ(backend->posted, (std::vector<std::string>{"key down 50", "key down 38"}));
    backend->posted.clear();

    host->setPermission(viewer->deviceID, false, std::nullopt, std::nullopt);
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"key up 38", "key up 50"}));

    // The viewer's own releases, arriving later, pass no more.
    backend->posted.clear();
    viewer->connection->send(Signal::Input{id, {InputEvent::Key{0x00, false}, InputEvent::Key{0x38, false}}});
    roundTrip(*viewer);
    EXPECT_TRUE(backend->posted.empty());
}

// Revoking ends the viewer's windows at once with the reason the viewer shows, serves nothing
// it asks in the moment before its link closes, and its token opens nothing afterwards.
TEST_F(PermissionChangeTest, RevokingEndsTheWindowsAtOnceThenClosesTheLink) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = allowedViewer();
    const auto window = windowOf("org.example.Notes");
    const auto id = opened(*viewer, window);
    ASSERT_EQ(host->shared().size(), 1u);

    host->revoke(viewer->deviceID);
    EXPECT_TRUE(host->shared().empty());
    ASSERT_TRUE(runUntil([&] { return !closesFor(*viewer, id).empty(); }));
    EXPECT_EQ(closesFor(*viewer, id), std::vector<std::string>{"Sharing was stopped."});
    EXPECT_FALSE(viewer->closed());
    runFor(20ms);
    EXPECT_TRUE(transports.back()->closed);

    // In that moment nothing it sends is served.
    const auto again = Uuid::random();
    viewer->connection->send(Signal::Open{again, window});
    viewer->connection->send(Signal::ClockPing{7});
    runFor(100ms);
    EXPECT_TRUE(receivedOf<Signal::ClockPong>(*viewer).empty());
    EXPECT_TRUE(resizedFor(*viewer, again).empty());
    EXPECT_EQ(sessions.size(), 1u);

    clock.advance(0.3);
    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_TRUE(logged("Atelier disconnected: revoked on this Mac"));

    auto returning = std::make_unique<TestViewer>();
    returning->deviceID = viewer->deviceID;
    returning->trusted = viewer->trusted;
    returning = connectViewer(host->port(), std::move(returning));
    ASSERT_TRUE(runUntil([&] { return returning->closed(); }));
    EXPECT_EQ(returning->refused, Refusal::unknownToken);
}

// Putting an application on the never-shared list ends its open windows, and only those,
// before the viewer hears the new state and lists.
TEST_F(PermissionChangeTest, NeverSharingAnApplicationEndsItsOpenWindows) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = allowedViewer();
    const auto notes = opened(*viewer, windowOf("org.example.Notes"));
    const auto moreNotes = opened(*viewer, windowOf("org.example.Notes"));
    const auto mail = opened(*viewer, windowOf("org.example.Mail"));
    const auto before = viewer->received.size();

    host->neverShare("org.example.Notes", true);
    ASSERT_TRUE(runUntil([&] { return !receivedOf<Signal::Apps>(*viewer).empty() && viewer->received.size() >= before + 5; }));
    EXPECT_EQ(closesFor(*viewer, notes), std::vector<std::string>{"Sharing was stopped."});
    EXPECT_EQ(closesFor(*viewer, moreNotes), std::vector<std::string>{"Sharing was stopped."});
    EXPECT_TRUE(closesFor(*viewer, mail).empty());
    ASSERT_EQ(host->shared().size(), 1u);
    EXPECT_EQ(host->shared()[0].id, mail);
    const std::vector<Signal> told(viewer->received.begin() + std::ptrdiff_t(before), viewer->received.end());
    ASSERT_GE(told.size(), 5u);
    EXPECT_TRUE(told[0].is<Signal::Close>());
    EXPECT_TRUE(told[1].is<Signal::Close>());
    EXPECT_TRUE(told[2].is<Signal::HostStateMessage>());
    EXPECT_TRUE(told[3].is<Signal::Windows>());
    EXPECT_TRUE(std::any_of(told.begin() + 4, told.end(), [](const Signal& s) { return s.is<Signal::Apps>(); }));

    // Taken off the list again, nothing more ends.
    host->neverShare("org.example.Notes", false);
    runFor(50ms);
    EXPECT_EQ(host->shared().size(), 1u);
    EXPECT_TRUE(closesFor(*viewer, mail).empty());
}

// A viewer that keeps reporting other models is stored once at once and then at most once a
// second, only when the model differs from the stored one; what it reported just before its
// connection closed is dropped with it, and it no longer counts as connected.
TEST_F(PermissionChangeTest, ReportedModelsAreStoredOnceASecondAtMost) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    roundTrip(*viewer);
    const int writes = store->writes;
    for (int index = 0; index < 300; ++index) {
        viewer->connection->send(Signal::ViewerInfo{index % 2 == 0 ? "Model A" : "Model B"});
    }
    roundTrip(*viewer);
    EXPECT_EQ(store->writes, writes + 1);
    EXPECT_EQ(storedList(*store).front().model, "Model A");
    clock.advance(1);
    EXPECT_EQ(store->writes, writes + 2);
    EXPECT_EQ(storedList(*store).front().model, "Model B");

    // The same model again, or back and forth to it within the second, writes nothing.
    viewer->connection->send(Signal::ViewerInfo{"Model A"});
    viewer->connection->send(Signal::ViewerInfo{"Model B"});
    roundTrip(*viewer);
    clock.advance(1);
    EXPECT_EQ(store->writes, writes + 2);

    viewer->connection->send(Signal::ViewerInfo{"Model C"});
    roundTrip(*viewer);
    EXPECT_EQ(storedList(*store).front().model, "Model C");
    for (int index = 0; index < 100; ++index) viewer->connection->send(Signal::ViewerInfo{"Model D"});
    viewer->connection->close("Duvo quit");
    ASSERT_TRUE(runUntil([&] { return host->connected().empty(); }));
    runFor(20ms);
    const int afterLeaving = store->writes;
    clock.advance(2);
    EXPECT_EQ(store->writes, afterLeaving);
    EXPECT_EQ(storedList(*store).front().model, "Model C");
}

// No window of a process that runs one of Duvo's own programs is offered or opened, whatever
// its class: the Sharing pane among them would let a viewer give itself rights.
TEST_F(PermissionChangeTest, NoWindowOfADuvoProgramIsListedOrOpened) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = allowedViewer();
    std::vector<std::unique_ptr<QProcess>> running;
    const auto runAs = [&](const std::string& program) {
        const auto path = std::filesystem::path(folder.path().toStdString()) / program;
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        running.push_back(std::make_unique<QProcess>());
        running.back()->start(QString::fromStdString(path.string()), {"60"});
        EXPECT_TRUE(running.back()->waitForStarted(5000));
        return std::uint32_t(running.back()->processId());
    };
    struct Row {
        std::string program;
        bool offered;
    };
    const std::vector<Row> rows = {
        {"duvo", false},         {"Duvo", false},        {"DuvoWatchdog", false},
        {"duvo-app-helper", false}, {"duvo-helper", true}, {"sleep", true},
    };
    std::vector<std::uint32_t> made;
    for (const auto& row : rows) {
        made.push_back(windows->open({.width = 400, .height = 300, .title = row.program, .wmClass = "org.example.Editor",
                                      .pid = runAs(row.program)}));
    }
    // By its class alone, in a process that is none of Duvo's.
    const auto byClass = windows->open({.width = 400, .height = 300, .wmClass = "Duvo"});

    const auto list = listing();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(find(list, made[index]) != nullptr, rows[index].offered) << rows[index].program;
    }
    EXPECT_EQ(find(list, byClass), nullptr);

    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].offered) continue;
        const auto id = Uuid::random();
        viewer->connection->send(Signal::Open{id, made[index]});
        ASSERT_TRUE(runUntil([&] { return !closesFor(*viewer, id).empty(); })) << rows[index].program;
        EXPECT_EQ(closesFor(*viewer, id), std::vector<std::string>{HostController::windowUnavailable});
    }
    EXPECT_TRUE(sessions.empty());
    for (auto& process : running) {
        process->kill();
        process->waitForFinished(5000);
    }
}

}  // namespace
}  // namespace duvo::test
