// The Duvo application: one per user, in the tray (or with its picker window where there is
// no tray), sharing this computer's windows and opening other computers' windows.

#include "App/Shell/AppDelegate.h"
#include "App/Shell/AppInstance.h"
#include "App/Shell/AppModel.h"
#include "App/Shell/CommandLine.h"
#include "App/Shell/MicProbe.h"
#include "App/Shell/SceneBackend.h"
#include "App/Shell/UIRender.h"
#include "App/Viewer/Flight/Duvoport.h"
#include "App/Viewer/Flight/DuvoportRenderer.h"
#include "App/Viewer/SelfChecks/DuvoportCheck.h"
#include "App/Viewer/SelfChecks/SelfChecks.h"
#include "App/Viewer/ViewerWindow.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace duvo;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto given = [&](const char* option) { return std::find(arguments.begin(), arguments.end(), option) != arguments.end(); };
    // Answered anywhere, a display or none.
    if (given("--help")) {
        std::fputs(CommandLine::help().c_str(), stdout);
        return 0;
    }
    if (given("--version")) {
        std::puts(CommandLine::version().c_str());
        return 0;
    }
    const auto display = CommandLine::probed();
    if (const auto problem = CommandLine::displayProblem(display)) {
        std::fprintf(stderr, "duvo: %s\n", problem->c_str());
        return CommandLine::noDisplayStatus;
    }
    // Duvo's own windows are X11 windows, in a Wayland session too (through Xwayland).
    if (display.platform.empty() && CommandLine::waylandSession(display)) qputenv("QT_QPA_PLATFORM", "xcb");

    // The flight effect compiles its OpenGL programs once, for every window's context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName("Duvo");
    QCoreApplication::setApplicationName("Duvo");
    QGuiApplication::setQuitOnLastWindowClosed(false);
    SelfChecks::install();
    if (CommandLine::waylandSession(display)) EventLog::write("app", CommandLine::waylandWarning);

    if (const auto device = AppModel::value("--mic-probe", arguments)) {
        const int status = MicProbe::run(*device);
        EventLog::flush();
        return status;
    }

    // The views drawn into pictures, and nothing of the start-up after. A picture that could
    // not be written fails the run and is named, so a script never takes a short set for whole.
    if (const auto folder = AppModel::value("--render-ui", arguments)) {
        const QString path = QDir::current().absoluteFilePath(QString::fromStdString(*folder));
        const QStringList missing = UIRender::run(QUrl::fromLocalFile(path));
        for (const auto& file : missing) std::fprintf(stderr, "duvo: not written: %s\n", qPrintable(file));
        return missing.isEmpty() ? 0 : 1;
    }

    QStringList urls;
    for (const auto& argument : arguments) {
        if (argument.starts_with("duvo-app:")) urls << QString::fromStdString(argument);
    }
    AppInstance instance;
    // A Duvo that has just died keeps its name on the bus until the bus has seen it go, which
    // on a busy machine is after the watchdog has started it again: one that neither answers
    // nor keeps its name has gone, and this one takes its place.
    for (int tries = 1; !instance.claim(); ++tries) {
        // Started again by the person (no URLs): the running Duvo shows its window, which on a
        // desktop without a tray is the only way back to it.
        const bool answered = urls.isEmpty() ? AppInstance::activate() : AppInstance::handOver(urls);
        if (answered || tries == 3) {
            if (urls.isEmpty()) {
                EventLog::write("app", answered ? "the running Duvo was brought to the front"
                                                : "the running Duvo did not answer");
            } else {
                EventLog::write("app", answered ? "handed " + std::to_string(urls.size()) + " URLs to the running Duvo"
                                                : std::string("the running Duvo did not take the URLs"));
            }
            EventLog::flush();
            return answered ? 0 : 1;
        }
        QThread::msleep(500);
    }

    // This is the running Duvo: a Mac that shares is heard of as early as it can be.
    AppModel::listenEarly();

    // Its media libraries and its certificate are made from now, on a thread of their own,
    // while the rest starts, so that the first window opened (at once, for a viewer
    // reconnecting to a host it knows) does not wait for them.
    MediaTransport::prepare();

    // The stage displays' X connection opens on a thread of its own from now, and not first
    // from a timer of the event loop, where an X server that stopped answering would hold the
    // main thread for good. It also removes what ended runs left behind.
    StageDisplay::openConnection();

    // Before the first window and the flight effect, which needs OpenGL.
    SceneBackend::choose();
    DuvoportRenderer::prepare();
    ViewerWindow::prepare();
    Duvoport::compositing();
    if (std::find(arguments.begin(), arguments.end(), "--duvoport-check") != arguments.end()) DuvoportCheck::begin();

    AppDelegate delegate(arguments);
    instance.onOpen = [&delegate](const QStringList& opened) { delegate.open(opened); };
    instance.onQuitNotice = [&delegate](const std::string& sender) { delegate.dockQuit(sender); };
    instance.onActivate = [&delegate] { delegate.activate(); };
    delegate.open(urls);
    delegate.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    MediaTransport::finishPreparing();
    // Last: every line of the run reaches the file before the process ends.
    EventLog::flush();
    return status;
}
