// What opening and closing leaves behind: 500 window sessions (a host session capturing a
// window into its transport, to the viewer's first decoded frame) and then 500 audio links
// (the host's and the viewer's ends, connected), each closed before the next opens, with the
// offer, answer and candidates crossing in this process on loopback. Prints the process's
// threads, open descriptors and resident memory every 100 and after each kind; all three
// should stay flat. Run it under scripts/test-env (an X server, a sound server, loopback only):
//   scripts/test-env build/bench/TeardownBench [count]

#include "App/Host/HostAudioLink.h"
#include "App/Session/HostSession.h"
#include "App/Viewer/ViewerAudioLink.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Support/EventLog.h"

#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QSettings>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

// Xlib's macros come after every Qt header.
#include "DuvoPlatform/tests/FixtureWindow.h"

namespace {

using namespace duvo;
using namespace duvo::bench;

std::size_t entries(const char* folder) {
    auto listing = std::filesystem::directory_iterator(folder);
    return std::size_t(std::distance(std::filesystem::begin(listing), std::filesystem::end(listing)));
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

void report(const char* what, int done) {
    // Whatever the last close handed to the event loop is done before counting.
    spinUntil([] { return false; }, 0.3);
    std::printf("%-13s %4d   threads %4zu   descriptors %4zu   RSS %7.1f MB\n", what, done, entries("/proc/self/task"),
                entries("/proc/self/fd"), residentMegabytes());
    std::fflush(stdout);
}

// Opens one window session to its first frame on the viewer, then stops it and closes the
// viewer's transport, as a viewer closing its window does.
bool openAndCloseSession(const fixtures::FixtureWindow& window) {
    const WindowInfo info{window.id(), "Duvo Bench", "org.example.bench", "Duvo fixture", 640, 360};
    auto viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
    auto session = HostSession::make(Uuid::random(), info, LinkBudget::unmeasured);
    std::atomic<bool> framed{false};
    viewer->onFrame = [&framed](const YuvFrame&) { framed = true; };
    std::weak_ptr<MediaTransport> toViewer = viewer;
    std::weak_ptr<HostSession> toHost = session;
    session->send = [toViewer, toHost](const Signal& message) {
        auto answering = toViewer.lock();
        if (!answering) return;
        if (auto candidate = message.as<Signal::Candidate>()) answering->add(candidate->sdp, candidate->mid, candidate->line);
        if (auto offer = message.as<Signal::Offer>()) {
            // As the viewer does: its answer comes back through the signalling link, later.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [toViewer, toHost, sdp = offer->sdp] {
                auto later = toViewer.lock();
                auto host = toHost.lock();
                if (later && host) host->accept(later->answer(sdp));
            }, Qt::QueuedConnection);
        }
    };
    viewer->onCandidate = [toHost](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto host = toHost.lock()) host->transport->add(sdp, mid, line);
    };
    session->start(window.id());
    const bool arrived = spinUntil([&] { return framed.load(); }, 10);
    session->stop("closed by the viewer");
    viewer->close();
    return arrived;
}

// Opens one audio link until both ends are connected, then closes both.
bool openAndCloseAudioLink() {
    const Uuid id = Uuid::random();
    auto viewer = ViewerAudioLink::make(id);
    std::shared_ptr<HostAudioLink> host;
    bool connected = false;
    host = HostAudioLink::make(id, [&](const Signal& message) {
        if (auto candidate = message.as<Signal::Candidate>()) viewer->add(candidate->sdp, candidate->mid, candidate->line);
        if (auto offer = message.as<Signal::Offer>()) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&, sdp = offer->sdp] {
                viewer->answer(sdp, [&](std::optional<std::string> answer, const std::string&) {
                    if (host && answer) host->accept(*answer);
                });
            }, Qt::QueuedConnection);
        }
    });
    viewer->onCandidate = [&](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (host) host->add(sdp, mid, line);
    };
    host->transport()->onConnected = [&] { connected = true; };
    host->start();
    const bool up = spinUntil([&] { return connected; }, 10);
    host->close();
    viewer->close();
    host.reset();
    return up;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("DuvoBench");
    // The window has no sound of its own; looking for it is not what is measured.
    QSettings().setValue("DuvoAudio", false);
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    fixtures::FixtureWindow window(640, 360);
    window.fill(0x405060);

    // The first of each loads GStreamer's plugins and makes its streaming threads: not counted.
    if (!openAndCloseSession(window) || !openAndCloseAudioLink()) {
        std::fprintf(stderr, "the first session or audio link did not connect\n");
        return 1;
    }
    report("start", 0);
    int failed = 0;
    for (int done = 1; done <= count; ++done) {
        if (!openAndCloseSession(window)) failed += 1;
        if (done % 100 == 0 || done == count) report("sessions", done);
    }
    for (int done = 1; done <= count; ++done) {
        if (!openAndCloseAudioLink()) failed += 1;
        if (done % 100 == 0 || done == count) report("audio links", done);
    }
    std::printf("%d of %d did not connect\n", failed, 2 * count);
    QSettings().remove("DuvoAudio");
    EventLog::flush();
    return failed == 0 ? 0 : 1;
}
