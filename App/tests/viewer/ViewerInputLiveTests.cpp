// The whole input path on the test environment's X server: keys pressed with XTest into a live
// viewer window, sent over a real TLS signalling link on loopback to the host's input relay,
// which types them into a window of the test's own.

#include "App/Input/HostInput.h"
#include "App/Viewer/ViewerInput.h"
#include "App/Viewer/ViewerWindow.h"
#include "DuvoPlatform/Link/SignalConnection.h"
#include "InputRecorder.h"
#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace duvo {
namespace {

bool run(const QString& program, const QStringList& arguments) { return QProcess::execute(program, arguments) == 0; }

// A keyboard layout with dead keys while it lives, US again after.
struct DeadKeyLayout {
    bool set = run("setxkbmap", {"-layout", "us", "-variant", "intl"});
    ~DeadKeyLayout() { run("setxkbmap", {"-layout", "us"}); }
};

InputEvent key(std::uint16_t code, bool down) { return InputEvent(InputEvent::Key{code, down}); }

TEST(ViewerInputLive, KeysTypedHereArriveAsTextAndKeysThere) {
    // The viewer window, live and key.
    test::FakeClock clock;
    WindowInfo info(7, "Notes", "com.example.notes", "Shopping", 400, 300);
    ViewerWindow window(info, "Studio", MacAccent::palette[3], FrameSink::make(info.width), [] {}, clock.clock());
    std::vector<InputEvent> typed;
    window.show();
    window.live();
    ASSERT_TRUE(test::runUntil([&] { return window.isKey() && window.window().isExposed(); }));

    // The link: a host end accepted on loopback, a viewer end connecting to it.
    QTemporaryDir folder;
    auto certificate = test::TestCertificate::make(folder.path().toStdString());
    test::TestListener listener(certificate.serverConfiguration());
    std::shared_ptr<SignalConnection> host;
    std::vector<InputEvent> arrived;
    listener.onAccepted = [&](std::unique_ptr<QSslSocket> socket) {
        host = SignalConnection::make(std::move(socket));
        host->onSignal = [&](const Signal& signal) {
            if (auto* input = signal.as<Signal::Input>()) arrived.insert(arrived.end(), input->events.begin(), input->events.end());
        };
        host->start();
    };
    auto viewer = SignalConnection::make(SignalConnection::Endpoint{"127.0.0.1", listener.port()});
    bool ready = false;
    viewer->onReady = [&] { ready = true; };
    viewer->start();
    ASSERT_TRUE(test::runUntil([&] { return ready && host; }));
    window.sendInput = [&](const std::vector<InputEvent>& events) {
        typed.insert(typed.end(), events.begin(), events.end());
        viewer->send(Signal::Input{Uuid::random(), events});
    };

    auto backend = InputBackend::x();
    ASSERT_TRUE(backend) << "no X display with XTest";
    {
        DeadKeyLayout layout;
        ASSERT_TRUE(layout.set);
        // The server tells of the new layout before any key pressed after it: no wait needed.
        // X keycodes: a, the acute accent (a dead key here), e, Control and c, Left, Caps Lock
        // twice, then left Shift held over a press and release of right Shift.
        const std::pair<std::uint8_t, bool> steps[] = {
            {38, true},  {38, false},  {48, true},  {48, false}, {26, true},  {26, false}, {37, true},
            {54, true},  {54, false},  {37, false}, {113, true}, {113, false}, {66, true}, {66, false},
            {66, true},  {66, false},  {50, true},  {62, true},  {62, false}, {50, false},
        };
        for (const auto& [code, down] : steps) backend->key(code, down);
        backend->flush();
        ASSERT_TRUE(test::runUntil([&] { return arrived.size() >= 12; }));
    }
    const std::vector<InputEvent> expected{
        InputEvent(InputEvent::Text{"a"}), InputEvent(InputEvent::Text{"é"}),
        key(59, true), key(8, true), key(8, false), key(59, false),
        key(123, true), key(123, false),
        key(56, true), key(60, true), key(60, false), key(56, false),
    };
    EXPECT_EQ(typed, expected);
    EXPECT_EQ(arrived, expected);

    // The host's side types what arrived into its window.
    test::InputRecorder recorder(60, 80, 300, 200);
    recorder.takeFocus();
    HostInput input(recorder.window(), getpid(), backend, test::InputRecorder::focus, [] { return 1000.0; });
    input.handle({arrived[0], arrived[1]});
    // A character the host's keymap lacks is typed once its spare key has been rebound, from a
    // timer: the event loop runs while the test waits.
    ASSERT_TRUE(test::runUntil([&] {
        const auto seen = recorder.events();
        return std::count_if(seen.begin(), seen.end(), [](const auto& e) { return e.type == test::InputRecorder::Event::keyUp; }) >= 2;
    }));
    EXPECT_EQ(recorder.text(), "aé");
    input.releaseAll();
    viewer->close("test over");
}

}  // namespace
}  // namespace duvo
