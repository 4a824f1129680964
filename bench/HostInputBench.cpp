// The viewer's input through HostInput and XTest into a window of our own: 10,000 key events
// (a key going down and up in turn), each timed from being handed to `HostInput` until XTest
// has flushed it (the server has taken it), and until the window's XInput 2 event arrived.
// Then a menu bar of 200 items read through AT-SPI from a Qt and from a GTK 3 application, 20
// times each, and a press timed until the application reports the item run. Prints p50, p95 and p99. Run it
// under scripts/test-env (an X server and a session bus).

#include "App/Input/HostInput.h"
#include "App/Input/HostMenus.h"
#include "App/tests/InputRecorder.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace duvo;
using namespace duvo::bench;

constexpr int keyEvents = 10'000;
constexpr int menuReads = 20;
constexpr int menuPresses = 20;

void report(const char* what, const std::vector<double>& milliseconds) {
    std::printf("%s: p50 %.3f ms, p95 %.3f ms, p99 %.3f ms (%zu)\n", what, percentile(milliseconds, 0.5),
                percentile(milliseconds, 0.95), percentile(milliseconds, 0.99), milliseconds.size());
}

void inputLatency() {
    test::InputRecorder recorder(60, 80, 400, 300);
    recorder.takeFocus();
    auto backend = InputBackend::x();
    if (!backend) {
        std::printf("no X display with XTest\n");
        return;
    }
    HostInput input(recorder.window(), getpid(), backend, test::InputRecorder::focus, monotonicSeconds);
    std::vector<double> flushed, arrived;
    for (int i = 0; i < keyEvents; ++i) {
        const std::size_t before = recorder.events().size();
        const double start = seconds();
        input.handle({InputEvent::Key{0x00, i % 2 == 0}});
        flushed.push_back((seconds() - start) * 1000);
        recorder.waitFor([before](const auto& events) { return events.size() > before; });
        arrived.push_back((seconds() - start) * 1000);
        if (recorder.events().size() > 1000) recorder.clear();
    }
    input.releaseAll();
    report("key handed to HostInput → XTest flushed", flushed);
    report("key handed to HostInput → the window's XI2 event", arrived);
}

void menuTimes(const char* toolkit, const char* program) {
    auto* bus = QDBusConnection::sessionBus().interface();
    std::optional<QProcess> launcher;
    if (!bus->isServiceRegistered("org.a11y.Bus").value()) {
        launcher.emplace();
        launcher->start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
        spinUntil([] {
            QDBusInterface a11y("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus");
            QDBusReply<QString> address = a11y.call("GetAddress");
            return address.isValid() && !address.value().isEmpty();
        }, 10);
    }
    QProcess app;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("NO_AT_BRIDGE");
    app.setProcessEnvironment(environment);
    app.start(program, {"big", "200"});
    spinUntil([&app] { return app.canReadLine(); }, 10);
    app.readLine();
    const auto pid = std::int32_t(app.processId());

    std::vector<double> reads;
    std::size_t items = 0;
    for (int i = 0; i < menuReads + 1; ++i) {
        std::optional<HostMenus::Read> read;
        HostMenus::read(pid, [&read](HostMenus::Read r) { read = std::move(r); });
        spinUntil([&read] { return read.has_value(); }, 30);
        if (!read || read->menus.empty()) {
            --i;  // the application is not on the bus yet
            if (reads.empty() && i < -50) break;
            continue;
        }
        items = read->menus[0].children ? read->menus[0].children->size() : 0;
        if (i > 0) reads.push_back(read->seconds * 1000);  // the first read warms the connection
    }
    std::printf("%s menu of %zu items:\n", toolkit, items);
    report("  full read", reads);

    std::vector<double> presses;
    for (int i = 0; i < menuPresses; ++i) {
        const double start = seconds();
        bool done = false;
        HostMenus::press(pid, {0, i}, "Item " + std::to_string(i), [&done](HostMenus::Pressed) { done = true; });
        spinUntil([&app] { return app.canReadLine(); }, 10);
        presses.push_back((seconds() - start) * 1000);
        app.readLine();
        spinUntil([&done] { return done; }, 10);
    }
    report("  press → the app ran the item", presses);
    app.kill();
    app.waitForFinished();
    if (launcher) {
        launcher->terminate();
        launcher->waitForFinished();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    inputLatency();
    menuTimes("Qt", DUVO_MENU_FIXTURE);
    menuTimes("GTK", DUVO_GTK_MENU_FIXTURE);
    return 0;
}
