// How late the main thread's event loop runs while another program makes Duvo wait: a 1 ms
// timer's lateness (how much later than 1 ms after its last turn it fired), p50, p99 and max,
// through each of these, one after another in one process:
//
//   idle                   nothing but the timer
//   streaming              a window's transports made, offered, answered and accepted without
//                          waiting, then 720p frames pushed 30 times a second for 5 s with
//                          each side's statistics asked once a second, as the host does
//   opening transports     eight windows' transports made one after another, 0.3 s apart,
//                          each pair offered, answered and accepted without waiting, then
//                          closed once all are connected
//   opening windows        four windows opened one after another as the viewer opens them
//                          (a host transport offered, the viewer's window session made,
//                          started and answering), each connected and sent 720p frames at
//                          30 fps from a thread of the host's, as its capture sends them,
//                          then all four streaming for 5 s with the viewer's once-a-second
//                          statistics pass running in each
//   clipboard, Qt          another program owns the clipboard and answers each format after
//                          2 s; read through Qt's clipboard on the main thread (the old way)
//   clipboard              the same owner read as the host's relay and the viewer's window do
//   sound server silent    for 6 s the sound server accepts and never answers: the microphone's
//                          reading asked on the main thread every 0.3 s (the old way, now with
//                          its 2 s bound), then a host controller's state watch with the real
//                          readings and a viewer audio link's player started meanwhile
//   keychain silent        the application's start (AppModel::start) while the keychain's
//                          service owns its name and never answers, until the model is started
//
// Run it inside scripts/test-env (X server, session bus, sound server, loopback):
//   scripts/test-env build/bench/MainThreadBench
// With DUVO_STALL_STACKS=1 (or =<milliseconds>) each turn over 30 ms (or those) is reported on stderr with the main thread's
// stacks sampled while it lasted; DUVO_BENCH_ONLY=<part of a case's name> runs that case alone.

// GLib's headers name a field `signals`, which Qt defines as a macro: GLib comes first.
#include <gio/gio.h>

#include "TransportPair.h"
#include "BenchSupport.h"
#include "support/StallStacks.h"

#include "App/Host/HostController.h"
#include "App/Shell/AppModel.h"
#include "App/Shell/Pasteboard.h"
#include "App/Shell/SceneBackend.h"
#include "App/Viewer/Flight/Duvoport.h"
#include "App/Viewer/Flight/DuvoportRenderer.h"
#include "App/Viewer/ViewerWindow.h"
#include "App/Viewer/ViewerAudioLink.h"
#include "App/Viewer/detail/WindowSession.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/tests/PrivateBus.h"
#include "DuvoPlatform/tests/TestPicture.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QProcess>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace duvo;

// Lateness of a 1 ms timer, in milliseconds, while it runs.
class Lateness {
public:
    Lateness() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = bench::seconds();
            late_.push_back(std::max(0.0, (now - last_) * 1000 - 1));
            last_ = now;
        });
    }
    // The turns at either end count too: work done right after `begin` or just before
    // `report` holds the loop as much as any other.
    void begin() {
        late_.clear();
        last_ = bench::seconds();
        timer_.start(1);
    }
    void report(const char* what) {
        timer_.stop();
        late_.push_back(std::max(0.0, (bench::seconds() - last_) * 1000 - 1));
        double max = 0;
        for (const double value : late_) max = std::max(max, value);
        std::printf("| %-52s | %6zu | %8.2f | %8.2f | %8.1f |\n", what, late_.size(), bench::percentile(late_, 0.5),
                    bench::percentile(late_, 0.99), max);
        std::fflush(stdout);
    }

private:
    QTimer timer_;
    std::vector<double> late_;
    double last_ = 0;
};

void spinFor(double seconds) { bench::spinUntil([] { return false; }, seconds); }

// A helper program of the tests that prints "ready" once it holds what it stands in for.
class Helper {
public:
    Helper(const QString& program, const QStringList& arguments, const QString& bus = {}) {
        if (!bus.isEmpty()) {
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert("DBUS_SESSION_BUS_ADDRESS", bus);
            process_.setProcessEnvironment(environment);
        }
        process_.start(QString::fromUtf8(DUVO_HELPERS) + "/" + program, arguments);
        ready_ = bench::spinUntil([&] { return process_.readAllStandardOutput().contains("ready"); }, 10);
    }
    ~Helper() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

// A socket that takes connections and never answers, named to libpulse as the server.
class SilentSoundServer {
public:
    explicit SilentSoundServer(const std::filesystem::path& folder) {
        const std::string path = (folder / "silent-native").string();
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 64);
        if (const char* before = std::getenv("PULSE_SERVER")) before_ = before;
        setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
    }
    ~SilentSoundServer() {
        if (before_.empty()) {
            unsetenv("PULSE_SERVER");
        } else {
            setenv("PULSE_SERVER", before_.c_str(), 1);
        }
        ::close(socket_);
    }

private:
    int socket_ = -1;
    std::string before_;
};

// Ends what a case opened as the program ends it, inside the measured time: the viewer ends
// all its windows in one turn (its link to the host ended); the host stops each session from a
// zero timer of its own, which Qt runs in one pass. In the program these are two processes,
// so the host's pass comes in a later turn here rather than in the viewer's. Each end drops
// what it held, so the teardown counts too.
void endAsTheProgramDoes(std::vector<std::function<void()>> viewerEnds, std::vector<std::function<void()>> hostEnds) {
    for (auto& end : viewerEnds) end();
    viewerEnds.clear();
    spinFor(0.1);
    for (auto& end : hostEnds) QTimer::singleShot(0, [end = std::move(end)] { end(); });
    hostEnds.clear();
    spinFor(0.5);
}

void streaming(Lateness& lateness) {
    const int width = 1280, height = 720;
    std::vector<VideoFrame> pictures;
    for (int index = 0; index < 30; ++index) pictures.push_back(testing::movingPicture(width, height, index));
    lateness.begin();
    auto host = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, false, true);
    auto viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
    bool connected = false;
    viewer->onConnected = [&] { connected = true; };
    bench::join(host, viewer);
    bench::spinUntil([&] { return connected; }, 10);
    QTimer frames;
    int pushed = 0;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        host->push(pictures[std::size_t(pushed % 30)], bench::seconds(), false);
        ++pushed;
    });
    QTimer statistics;
    int reports = 0;
    QObject::connect(&statistics, &QTimer::timeout, [&] {
        host->statistics([&](MediaStatistics) { ++reports; });
        viewer->statistics([&](MediaStatistics) { ++reports; });
    });
    frames.start(33);
    statistics.start(1000);
    spinFor(5);
    frames.stop();
    statistics.stop();
    if (reports == 0) std::fprintf(stderr, "no statistics report came\n");
    host->close();
    viewer->close();
    lateness.report("streaming: open, answer, 720p at 30 fps, statistics");
}

void openingTransports(Lateness& lateness) {
    std::vector<std::shared_ptr<MediaTransport>> made;
    int connected = 0;
    lateness.begin();
    for (int index = 0; index < 8; ++index) {
        auto host = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, true, true);
        auto viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
        viewer->onConnected = [&] { ++connected; };
        bench::join(host, viewer);
        made.push_back(host);
        made.push_back(viewer);
        spinFor(0.3);
    }
    bench::spinUntil([&] { return connected == 8; }, 10);
    if (connected < 8) std::fprintf(stderr, "only %d of 8 transports connected\n", connected);
    std::vector<std::function<void()>> viewerEnds, hostEnds;
    for (std::size_t index = 0; index < made.size(); ++index) {
        auto& ends = index % 2 == 0 ? hostEnds : viewerEnds;
        ends.push_back([transport = std::exchange(made[index], nullptr)]() mutable {
            transport->close();
            transport.reset();
        });
    }
    made.clear();
    endAsTheProgramDoes(std::move(viewerEnds), std::move(hostEnds));
    lateness.report("opening 8 windows' transports");
}

// Four windows opened and streaming through the viewer's own window sessions: each opening
// builds a transport on either side, and once pictures arrive each session's statistics pass
// runs once a second.
void openingWindows(Lateness& lateness) {
    const int width = 1280, height = 720;
    std::vector<VideoFrame> pictures;
    for (int index = 0; index < 30; ++index) pictures.push_back(testing::movingPicture(width, height, index));
    struct Opened {
        std::shared_ptr<MediaTransport> host;
        std::shared_ptr<WindowSession> window;
    };
    std::vector<std::shared_ptr<Opened>> opened;
    // The host's pictures come from a thread of their own, as a capture's do in the program: the
    // host's encoders open and take frames there, and the main thread measured is the viewer's.
    std::mutex capturing;
    std::condition_variable captureEnds;
    std::vector<std::shared_ptr<MediaTransport>> capturedFor;
    bool capturingDone = false;
    lateness.begin();
    // Ends the moment it is told to: a join waiting out the thread's sleep would be counted as
    // a turn of the main thread's.
    std::thread capture([&] {
        auto next = std::chrono::steady_clock::now();
        for (std::size_t pushed = 0;; ++pushed) {
            std::vector<std::shared_ptr<MediaTransport>> hosts;
            {
                std::lock_guard guard(capturing);
                if (capturingDone) return;
                hosts = capturedFor;
            }
            for (const auto& host : hosts) host->push(pictures[pushed % 30], bench::seconds(), false);
            next += std::chrono::milliseconds(33);
            std::unique_lock guard(capturing);
            if (captureEnds.wait_until(guard, next, [&] { return capturingDone; })) return;
        }
    });
    for (int index = 0; index < 4; ++index) {
        auto one = std::make_shared<Opened>();
        opened.push_back(one);
        std::weak_ptr<Opened> weak = one;
        const Uuid id = Uuid::random();
        ViewerController::Opening opening;
        opening.id = id;
        opening.window = WindowInfo(std::uint32_t(10 + index), "Notes", "com.example.notes", "Bench", width / 2, height / 2);
        opening.host = "Bench";
        opening.clock = std::make_shared<ClockBox>();
        opening.send = [weak](const Signal& message) {
            auto live = weak.lock();
            if (!live) return;
            if (const auto* answer = message.as<Signal::Answer>()) live->host->accept(answer->sdp, [](const std::string&) {});
            if (const auto* candidate = message.as<Signal::Candidate>())
                live->host->add(candidate->sdp, candidate->mid, candidate->line);
        };
        one->host = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, false, true);
        one->window = WindowSession::make(opening);
        one->host->onCandidate = [weak, id](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
            if (auto live = weak.lock()) live->window->add(Signal::Candidate{id, sdp, mid, line});
        };
        one->window->start();
        {
            std::lock_guard guard(capturing);
            capturedFor.push_back(one->host);
        }
        one->host->offer([weak](std::optional<std::string> offer, const std::string&) {
            auto live = weak.lock();
            if (live && offer) live->window->answer(*offer);
        });
        spinFor(1.5);
    }
    spinFor(5);
    {
        std::lock_guard guard(capturing);
        capturingDone = true;
    }
    captureEnds.notify_all();
    capture.join();
    capturedFor.clear();
    int pictured = 0;
    for (const auto& one : opened) pictured += one->window->pictured() ? 1 : 0;
    if (pictured < 4) std::fprintf(stderr, "only %d of 4 windows showed a picture\n", pictured);
    std::vector<std::function<void()>> viewerEnds, hostEnds;
    for (const auto& one : opened) {
        viewerEnds.push_back([window = std::exchange(one->window, nullptr)]() mutable {
            window->stop("bench over");
            window.reset();
        });
        hostEnds.push_back([host = std::exchange(one->host, nullptr)]() mutable {
            host->close();
            host.reset();
        });
    }
    opened.clear();
    endAsTheProgramDoes(std::move(viewerEnds), std::move(hostEnds));
    lateness.report("opening 4 windows, then their statistics passes");
}

}  // namespace

int main(int argc, char** argv) {
    const auto home = std::filesystem::temp_directory_path() / ("duvo-bench-home-" + Uuid::random().text());
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName("DuvoBench");
    QCoreApplication::setApplicationName("MainThreadBench");
    Lateness lateness;
    std::unique_ptr<bench::StallStacks> stalls;
    QTimer heartbeat;
    if (std::getenv("DUVO_STALL_STACKS")) {
        const int threshold = std::atoi(std::getenv("DUVO_STALL_STACKS"));
        stalls = std::make_unique<bench::StallStacks>(std::chrono::milliseconds(threshold > 1 ? threshold : 30));
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { stalls->beat(); });
        heartbeat.start(1);
    }
    // Names the case about to run for the stall report; false when DUVO_BENCH_ONLY names
    // another case, so one case can be run alone.
    const char* only = std::getenv("DUVO_BENCH_ONLY");
    auto label = [&](const char* what) {
        if (stalls) stalls->label(what);
        return !only || std::string(what).find(only) != std::string::npos;
    };

    std::printf("| %-52s | %6s | %8s | %8s | %8s |\n", "while", "turns", "p50 ms", "p99 ms", "max ms");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(8, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(10, '-').c_str());

    if (label("idle")) {
        lateness.begin();
        spinFor(3);
        lateness.report("idle");
    }

    // As the program starts: the scene's backend chosen for this machine before the first
    // window, the flight effect, the windows' chrome and the media libraries prepared.
    label("prepare");
    SceneBackend::choose();
    DuvoportRenderer::prepare();
    ViewerWindow::prepare();
    Duvoport::compositing();
    MediaTransport::prepare();
    spinFor(2);
    if (label("streaming")) streaming(lateness);
    if (label("opening transports")) openingTransports(lateness);
    if (label("opening windows")) openingWindows(lateness);

    if (label("clipboard: Qt")) {
        Helper owner("slow_clipboard_owner", {"copied in a slow application", "2000"});
        if (!owner.ready()) std::fprintf(stderr, "the slow clipboard owner did not start\n");
        lateness.begin();
        spinFor(0.2);
        if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) {
            for (const auto& format : data->formats()) data->data(format);
        }
        spinFor(0.2);
        lateness.report("clipboard, slow owner: Qt's read on the main thread");
    }
    if (label("clipboard: Pasteboard::read")) {
        Helper owner("slow_clipboard_owner", {"copied in a slow application", "2000"});
        lateness.begin();
        bool answered = false;
        Pasteboard::read([&](Pasteboard::Contents) { answered = true; });
        bench::spinUntil([&] { return answered; }, 30);
        lateness.report("clipboard, slow owner: Pasteboard::read");
    }

    if (label("sound server silent: the old way")) {
        SilentSoundServer silent(home);
        lateness.begin();
        QTimer reading;
        QObject::connect(&reading, &QTimer::timeout, [] { AudioDevices::isInUse(AudioDevices::microphoneUID); });
        reading.start(300);
        spinFor(6);
        reading.stop();
        lateness.report("sound server silent 6 s: reading on the main thread");
    }
    if (label("sound server silent: state watch")) {
        // Silent from the start: a connection made before would go on being answered.
        const auto identity = TLSIdentity::load(FileStore(home / "identity"));
        SilentSoundServer silent(home);
        lateness.begin();
        auto store = std::make_shared<FileStore>(home / "store");
        HostController::Options options;
        options.port = 0;
        auto host = HostController::make(identity, store, "Bench", options);
        host->watchState();
        auto audio = ViewerAudioLink::make(Uuid::random());
        audio->startPlayer();
        spinFor(6);
        lateness.report("sound server silent 6 s: state watch, player start");
        audio->close();
        host->shutdown();
    }

    if (label("keychain silent")) {
        test::PrivateBus bus;
        Helper keychain("silent_bus_owner", {"org.freedesktop.secrets"}, bus.address());
        if (!keychain.ready()) std::fprintf(stderr, "the silent keychain did not start\n");
        // GLib's session bus (the keychain's) is first opened by the start below.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8().constData(), 1);
        AppModel model({});
        bool started = false;
        lateness.begin();
        model.start([&] { started = true; });
        bench::spinUntil([&] { return started; }, 30);
        lateness.report("keychain silent at start-up: AppModel::start");
        model.shutdown();
        // GLib ends a process whose session bus goes away by raising SIGTERM in it, as a
        // desktop session's end should end its programs; this bus is only the case's own and
        // goes first.
        if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(session, FALSE);
            g_object_unref(session);
        }
    }
    std::filesystem::remove_all(home);
    return 0;
}
