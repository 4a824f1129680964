// The whole video path of one shared window on one machine, timed from the moment a picture
// is drawn: a window on the X server draws a test picture 60 times a second (see TestScene),
// each with a stamp (sequence, draw time, check) put in the same X request as the picture;
// the capture reads the window, the host transport encodes and sends it over WebRTC on
// loopback, the viewer transport decodes it and hands it to a frame sink drawn by the
// viewer's video item in a Qt Quick window. The stamp read back from each decoded frame gives
// drawn-to-decoded latency, and the window's buffer swap after that frame was synchronised
// into its scene drawn-to-presented; stamps read at the capture and at the encoder's output
// split it into stages.
//
// Prints latency (p50, p95, p99) overall and per stage, pictures drawn and delivered per
// second, drops and where they happened, bytes per frame, the CPU of the path's threads by
// name and of each end apart (see ThreadEnd below), of the drawing and of Xvfb, luma PSNR of
// decoded frames against the captured ones on a sample, and the share of stamps that came
// through intact.
//
// Run it inside scripts/test-env (an X server and loopback only), pinned with taskset:
//   taskset -c 0,1 scripts/test-env build/bench/MediaPathBench --content motion --size 720
// Options: --content motion|scroll|still|flat|idle, --size 720|1080, --seconds N (measured, after
// 2 s of warm-up), --drawer-cpu N (draw the pictures on that core, outside the measured ones,
// so the fixture's own rendering does not compete with the path; Xvfb still does),
// --window no (decoded frames go nowhere: no presentation figures, and no software
// rendering on the measured cores), --scene machine|opengl|software (how the viewer window
// draws: as the application chooses for this machine, the default, or the one named).

#include "TransportPair.h"
#include "bench/PictureStamp.h"
#include "bench/TestScene.h"

#include "App/Shell/SceneBackend.h"
#include "App/Viewer/VideoLayerView.h"
#include "DuvoPlatform/Capture/WindowCapture.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Video/EncoderCounters.h"
#include "DuvoPlatform/Video/FrameConverter.h"
#include "DuvoPlatform/Video/FrameSink.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <pthread.h>
#include <optional>
#include <sched.h>
#include <sys/types.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

// Xlib's macros come after every Qt header.
#include "DuvoPlatform/tests/FixtureWindow.h"

// Which end of the path made each thread, so that the CPU of the host's end (capture, encoder,
// its transport's threads) and of the viewer's (its transport's threads, decoder, window) are
// told apart although one process holds both. The bench takes over pthread_create: a new
// thread belongs to the end of the thread that made it, and the main thread says which end it
// works for while it makes or drives one (ForEnd). The main thread itself serves both ends at
// once here (each program has its own), so it is counted apart, with the threads made for
// neither (Qt's own). A GStreamer thread pool may hand a thread that one end made to a task
// of the other; in a steady stream each task keeps its thread.
namespace ends {

enum class End { shared, host, viewer };
thread_local End workingFor = End::shared;
std::mutex lock;
std::map<pid_t, End> byThread;  // by the kernel's thread id

struct ForEnd {
    explicit ForEnd(End end) : saved(workingFor) { workingFor = end; }
    ~ForEnd() { workingFor = saved; }
    ForEnd(const ForEnd&) = delete;
    ForEnd& operator=(const ForEnd&) = delete;
    End saved;
};

struct Launch {
    void* (*start)(void*);
    void* argument;
    End end;
};

void* launched(void* raw) {
    const Launch launch = *static_cast<Launch*>(raw);
    delete static_cast<Launch*>(raw);
    workingFor = launch.end;
    {
        std::lock_guard guard(lock);
        byThread[::gettid()] = launch.end;
    }
    return launch.start(launch.argument);
}

End of(pid_t thread) {
    std::lock_guard guard(lock);
    auto found = byThread.find(thread);
    return found == byThread.end() ? End::shared : found->second;
}

}  // namespace ends

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = [] {
        Create found = nullptr;
        void* symbol = ::dlsym(RTLD_NEXT, "pthread_create");
        static_assert(sizeof found == sizeof symbol);
        std::memcpy(&found, &symbol, sizeof found);
        return found;
    }();
    auto* launch = new ends::Launch{start, argument, ends::workingFor};
    const int result = real(thread, attributes, ends::launched, launch);
    if (result != 0) delete launch;
    return result;
}

namespace {

using namespace duvo;
using duvo::bench::PictureStamp;
using duvo::bench::TestScene;
using Clock = std::chrono::steady_clock;

constexpr int rate = 60;

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

double processCpu() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// utime + stime of a /proc stat file, in seconds, with the name in its parentheses.
std::optional<std::pair<std::string, double>> readStat(const std::string& path) {
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int index = 3; rest >> field; ++index) {
        if (index == 14) user = std::stod(field);
        if (index == 15) {
            system = std::stod(field);
            break;
        }
    }
    return std::make_pair(text.substr(open + 1, close - open - 1), (user + system) / double(sysconf(_SC_CLK_TCK)));
}

struct ThreadCpu {
    std::string name;
    double seconds = 0;
};

// CPU seconds of each thread of this process, by its kernel id.
std::map<pid_t, ThreadCpu> threadsCpu() {
    std::map<pid_t, ThreadCpu> byThread;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            if (auto stat = readStat(std::string("/proc/self/task/") + entry->d_name + "/stat"))
                byThread[pid_t(std::stoi(entry->d_name))] = ThreadCpu{stat->first, stat->second};
        }
        closedir(tasks);
    }
    return byThread;
}

// The X server of this run: the Xvfb in our own network namespace.
std::optional<int> xServerProcess() {
    char own[64] = {};
    if (readlink("/proc/self/ns/net", own, sizeof own - 1) < 0) return std::nullopt;
    std::optional<int> found;
    if (DIR* processes = opendir("/proc")) {
        while (dirent* entry = readdir(processes)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            std::string base = std::string("/proc/") + entry->d_name;
            char namespaceLink[64] = {};
            if (readlink((base + "/ns/net").c_str(), namespaceLink, sizeof namespaceLink - 1) < 0) continue;
            if (std::strcmp(namespaceLink, own) != 0) continue;
            auto stat = readStat(base + "/stat");
            if (stat && stat->first == "Xvfb") found = std::stoi(entry->d_name);
        }
        closedir(processes);
    }
    return found;
}

double processCpuOf(int process) {
    auto stat = readStat("/proc/" + std::to_string(process) + "/stat");
    return stat ? stat->second : 0;
}

// Luma (BT.601, video range) PSNR of one BGRA picture against another of the same size.
double lumaPsnr(const VideoFrame& reference, const VideoFrame& decoded) {
    if (reference.width != decoded.width || reference.height != decoded.height) return NAN;
    double squares = 0;
    for (int y = 0; y < reference.height; ++y) {
        const std::uint8_t* a = reference.row(y);
        const std::uint8_t* b = decoded.row(y);
        for (int x = 0; x < reference.width; ++x, a += 4, b += 4) {
            int ya = (25 * a[0] + 129 * a[1] + 66 * a[2]) >> 8;
            int yb = (25 * b[0] + 129 * b[1] + 66 * b[2]) >> 8;
            squares += double((ya - yb) * (ya - yb));
        }
    }
    double mean = squares / (double(reference.width) * reference.height);
    return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

// Runs the main thread's events (the transports' work) until the condition holds. The loop
// sleeps between events: a spinning main thread would take a core from the path it measures.
bool spinUntil(const std::function<bool()>& condition, double limit) {
    double end = monotonicSeconds() + limit;
    QTimer wake;
    wake.start(5);
    while (!condition()) {
        if (monotonicSeconds() > end) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the main thread's events for that long, woken by nothing of its own: what the main
// thread spends meanwhile is the two ends' work (and Qt's), not the bench's polling.
void runFor(double limit) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(std::llround(limit * 1000)), &loop, &QEventLoop::quit);
    loop.exec();
}

// Draws the scene into the window through MIT-SHM: picture and stamp in one XShmPutImage,
// waited for with XSync, so the server has the whole picture before anyone can read it.
class Painter {
public:
    Painter(std::uint32_t window, int width, int height) : window_(window), width_(width), height_(height) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) throw std::runtime_error("no X display");
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window_, &attributes);
        image_ = XShmCreateImage(display_, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr, &segment_,
                                 unsigned(width), unsigned(height));
        if (!image_ || image_->bits_per_pixel != 32) throw std::runtime_error("the painter needs 32-bit pixels");
        segment_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        segment_.readOnly = 0;
        XShmAttach(display_, &segment_);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        XSync(display_, 0);
    }

    ~Painter() {
        XShmDetach(display_, &segment_);
        XFreeGC(display_, gc_);
        XSync(display_, 0);
        image_->data = nullptr;
        XDestroyImage(image_);
        shmdt(segment_.shmaddr);
        XCloseDisplay(display_);
    }

    std::uint8_t* pixels() { return reinterpret_cast<std::uint8_t*>(image_->data); }
    int bytesPerRow() const { return image_->bytes_per_line; }

    void put() {
        XShmPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, unsigned(width_), unsigned(height_), 0);
        XSync(display_, 0);
    }

private:
    Display* display_ = nullptr;
    Window window_;
    int width_;
    int height_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    GC gc_{};
};

struct Options {
    TestScene::Content content = TestScene::Content::motion;
    std::string contentName = "motion";
    int width = 1280;
    int height = 720;
    double seconds = 10;
    int drawerCpu = -1;
    bool window = true;
    std::string scene = "machine";
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int index = 1; index + 1 < argc; index += 2) {
        std::string name = argv[index], value = argv[index + 1];
        if (name == "--content") {
            options.contentName = value;
            if (!TestScene::parse(value, options.content)) return std::nullopt;
        } else if (name == "--size") {
            if (value == "720") {
                options.width = 1280, options.height = 720;
            } else if (value == "1080") {
                options.width = 1920, options.height = 1080;
            } else {
                return std::nullopt;
            }
        } else if (name == "--seconds") {
            options.seconds = std::stod(value);
        } else if (name == "--drawer-cpu") {
            options.drawerCpu = std::stoi(value);
        } else if (name == "--scene") {
            if (value != "machine" && value != "opengl" && value != "software") return std::nullopt;
            options.scene = value;
        } else if (name == "--window") {
            if (value != "yes" && value != "no") return std::nullopt;
            options.window = value == "yes";
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) return std::nullopt;
    return options;
}

// What became of one drawn picture, in seconds of the monotonic clock (0: never).
struct Journey {
    double drawn = 0;
    double grabbed = 0;
    double encoded = 0;
    double decoded = 0;
    double layered = 0;    // the frame sink made it its layer's picture
    double synced = 0;     // the viewer window's scene took it in
    double presented = 0;  // the viewer window swapped buffers showing it
    double pushed = 0;    // the capture's callback handed it to the host transport
    double returned = 0;  // that hand-over returned
};

int run(const Options& options) {
    int argc = 1;
    char name[] = "MediaPathBench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    // The viewer window draws as the application would on this machine, or as asked.
    if (options.scene == "machine") {
        SceneBackend::choose();
    } else {
        SceneBackend::apply(options.scene == "software" ? SceneBackend::Choice::software : SceneBackend::Choice::openGL);
    }
    std::printf("viewer scene: %s (renderer %s)\n",
                SceneBackend::current() == SceneBackend::Choice::software ? "software" : "OpenGL",
                SceneBackend::renderer().c_str());

    // The path's own complaints (decode failures, x264 warnings), counted, shown at the end.
    std::mutex logLock;
    std::map<std::string, int> logLines;
    EventLog::setObserver([&](std::string_view category, std::string_view message) {
        std::lock_guard guard(logLock);
        logLines[std::string(category) + ": " + std::string(message.substr(0, 100))] += 1;
    });

    const int width = options.width, height = options.height;
    fixtures::FixtureWindow window(width, height);
    window.fill(0xFFFFFF);

    using ends::End;
    using ends::ForEnd;
    auto host = [] {
        const ForEnd forHost(End::host);
        return MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, false, true);
    }();
    auto viewer = [] {
        const ForEnd forViewer(End::viewer);
        return MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
    }();
    bench::crossCandidates(host, viewer);
    std::atomic<bool> connected{false};
    viewer->onConnected = [&] { connected = true; };

    // The viewer's side: decoded frames go to a frame sink whose layer a video item draws in a
    // window of the picture's size, as in a viewer window.
    std::shared_ptr<FrameSink> sink;
    std::optional<QQuickWindow> viewerWindow;
    VideoLayerView* view = nullptr;
    if (options.window) {
        const ForEnd forViewer(End::viewer);
        sink = FrameSink::make(width);
        viewerWindow.emplace();
        viewerWindow->resize(width, height);
        view = new VideoLayerView(sink, viewerWindow->contentItem());
        view->setSize(QSizeF(width, height));
        viewerWindow->show();
    }

    // Pictures drawn in the measured window are numbered from `firstMeasured` on.
    std::mutex lock;
    std::atomic<bool> measuring{false};
    std::atomic<std::uint32_t> firstMeasured{UINT32_MAX};
    std::atomic<std::uint32_t> endMeasured{UINT32_MAX};
    std::map<std::uint32_t, Journey> journeys;
    std::map<std::int64_t, std::uint32_t> byCaptureMilliseconds;
    std::int64_t decodedFrames = 0, intactStamps = 0, repeats = 0, stale = 0, captured = 0, capturedIntact = 0;
    std::uint32_t newestDecoded = 0;
    bool anyDecoded = false;
    std::vector<double> frameBytes;
    std::vector<double> encodeStage;  // from the encoder stage taking a frame to its output
    // Sampled pictures for PSNR: the picture drawn, then its first and its last decoded frame.
    // Copies into buffers made (and touched) up front: holding the path's own buffers would
    // make its pools allocate afresh, and first touches of new memory cost tens of ms here.
    const std::uint32_t sampleEvery = options.content == TestScene::Content::still ? 1 : 30;
    constexpr std::size_t maximumSamples = 16;
    struct Sample {
        VideoFrame drawn;
        VideoFrame first;
        VideoFrame last;
        bool decoded = false;
    };
    std::vector<Sample> samples(maximumSamples);
    for (auto& sample : samples) {
        sample.drawn = VideoFrame::make(options.width, options.height);
        sample.first = VideoFrame::make(options.width, options.height);
        sample.last = VideoFrame::make(options.width, options.height);
    }
    std::map<std::uint32_t, std::size_t> sampleOf;  // sequence → its entry in `samples`
    auto copyInto = [](const VideoFrame& target, const std::uint8_t* pixels, int bytesPerRow) {
        for (int y = 0; y < target.height; ++y)
            std::memcpy(target.row(y), pixels + std::size_t(y) * std::size_t(bytesPerRow), std::size_t(target.bytesPerRow));
    };
    auto inWindow = [&](std::uint32_t sequence) { return sequence >= firstMeasured.load() && sequence < endMeasured.load(); };
    // Layer number → the picture it shows; the number the render thread last synchronised.
    std::map<std::uint64_t, std::uint32_t> sequenceOfLayer;
    std::uint64_t layersShown = 0;
    std::atomic<std::uint64_t> layerSynchronised{0};
    std::uint64_t layerPresented = 0;
    std::int64_t presentedFrames = 0;

    // The viewer hands out 4:2:0 frames; the stamp is read from their luma, and only the
    // sampled ones are turned into BGRA for the PSNR.
    FrameConverter converter;
    viewer->onFrame = [&](const YuvFrame& picture) {
        double now = monotonicSeconds();
        if (sink) sink->submit(picture);
        auto stamp = PictureStamp::readLuma(picture.planes[0], picture.strides[0], picture.width, picture.height);
        std::lock_guard guard(lock);
        if (!measuring) return;
        decodedFrames += 1;
        if (!stamp) return;
        intactStamps += 1;
        if (!inWindow(stamp->sequence)) return;
        Journey& journey = journeys[stamp->sequence];
        if (journey.decoded != 0) {
            repeats += 1;
        } else if (anyDecoded && stamp->sequence < newestDecoded) {
            stale += 1;
        } else {
            journey.decoded = now;
        }
        if (!anyDecoded || stamp->sequence > newestDecoded) newestDecoded = stamp->sequence;
        anyDecoded = true;
        if (auto sample = sampleOf.find(stamp->sequence); sample != sampleOf.end() && picture.width == options.width &&
                                                         picture.height == options.height) {
            const VideoFrame frame = converter.bgra(picture);
            if (frame.width != options.width) return;
            Sample& kept = samples[sample->second];
            copyInto(kept.decoded ? kept.last : kept.first, frame.pixels.get(), frame.bytesPerRow);
            if (!kept.decoded) copyInto(kept.last, frame.pixels.get(), frame.bytesPerRow);
            kept.decoded = true;
        }
    };

    EncoderCounters::setOnFrame([&](const EncoderCounters::Frame& frame) {
        double now = monotonicSeconds();
        auto captureMilliseconds = std::int64_t(std::llround(now * 1000 - frame.sinceShown));
        std::lock_guard guard(lock);
        if (!measuring) return;
        auto found = byCaptureMilliseconds.find(captureMilliseconds);
        if (found == byCaptureMilliseconds.end()) return;
        if (inWindow(found->second)) {
            Journey& journey = journeys[found->second];
            if (journey.encoded == 0) journey.encoded = now;
            frameBytes.push_back(double(frame.bytes));
            encodeStage.push_back(frame.finished - frame.started);
        }
        byCaptureMilliseconds.erase(byCaptureMilliseconds.begin(), std::next(found));
    });

    if (sink) {
        // The sink numbers its layer's pictures one by one as it shows them.
        sink->onShown = [&](const YuvFrame& picture) {
            double now = monotonicSeconds();
            auto stamp = PictureStamp::readLuma(picture.planes[0], picture.strides[0], picture.width, picture.height);
            std::lock_guard guard(lock);
            layersShown += 1;
            if (!stamp) return;
            sequenceOfLayer[layersShown] = stamp->sequence;
            if (inWindow(stamp->sequence)) {
                Journey& journey = journeys[stamp->sequence];
                if (journey.layered == 0) journey.layered = now;
            }
        };
        // The render thread: the item takes the layer while synchronising, and the swap that
        // follows presents it.
        QObject::connect(&*viewerWindow, &QQuickWindow::afterSynchronizing, &*viewerWindow, [&] {
            double now = monotonicSeconds();
            std::uint64_t number = view->drawnNumber();
            layerSynchronised = number;
            std::lock_guard guard(lock);
            auto found = sequenceOfLayer.find(number);
            if (found == sequenceOfLayer.end() || !inWindow(found->second)) return;
            Journey& journey = journeys[found->second];
            if (journey.synced == 0) journey.synced = now;
        }, Qt::DirectConnection);
        QObject::connect(&*viewerWindow, &QQuickWindow::frameSwapped, &*viewerWindow, [&] {
            double now = monotonicSeconds();
            std::uint64_t number = layerSynchronised.load();
            std::lock_guard guard(lock);
            if (number <= layerPresented) return;
            layerPresented = number;
            auto found = sequenceOfLayer.find(number);
            if (found == sequenceOfLayer.end()) return;
            if (measuring) presentedFrames += 1;
            if (inWindow(found->second)) {
                Journey& journey = journeys[found->second];
                if (journey.presented == 0) journey.presented = now;
            }
            sequenceOfLayer.erase(sequenceOfLayer.begin(), std::next(found));
        }, Qt::DirectConnection);
    }

    auto capture = [] {
        const ForEnd forHost(End::host);
        return WindowCapture::make();
    }();
    capture->onFrame = [&](const VideoFrame& frame, double time, double displayed, bool sharpRefresh) {
        if (!sharpRefresh) {
            auto stamp = PictureStamp::readBgra(frame.pixels.get(), frame.bytesPerRow, frame.width, frame.height);
            std::lock_guard guard(lock);
            if (measuring) {
                captured += 1;
                if (stamp) capturedIntact += 1;
            }
            if (stamp && measuring && inWindow(stamp->sequence)) {
                Journey& journey = journeys[stamp->sequence];
                if (journey.grabbed == 0) journey.grabbed = displayed;
                byCaptureMilliseconds[std::int64_t(time * 1000)] = stamp->sequence;
            }
        }
        double pushing = monotonicSeconds();
        host->push(frame, time, sharpRefresh);
        double returned = monotonicSeconds();
        if (!sharpRefresh) {
            auto stamp = PictureStamp::readBgra(frame.pixels.get(), frame.bytesPerRow, frame.width, frame.height);
            std::lock_guard guard(lock);
            if (stamp && measuring && inWindow(stamp->sequence)) {
                Journey& journey = journeys[stamp->sequence];
                if (journey.pushed == 0) journey.pushed = pushing, journey.returned = returned;
            }
        }
    };

    std::string offer, answer;
    {
        const ForEnd forHost(End::host);
        offer = host->offer();
    }
    {
        const ForEnd forViewer(End::viewer);
        answer = viewer->answer(offer);
    }
    {
        const ForEnd forHost(End::host);
        host->accept(answer);
    }
    if (!spinUntil([&] { return connected.load(); }, 10)) {
        std::fprintf(stderr, "the transports did not connect\n");
        return 1;
    }
    {
        const ForEnd forHost(End::host);
        capture->start(window.id(), rate, false);
    }

    std::atomic<bool> drawing{true};
    std::atomic<std::uint32_t> sequence{0};
    std::thread painter([&] {
        pthread_setname_np(pthread_self(), "painter");
        if (options.drawerCpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(options.drawerCpu, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        Painter paint(window.id(), width, height);
        TestScene scene(options.content, width, height);
        auto next = Clock::now();
        for (std::uint32_t tick = 0; drawing; ++tick) {
            next += std::chrono::microseconds(1'000'000 / rate);
            if (scene.render(paint.pixels(), paint.bytesPerRow(), tick)) {
                double now = monotonicSeconds();
                PictureStamp stamp{sequence.load(), std::uint32_t(std::llround(now * 1e6))};
                stamp.draw(paint.pixels(), paint.bytesPerRow());
                std::optional<std::size_t> sample;
                {
                    std::lock_guard guard(lock);
                    if (inWindow(stamp.sequence)) journeys[stamp.sequence].drawn = now;
                    if (inWindow(stamp.sequence) && stamp.sequence % sampleEvery == 0 && sampleOf.size() < maximumSamples)
                        sample = sampleOf.size();
                }
                if (sample) {
                    copyInto(samples[*sample].drawn, paint.pixels(), paint.bytesPerRow());
                    std::lock_guard guard(lock);
                    sampleOf[stamp.sequence] = *sample;
                }
                paint.put();
                sequence += 1;
            }
            std::this_thread::sleep_until(next);
        }
    });

    runFor(2.0);  // warm-up: encoder and rates settle
    auto xServer = xServerProcess();
    double xBefore = xServer ? processCpuOf(*xServer) : 0;
    auto threadsBefore = threadsCpu();
    auto countsBefore = capture->counts();
    auto encoderBefore = EncoderCounters::snapshot();
    double cpuBefore = processCpu();
    double wallBefore = monotonicSeconds();
    {
        std::lock_guard guard(lock);
        firstMeasured = sequence.load();
        measuring = true;
    }
    runFor(options.seconds);
    endMeasured = sequence.load();
    double wall = monotonicSeconds() - wallBefore;
    double cpu = processCpu() - cpuBefore;
    auto threadsAfter = threadsCpu();
    double xCpu = xServer ? processCpuOf(*xServer) - xBefore : NAN;
    auto countsAfter = capture->counts();
    auto encoderAfter = EncoderCounters::snapshot();
    // Late frames of the window may still arrive: wait a little for the last ones.
    runFor(0.5);
    {
        std::lock_guard guard(lock);
        measuring = false;
    }
    drawing = false;
    painter.join();
    std::int64_t target = host->targetBitrate();
    MediaStatistics received = viewer->statistics();
    MediaStatistics sent = host->statistics();
    std::printf("  host: frames %lld; outputs %lld;", static_cast<long long>(sent.frames.value_or(-1)), static_cast<long long>(EncoderCounters::snapshot().outputs));
    for (const auto& [counter, value] : sent.counters) if (counter.find("packets") != std::string::npos) std::printf(" %s %.0f;", counter.c_str(), value);
    std::printf("\n");
    std::int64_t keyframesAsked = viewer->keyframeRequests();
    EncoderCounters::setOnFrame(nullptr);
    capture->stop();
    host->close();
    viewer->close();
    if (sink) {
        sink->onShown = nullptr;
        viewerWindow.reset();
    }

    // Figures.
    std::vector<double> total, toGrab, toEncoded, toDecoded, toPush, inPush, toPresented, decodedToPresented;
    std::vector<double> decodedToLayer, layerToSynced, syncedToSwapped;
    std::int64_t drawn = 0, grabbed = 0, encoded = 0, delivered = 0, presented = 0;
    for (const auto& [number, journey] : journeys) {
        if (journey.drawn == 0) continue;
        drawn += 1;
        if (journey.grabbed != 0) grabbed += 1, toGrab.push_back((journey.grabbed - journey.drawn) * 1000);
        if (journey.pushed != 0 && journey.grabbed != 0) {
            toPush.push_back((journey.pushed - journey.grabbed) * 1000);
            inPush.push_back((journey.returned - journey.pushed) * 1000);
        }
        if (journey.encoded != 0) {
            encoded += 1;
            if (journey.grabbed != 0) toEncoded.push_back((journey.encoded - journey.grabbed) * 1000);
        }
        if (journey.decoded != 0) {
            delivered += 1;
            total.push_back((journey.decoded - journey.drawn) * 1000);
            if (journey.encoded != 0) toDecoded.push_back((journey.decoded - journey.encoded) * 1000);
        }
        if (journey.presented != 0) {
            presented += 1;
            toPresented.push_back((journey.presented - journey.drawn) * 1000);
            if (journey.decoded != 0) decodedToPresented.push_back((journey.presented - journey.decoded) * 1000);
            if (journey.decoded != 0 && journey.layered != 0 && journey.synced != 0) {
                decodedToLayer.push_back((journey.layered - journey.decoded) * 1000);
                layerToSynced.push_back((journey.synced - journey.layered) * 1000);
                syncedToSwapped.push_back((journey.presented - journey.synced) * 1000);
            }
        }
    }
    std::vector<double> firstPsnr, lastPsnr;
    for (const auto& [number, index] : sampleOf) {
        const Sample& sample = samples[index];
        if (!sample.decoded) continue;
        firstPsnr.push_back(lumaPsnr(sample.drawn, sample.first));
        lastPsnr.push_back(lumaPsnr(sample.drawn, sample.last));
    }
    // Cores by thread name (threads of one name summed) and by end; the painter is the
    // drawing, no end's. A thread that ended during the measurement is not counted.
    std::map<std::string, double> byName, byNameAndEnd;
    std::map<End, double> byEnd;
    const pid_t mainThread = ::getpid();
    for (const auto& [thread, after] : threadsAfter) {
        auto before = threadsBefore.find(thread);
        const double used = (after.seconds - (before == threadsBefore.end() ? 0.0 : before->second.seconds)) / wall;
        const End end = thread == mainThread ? End::shared : ends::of(thread);
        byName[after.name] += used;
        byNameAndEnd[after.name + (end == End::host ? " (host)" : end == End::viewer ? " (viewer)" : "")] += used;
        if (after.name != "painter") byEnd[end] += used;
    }
    double drawingCores = byName["painter"];
    double bothEnds = cpu / wall - drawingCores;
    auto share = [](std::int64_t part, std::int64_t whole) { return whole ? 100.0 * double(part) / double(whole) : NAN; };

    auto n = [](std::int64_t value) { return static_cast<long long>(value); };
    std::printf("content %s, %dx%d at %d fps, %.1f s measured, load average at the end:", options.contentName.c_str(), width,
                height, rate, wall);
    if (std::ifstream load("/proc/loadavg"); load) {
        double one = 0;
        load >> one;
        std::printf(" %.2f", one);
    }
    // The cores this process may run on (taskset's), not the machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    std::printf(", %d cores for this process\n", cores);
    std::printf("  pictures drawn %.1f/s, delivered %.1f/s (%lld of %lld), captured %lld, encoded %lld\n", double(drawn) / wall,
                double(delivered) / wall, n(delivered), n(drawn), n(grabbed), n(encoded));
    std::printf("  drawn -> decoded  p50 %6.1f  p95 %6.1f  p99 %6.1f ms\n", percentile(total, 0.5), percentile(total, 0.95),
                percentile(total, 0.99));
    if (options.window) {
        std::printf("  drawn -> presented p50 %5.1f  p95 %6.1f  p99 %6.1f ms; presented %.1f/s (%lld of them drawn in the window)\n",
                    percentile(toPresented, 0.5), percentile(toPresented, 0.95), percentile(toPresented, 0.99),
                    double(presentedFrames) / wall, n(presented));
        std::printf("    of which decoded -> presented p50 %5.1f  p99 %6.1f ms (sink, scene sync, upload, draw, swap)\n",
                    percentile(decodedToPresented, 0.5), percentile(decodedToPresented, 0.99));
        std::printf("      decoded -> layer p50 %5.1f  p99 %6.1f ms (the sink's queue); layer -> synced p50 %5.1f  p99 %6.1f ms "
                    "(main thread, scene sync); synced -> swapped p50 %5.1f  p99 %6.1f ms (upload, draw, swap)\n",
                    percentile(decodedToLayer, 0.5), percentile(decodedToLayer, 0.99), percentile(layerToSynced, 0.5),
                    percentile(layerToSynced, 0.99), percentile(syncedToSwapped, 0.5), percentile(syncedToSwapped, 0.99));
    }
    std::printf("  drawn -> grabbed  p50 %6.1f  p95 %6.1f  p99 %6.1f ms\n", percentile(toGrab, 0.5), percentile(toGrab, 0.95),
                percentile(toGrab, 0.99));
    std::printf("  grabbed -> encoded p50 %5.1f  p95 %6.1f  p99 %6.1f ms (convert, queue, x264)\n", percentile(toEncoded, 0.5),
                percentile(toEncoded, 0.95), percentile(toEncoded, 0.99));
    std::printf("    of which grabbed -> pushed p50 %5.1f p99 %5.1f ms, inside push p50 %5.1f p99 %5.1f ms\n", percentile(toPush, 0.5),
                percentile(toPush, 0.99), percentile(inPush, 0.5), percentile(inPush, 0.99));
    std::printf("    of which in the encoder stage (queue, convert, x264) p50 %5.1f  p95 %6.1f  p99 %6.1f ms\n",
                percentile(encodeStage, 0.5), percentile(encodeStage, 0.95), percentile(encodeStage, 0.99));
    std::printf("  encoded -> decoded p50 %5.1f  p95 %6.1f  p99 %6.1f ms (payload, network, depayload, decode, BGRA)\n",
                percentile(toDecoded, 0.5), percentile(toDecoded, 0.95), percentile(toDecoded, 0.99));
    std::printf("  drops: capture paced %lld, unchanged %lld; encoder refused %lld; encoded but not decoded %lld; stale %lld, "
                "repeats %lld\n",
                n(countsAfter.paced - countsBefore.paced), n(countsAfter.unchanged - countsBefore.unchanged),
                n(encoderAfter.dropped - encoderBefore.dropped), n(encoded - delivered), n(stale),
                n(repeats));
    std::printf("  bytes/frame p50 %.1f kB, mean %.1f kB; target %.1f Mbit/s\n", percentile(frameBytes, 0.5) / 1000,
                frameBytes.empty() ? NAN : std::accumulate(frameBytes.begin(), frameBytes.end(), 0.0) / double(frameBytes.size()) / 1000,
                double(target) / 1e6);
    std::printf("  stamps intact: decoded %.1f %% (%lld of %lld), captured %.1f %%\n", share(intactStamps, decodedFrames),
                n(intactStamps), n(decodedFrames), share(capturedIntact, captured));
    std::printf("  luma PSNR (%zu samples): first decode min %.1f p50 %.1f dB; last decode (after refresh) min %.1f p50 %.1f dB\n",
                firstPsnr.size(), firstPsnr.empty() ? NAN : *std::min_element(firstPsnr.begin(), firstPsnr.end()),
                percentile(firstPsnr, 0.5), lastPsnr.empty() ? NAN : *std::min_element(lastPsnr.begin(), lastPsnr.end()),
                percentile(lastPsnr, 0.5));
    std::printf("  CPU cores: both ends %.2f, drawing %.2f, Xvfb %.2f\n", bothEnds, drawingCores, xCpu / wall);
    std::printf("    host end %.3f (capture, encoder, its transport), viewer end %.3f (its transport, decoder, window), "
                "main thread and Qt's own %.3f (both ends' main-thread work; each program has its own)\n",
                byEnd[End::host], byEnd[End::viewer], byEnd[End::shared]);
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [thread, used] : byNameAndEnd) {
        if (used >= 0.001) busiest.emplace_back(used, thread);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    std::printf("  threads:");
    for (const auto& [used, thread] : busiest) std::printf(" %s %.3f;", thread.c_str(), used);
    std::printf("\n");
    std::printf("  viewer: key frames asked %lld, decoded %lld;", n(keyframesAsked), n(received.frames.value_or(-1)));
    for (const auto& [counter, value] : received.counters) {
        if (counter.find("lost") != std::string::npos || counter.find("packets") != std::string::npos || counter.find("discard") != std::string::npos)
            std::printf(" %s %.0f;", counter.c_str(), value);
    }
    std::printf("\n");
    {
        std::lock_guard guard(logLock);
        for (const auto& [line, count] : logLines) std::printf("  log x%d: %s\n", count, line.c_str());
    }
    EventLog::setObserver(nullptr);
    std::printf("ROW %s %d fps=%.1f p50=%.1f p95=%.1f p99=%.1f shown50=%.1f shown99=%.1f grab50=%.1f enc50=%.1f dec50=%.1f "
                "kB=%.1f intact=%.1f psnr=%.1f/%.1f cpu=%.2f host=%.3f viewer=%.3f main=%.3f xvfb=%.2f\n",
                options.contentName.c_str(), height, double(delivered) / wall, percentile(total, 0.5), percentile(total, 0.95),
                percentile(total, 0.99), percentile(toPresented, 0.5), percentile(toPresented, 0.99), percentile(toGrab, 0.5), percentile(toEncoded, 0.5), percentile(toDecoded, 0.5),
                percentile(frameBytes, 0.5) / 1000, share(intactStamps, decodedFrames), percentile(firstPsnr, 0.5),
                percentile(lastPsnr, 0.5), bothEnds, byEnd[End::host], byEnd[End::viewer], byEnd[End::shared], xCpu / wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: MediaPathBench [--content motion|scroll|still|flat|idle] [--size 720|1080] [--seconds N] "
                     "[--drawer-cpu N] [--window yes|no]\n");
        return 2;
    }
    return run(*options);
}
