// The fixture application of Duvo's self-checks, run on the host: its window carries the
// machine-readable marks the viewer reads back (the draw time and the input counters as barcode
// rows, a band of fine detail, colour patches), counts the input that reaches it, scrolls, beeps
// once a second and offers the "Fixture" menu the menu and clipboard checks drive.
//
//   duvo-fixture [--print-layout] [--no-beeps]
//
// --print-layout prints, once the window shows, the layout JSON the viewer's "DuvoInputLayout"
// setting takes. Each beep's host time goes to Library/Logs/Duvo/fixture-beeps.csv.

#include "Fixture/Beeper.h"
#include "Fixture/FixtureWindow.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    // The host reads the menu bar through the accessibility bus.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    // The host's wheel clicks arrive as core button 4 and 5 events, which Qt reads as the wheel
    // only without XInput 2.
    qputenv("QT_XCB_NO_XI2", "1");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("duvo-fixture");
    QGuiApplication::setDesktopFileName("com.fenwarik.duvo.fixture");
    bool printLayout = false;
    bool beeps = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--print-layout") == 0) printLayout = true;
        if (std::strcmp(argv[i], "--no-beeps") == 0) beeps = false;
    }

    duvo::fixture::FixtureWindow window;
    window.show();
    if (printLayout) {
        QTimer::singleShot(0, &window, [&window] {
            std::printf("%s\n", duvo::fixture::layoutJson(window.layout()).c_str());
            std::fflush(stdout);
        });
    }
    std::unique_ptr<duvo::fixture::Beeper> beeper;
    if (beeps) {
        const QString logs = QDir::homePath() + "/Library/Logs/Duvo";
        QDir().mkpath(logs);
        beeper = std::make_unique<duvo::fixture::Beeper>((logs + "/fixture-beeps.csv").toStdString());
    }
    return app.exec();
}
