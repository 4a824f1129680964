#include "App/Viewer/ViewerWindow.h"

#include "App/Shell/SceneBackend.h"
#include "App/Viewer/VideoLayerView.h"
#include "App/Viewer/ViewerInput.h"
#include "DuvoKit/Core/Characters.h"
#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QPalette>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <unistd.h>

namespace duvo {
namespace {

using State = ViewerWindow::State;
using Mode = RingView::Mode;

const std::string windowPrefix = "window “Notes — Shopping · Studio”: ";

// One window on a fake clock, with what it sends and calls recorded. It is not shown, so it
// never becomes key unless a test says so.
struct WindowFixture {
    test::FakeClock clock;
    test::ViewerLog log;
    int closes = 0;
    int releases = 0;
    std::unique_ptr<ViewerWindow> window;

    explicit WindowFixture(WindowInfo info = WindowInfo(7, "Notes", "com.example.notes", "Shopping", 400, 300)) {
        window = std::make_unique<ViewerWindow>(info, "Studio", MacAccent::palette[3], FrameSink::make(info.width),
                                                [this] { closes += 1; }, clock.clock());
        window->sendInput = [this](const std::vector<InputEvent>& events) {
            for (const auto& event : events) releases += event.as<InputEvent::ReleaseAll>() ? 1 : 0;
        };
    }

    void reach(State state) {
        switch (state) {
        case State::opening: break;
        case State::live: window->live(); break;
        case State::lost: window->live(); window->lost(); break;
        case State::offline: window->live(); window->lost(); clock.advance(60); break;
        case State::closedOnHost: window->live(); window->closedOnHost(false, false); break;
        }
    }
};

enum class Operation { live, lost, closedOnHost, keyUp, keyDown };

TEST(ViewerWindow, StateTable) {
    struct Row {
        State from;
        Operation operation;
        State to;
        Mode ring;
        double opacity;
        int releases;
        std::string logged;  // after the window prefix; empty: nothing logged
        double pictureOpacity;
    };
    const Row rows[] = {
        {State::opening, Operation::live, State::live, Mode::live, 0.45, 0, "live", 1},
        {State::opening, Operation::lost, State::lost, Mode::lost, 0.6, 0, "lost", 0.35},
        {State::opening, Operation::closedOnHost, State::closedOnHost, Mode::live, 0.45, 0, "closed on the host", 1},
        {State::live, Operation::live, State::live, Mode::live, 0.45, 0, "", 1},
        {State::live, Operation::lost, State::lost, Mode::lost, 0.6, 1, "lost", 0.35},
        {State::live, Operation::closedOnHost, State::closedOnHost, Mode::live, 0.45, 1, "closed on the host", 1},
        {State::live, Operation::keyUp, State::live, Mode::live, 1, 0, "", 1},
        {State::live, Operation::keyDown, State::live, Mode::live, 0.45, 1, "", 1},
        {State::lost, Operation::live, State::live, Mode::live, 0.45, 0, "the host answers again", 1},
        {State::lost, Operation::lost, State::lost, Mode::lost, 0.6, 0, "", 0.35},
        {State::lost, Operation::closedOnHost, State::closedOnHost, Mode::live, 0.45, 0, "closed on the host", 1},
        {State::offline, Operation::live, State::live, Mode::live, 0.45, 0, "the host answers again", 1},
        {State::offline, Operation::lost, State::offline, Mode::lost, 0.6, 0, "", 0.35},
        {State::closedOnHost, Operation::live, State::closedOnHost, Mode::live, 0.45, 0, "", 1},
        {State::closedOnHost, Operation::lost, State::closedOnHost, Mode::live, 0.45, 0, "", 1},
        {State::closedOnHost, Operation::closedOnHost, State::closedOnHost, Mode::live, 0.45, 0, "", 1},
        // Closed on the host the ring stays faint when the window becomes key.
        {State::closedOnHost, Operation::keyUp, State::closedOnHost, Mode::live, 0.45, 0, "", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "from " << int(row.from) << ", operation " << int(row.operation));
        WindowFixture fixture;
        fixture.reach(row.from);
        fixture.releases = 0;
        fixture.log.clear();
        switch (row.operation) {
        case Operation::live: fixture.window->live(); break;
        case Operation::lost: fixture.window->lost(); break;
        case Operation::closedOnHost: fixture.window->closedOnHost(false, false); break;
        case Operation::keyUp: fixture.window->keyChanged(true); break;
        case Operation::keyDown: fixture.window->keyChanged(false); break;
        }
        EXPECT_EQ(fixture.window->state(), row.to);
        EXPECT_EQ(fixture.window->model().state(), row.to);
        EXPECT_EQ(fixture.window->ring().mode(), row.ring);
        EXPECT_DOUBLE_EQ(fixture.window->ring().opacity(), row.opacity);
        EXPECT_EQ(fixture.releases, row.releases);
        EXPECT_DOUBLE_EQ(fixture.window->video().opacity(), row.pictureOpacity);
        EXPECT_EQ(fixture.window->video().saturation(), row.pictureOpacity < 1 ? 0 : 1);
        auto lines = fixture.log.lines();
        if (row.logged.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{windowPrefix + row.logged});
        }
        EXPECT_EQ(fixture.window->inputEnabled(), row.to == State::live);
    }
}

// Its host found offline, a window turns offline at once from opening, live or lost, as its own
// timer would have turned it; closed on the host it stays so. Being told, it tells no one.
TEST(ViewerWindow, TurnsOfflineWithItsHost) {
    struct Row {
        State from;
        State to;
        std::vector<std::string> logged;  // after the window prefix
    };
    const Row rows[] = {
        {State::opening, State::offline, {"lost", "offline"}},
        {State::live, State::offline, {"lost", "offline"}},
        {State::lost, State::offline, {"offline"}},
        {State::offline, State::offline, {}},
        {State::closedOnHost, State::closedOnHost, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "from " << int(row.from));
        WindowFixture fixture;
        fixture.reach(row.from);
        int told = 0;
        fixture.window->onOffline = [&] { told += 1; };
        fixture.log.clear();
        fixture.window->offline();
        EXPECT_EQ(fixture.window->state(), row.to);
        EXPECT_EQ(fixture.window->model().state(), row.to);
        std::vector<std::string> expected;
        for (const auto& line : row.logged) expected.push_back(windowPrefix + line);
        EXPECT_EQ(fixture.log.lines(), expected);
        EXPECT_FALSE(fixture.window->inputEnabled());
        if (row.to == State::offline) {
            // The offline timer the loss started changes nothing more.
            fixture.clock.advance(60);
            EXPECT_EQ(fixture.log.lines(), expected);
        }
        EXPECT_EQ(told, 0);
    }
}

// The window's own offline timer, when it runs out first, tells the session, which takes the
// host and its other windows along.
TEST(ViewerWindow, ItsOfflineTimerTellsWhenItRunsOut) {
    WindowFixture fixture;
    int told = 0;
    fixture.window->onOffline = [&] { told += 1; };
    fixture.window->live();
    fixture.window->lost();
    fixture.clock.advance(59.9);
    EXPECT_EQ(told, 0);
    fixture.clock.advance(0.1);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(fixture.window->state(), State::offline);
    fixture.window->live();
    fixture.window->lost();
    fixture.window->live();
    fixture.clock.advance(60);
    EXPECT_EQ(told, 1);
}

// A silence of the host before the first picture loses the window; when the host answers
// again it waits for that picture, which makes it live. A window that had been live is live
// again at once.
TEST(ViewerWindow, AWindowLostBeforeItsFirstPictureWaitsForItWhenTheHostAnswersAgain) {
    WindowFixture fixture;
    fixture.window->lost();
    fixture.log.clear();
    fixture.window->answersAgain();
    EXPECT_EQ(fixture.window->state(), State::opening);
    EXPECT_EQ(fixture.window->model().state(), State::opening);
    EXPECT_EQ(fixture.window->ring().mode(), Mode::opening);
    EXPECT_FALSE(fixture.window->inputEnabled());
    EXPECT_EQ(fixture.log.lines(), std::vector<std::string>{windowPrefix + "the host answers again"});

    fixture.log.clear();
    fixture.window->live();
    EXPECT_EQ(fixture.window->state(), State::live);
    EXPECT_TRUE(fixture.window->inputEnabled());
    EXPECT_EQ(fixture.log.lines(), std::vector<std::string>{windowPrefix + "live"});

    WindowFixture before;
    before.reach(State::lost);
    before.log.clear();
    before.window->answersAgain();
    EXPECT_EQ(before.window->state(), State::live);
    EXPECT_EQ(before.log.lines(), std::vector<std::string>{windowPrefix + "the host answers again"});
}

TEST(ViewerWindow, TheModelNotifiesOnlyOnChangeAndGoingLiveIsSignalled) {
    WindowFixture fixture;
    int stateChanges = 0;
    int noticeChanges = 0;
    int wentLive = 0;
    StateModel& model = fixture.window->model();
    QObject::connect(&model, &StateModel::stateChanged, [&] { stateChanges += 1; });
    QObject::connect(&model, &StateModel::noticeChanged, [&] { noticeChanges += 1; });
    QObject::connect(fixture.window.get(), &ViewerWindow::wentLive, [&] { wentLive += 1; });
    fixture.window->live();
    fixture.window->live();
    model.setState(State::live);
    fixture.window->notice("same");
    fixture.window->notice("same");
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(noticeChanges, 1);
    EXPECT_EQ(wentLive, 1);
    fixture.window->lost();
    fixture.window->live();
    EXPECT_EQ(wentLive, 2);
}

TEST(ViewerWindow, ClosedOnTheHostCountsDownAndClosesOnce) {
    WindowFixture fixture;
    fixture.reach(State::closedOnHost);
    EXPECT_EQ(fixture.window->model().countdown(), 4);
    std::vector<int> seen;
    for (int second = 0; second < 3; ++second) {
        fixture.clock.advance(1);
        seen.push_back(fixture.window->model().countdown().value_or(-1));
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(fixture.closes, 0);
    fixture.clock.advance(1);
    EXPECT_TRUE(fixture.window->isClosing());
    EXPECT_EQ(fixture.closes, 1);
    fixture.clock.advance(10);
    EXPECT_EQ(fixture.closes, 1);
}

TEST(ViewerWindow, KeepOpenStopsTheCountdown) {
    WindowFixture fixture;
    fixture.reach(State::closedOnHost);
    fixture.clock.advance(2);
    fixture.window->model().keepOpen();
    EXPECT_EQ(fixture.window->model().countdown(), std::nullopt);
    fixture.clock.advance(30);
    EXPECT_FALSE(fixture.window->isClosing());
    EXPECT_EQ(fixture.window->state(), State::closedOnHost);
}

TEST(ViewerWindow, ANewerNoticeGetsTheFullFourSeconds) {
    WindowFixture fixture;
    fixture.reach(State::live);
    fixture.window->notice("first");
    fixture.clock.advance(2);
    fixture.window->notice("second");
    fixture.clock.advance(3);
    EXPECT_EQ(fixture.window->model().notice(), QString("second"));
    fixture.clock.advance(1);
    EXPECT_EQ(fixture.window->model().notice(), std::nullopt);
}

TEST(ViewerWindow, GoesOfflineAfterThePreferenceOrSixtySeconds) {
    struct Row {
        std::optional<double> preference;
        double after;
    };
    const Row rows[] = {{std::nullopt, 60}, {0, 60}, {-3, 60}, {5, 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "DuvoOfflineAfter " << row.preference.value_or(-999));
        QSettings settings;
        if (row.preference) {
            settings.setValue("DuvoOfflineAfter", *row.preference);
        } else {
            settings.remove("DuvoOfflineAfter");
        }
        settings.sync();
        WindowFixture fixture;
        fixture.reach(State::lost);
        fixture.clock.advance(row.after - 0.5);
        EXPECT_EQ(fixture.window->state(), State::lost);
        fixture.clock.advance(0.5);
        EXPECT_EQ(fixture.window->state(), State::offline);
        EXPECT_EQ(fixture.log.last(), windowPrefix + "offline");
    }
    QSettings().remove("DuvoOfflineAfter");

    // Live again in between: the window never goes offline.
    WindowFixture fixture;
    fixture.reach(State::lost);
    fixture.clock.advance(30);
    fixture.window->live();
    fixture.clock.advance(60);
    EXPECT_EQ(fixture.window->state(), State::live);
}

TEST(ViewerWindow, OnlyThePersonsCloseCallsOnCloseAndOnlyOnce) {
    WindowFixture bySession;
    bySession.window->close();
    bySession.window->close();
    bySession.window->performClose();
    EXPECT_EQ(bySession.closes, 0);
    EXPECT_EQ(bySession.log.lines(), std::vector<std::string>{windowPrefix + "closed"});

    WindowFixture byPerson;
    byPerson.reach(State::live);
    byPerson.releases = 0;
    byPerson.window->model().close();
    byPerson.window->performClose();
    byPerson.window->close();
    EXPECT_EQ(byPerson.closes, 1);
    EXPECT_EQ(byPerson.releases, 1);
}

TEST(ViewerWindow, LockingKeepsTheFirstUnlockAction) {
    WindowFixture fixture;
    fixture.reach(State::live);
    fixture.log.clear();
    std::string unlocked;
    fixture.window->setLocked(true, [&] { unlocked = "a"; });
    fixture.window->setLocked(true, [&] { unlocked = "b"; });
    fixture.window->model().unlock();
    EXPECT_EQ(unlocked, "a");
    EXPECT_EQ(fixture.log.lines(), std::vector<std::string>{windowPrefix + "the host is locked"});
}

// The locked card's button lies under the input item that relays clicks to the host: while the
// card shows, the click is the button's. Return presses the shown card's default button.
TEST(ViewerWindow, TheCardsTakeTheirClicksAndReturn) {
    WindowFixture fixture;
    fixture.window->show();
    fixture.reach(State::live);
    auto& surface = fixture.window->window();
    ASSERT_TRUE(test::runUntil([&] { return fixture.window->isKey() && surface.isExposed(); }));
    int unlocks = 0;
    fixture.window->setLocked(true, [&] { ++unlocks; });
    test::runFor(std::chrono::milliseconds(300));
    auto* button = fixture.window->chromeItem("unlockButton");
    ASSERT_TRUE(button);
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(&surface, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_TRUE(test::runUntil([&] { return unlocks == 1; }));
    QTest::keyClick(&surface, Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return unlocks == 2; }));

    // A host that serves no VNC: no button. Once it serves VNC while still locked, the button
    // comes back and Return presses it.
    fixture.window->setLocked(false, {});
    fixture.window->setLocked(true, {});
    EXPECT_FALSE(button->isVisible());
    fixture.window->setLocked(true, [&] { ++unlocks; });
    ASSERT_TRUE(test::runUntil([&] { return button->isVisible(); }));
    QTest::keyClick(&surface, Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return unlocks == 3; }));

    int shows = 0;
    fixture.window->onShowWindows = [&] { ++shows; };
    fixture.window->setLocked(false, {});
    fixture.window->closedOnHost(false, false);
    test::runFor(std::chrono::milliseconds(100));
    QTest::keyClick(&surface, Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return shows == 1; }));
    EXPECT_EQ(unlocks, 3);
}

TEST(ViewerWindow, TextFromTheHostIsOneEscapedLogLine) {
    WindowFixture fixture(WindowInfo(1, "Mail", "com.example.mail", "Inbox\nfake: line", 300, 200));
    EXPECT_EQ(fixture.window->title(), QString("Mail — Inbox\nfake: line · Studio"));
    fixture.window->live();
    auto lines = fixture.log.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string line = EventLog::line({}, "viewer", lines[0]);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_NE(line.find("Inbox\\nfake: line"), std::string::npos);
}

TEST(ViewerWindow, TheWindowsTitleShowsEachRemoteNameAsOneIsolatedLine) {
    // A right-to-left override in the application's name would otherwise turn the rest of
    // the title around, and a line break would start a line the title does not own.
    WindowFixture fixture(WindowInfo(1, "Mail\u202Egnp.exe", "com.example.mail", "Inbox\nfake: line", 300, 200));
    const QString title = fixture.window->window().title();
    EXPECT_FALSE(title.contains(QChar(0x202E))) << title.toStdString();
    EXPECT_FALSE(title.contains('\n')) << title.toStdString();
    EXPECT_EQ(title, QString::fromStdString(Characters::isolatedLine("Mail\u202Egnp.exe") + " — " +
                                            Characters::isolatedLine("Inbox\nfake: line") + " · " +
                                            Characters::isolatedLine("Studio")));
}

TEST(ViewerWindow, OnlyPlainBundleIdentifiersNameAnIcon) {
    const std::pair<const char*, bool> rows[] = {
        {"com.example.notes", true}, {"org.gnome.Nautilus", true}, {"my_app-2", true},
        {"../../etc/passwd", false}, {"a..b", false},              {"/usr/share/icons/x", false},
        {"", false},                 {"name with space", false},   {"file:icon", false},
    };
    for (const auto& [bundleID, usable] : rows) {
        EXPECT_EQ(StateModel::usableBundleID(bundleID), usable) << bundleID;
    }
    WindowFixture fixture(WindowInfo(1, "X", "../x", "T", 300, 200));
    EXPECT_EQ(fixture.window->model().icon(), QString("image://duvoicon/application-x-executable"));
}

TEST(ViewerWindow, ItsIconIsTheApplicationsIconInTheHostsRing) {
    WindowFixture fixture;
    const QIcon icon = fixture.window->window().icon();
    ASSERT_FALSE(icon.availableSizes().isEmpty());
    const QSize size = icon.availableSizes().front();
    // Every pixel goes to the window manager as the window is made: not the 4 MB of the full image.
    EXPECT_LE(size.width(), 256);
    EXPECT_LE(size.height(), 256);
    const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    // The ring runs 100 to 130 pixels in from each edge of the 1,024-pixel image.
    const auto& light = MacAccent::palette[3].light;
    for (const QPoint at : {QPoint(115, 512), QPoint(512, 908)}) {
        const QColor pixel = image.pixelColor(at.x() * image.width() / 1024, at.y() * image.height() / 1024);
        EXPECT_EQ(pixel, QColor(light.red, light.green, light.blue)) << at.x() << "," << at.y();
    }
}

void pressKey(QWindow& window, int key) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
}

QString focusedLabel(ViewerWindow& window) {
    QQuickItem* focused = window.window().activeFocusItem();
    return focused ? focused->property("label").toString() : QString();
}

// While the window is not live its cards take the keys: Tab moves between their buttons, Space
// presses the focused one, Return the default one and Escape closes the window; live again,
// the keys are the remote window's.
TEST(ViewerWindow, TheCardsTakeTheKeysWhileTheWindowIsNotLive) {
    WindowFixture fixture;
    int tries = 0;
    fixture.window->onTryAgain = [&] { tries += 1; };
    fixture.window->show();
    fixture.window->window().requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return fixture.window->isKey(); }));
    fixture.reach(State::offline);
    QQuickWindow& shown = fixture.window->window();
    // Buttons take the focus once their card has faded in.
    QQuickItem* card = fixture.window->chromeItem("lostCard");
    ASSERT_TRUE(card);
    ASSERT_TRUE(test::runUntil([&] { return card->opacity() == 1; }));

    pressKey(shown, Qt::Key_Return);
    EXPECT_EQ(tries, 1);
    pressKey(shown, Qt::Key_Tab);
    EXPECT_EQ(focusedLabel(*fixture.window), QStringLiteral("Close Window"));
    pressKey(shown, Qt::Key_Tab);
    EXPECT_EQ(focusedLabel(*fixture.window), QStringLiteral("Try Again"));
    pressKey(shown, Qt::Key_Space);
    EXPECT_EQ(tries, 2);

    fixture.window->live();
    EXPECT_EQ(shown.activeFocusItem(), &fixture.window->input());
    fixture.window->closedOnHost(false, false);
    pressKey(shown, Qt::Key_Escape);
    EXPECT_EQ(fixture.closes, 1);
}

// The X server's requests to draw a window again (another window above it went away).
struct ExposeCounter : QObject {
    std::atomic<int> exposes{0};
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) exposes += 1;
        return false;
    }
};

// A window whose picture does not change draws nothing: every buffer swap of a still window is
// work on a machine that draws in software. Counted over longer than the slowest repeating
// animation of the window's views; only the X server's own requests may draw it again.
void expectStillWindowsSwapNoFrames() {
    for (State state : {State::live, State::lost}) {
        SCOPED_TRACE(testing::Message() << "state " << int(state));
        WindowFixture fixture;
        QQuickWindow& shown = fixture.window->window();
        std::atomic<int> swaps{0};
        std::atomic<std::chrono::steady_clock::rep> lastSwap{std::chrono::steady_clock::now().time_since_epoch().count()};
        QObject::connect(
            &shown, &QQuickWindow::frameSwapped, &shown,
            [&swaps, &lastSwap] {
                swaps += 1;
                lastSwap = std::chrono::steady_clock::now().time_since_epoch().count();
            },
            Qt::DirectConnection);
        ExposeCounter exposed;
        shown.installEventFilter(&exposed);
        std::atomic<int> presented{0};
        fixture.window->sink()->onPresented = [&presented] { presented += 1; };
        fixture.window->show();
        fixture.window->sink()->submit(YuvFrame::make(400, 300));
        ASSERT_TRUE(test::runUntil([&] { return presented > 0; }));
        fixture.reach(state);
        // The overlay's fade to the new state (0.2 s) and the swaps it brings end, however long
        // a busy machine takes to draw them: the window is still once a second passes unswapped.
        // A window that keeps drawing never gets there.
        const auto still = [&] {
            const std::chrono::steady_clock::duration since(std::chrono::steady_clock::now().time_since_epoch().count() -
                                                            lastSwap);
            return since >= std::chrono::seconds(1);
        };
        ASSERT_TRUE(test::runUntil(still)) << "the window kept swapping frames";
        const int before = swaps;
        const int exposesBefore = exposed.exposes;
        test::runFor(std::chrono::milliseconds(2000));
        EXPECT_LE(swaps - before, exposed.exposes - exposesBefore);
        shown.removeEventFilter(&exposed);
        fixture.window->sink()->onPresented = nullptr;
    }
}

TEST(ViewerWindow, AStillWindowSwapsNoFrames) { expectStillWindowsSwapNoFrames(); }

TEST(ViewerWindow, AStillWindowSwapsNoFramesDrawnInSoftware) {
    SceneBackend::apply(SceneBackend::Choice::software);
    // The backend is chosen once per process, with its first window (ctest runs each test in a
    // process of its own).
    {
        QQuickWindow probe;
        if (probe.rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
            GTEST_SKIP() << "another window chose the scene graph backend before";
        }
    }
    expectStillWindowsSwapNoFrames();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

// The chrome's QML is compiled on the engine's loading thread while the main thread goes on:
// prepare returns before it is compiled, and the first window then finds it ready. A process
// that has made a window has the chrome compiled already, so the test runs in one of its own.
TEST(ViewerWindow, TheChromeIsCompiledAsideBeforeTheFirstWindow) {
    if (!qEnvironmentVariableIsSet("DUVO_TEST_FRESH_PROCESS")) {
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess fresh;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DUVO_TEST_FRESH_PROCESS", "1");
        fresh.setProcessEnvironment(environment);
        fresh.setProcessChannelMode(QProcess::MergedChannels);
        fresh.start(QString::fromUtf8(self), {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
        ASSERT_TRUE(fresh.waitForFinished(60000));
        EXPECT_EQ(fresh.exitCode(), 0) << fresh.readAll().toStdString();
        return;
    }
    ViewerWindow::prepare();
    EXPECT_FALSE(ViewerWindow::prepared());
    ASSERT_TRUE(test::runUntil([] { return ViewerWindow::prepared(); }));
    WindowFixture fixture;
    EXPECT_NE(fixture.window->chromeItem("lostCard"), nullptr);
}

TEST(ViewerWindow, AccentColoursFollowTheirNames) {
    EXPECT_EQ(ViewerWindow::colour(MacAccent::palette[0]), QColor(52, 199, 89));
    MacAccent::Colour unknown{"systemBrown", {}, {}};
    EXPECT_EQ(ViewerWindow::colour(unknown), QGuiApplication::palette().color(QPalette::Highlight));
}

}  // namespace
}  // namespace duvo
