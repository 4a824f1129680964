// Decoded frames through the frame sink into the video item of a Qt Quick window, as a viewer
// window shows them: 600 frames at 60 fps, at 1280x720 and at 1920x1080. Prints the render
// thread's time per frame (sync, planes upload, draw and swap), the time from handing a decoded frame in
// to the buffer swap that shows it, and how many frames were replaced before being shown.
// Runs on X with OpenGL: scripts/test-env build/bench/ViewerFrameBench
#include "App/Viewer/VideoLayerView.h"
#include "DuvoKit/Core/Percentile.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Video/FrameSink.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace duvo;

namespace {

constexpr int framesPerRun = 600;
constexpr int ringSize = 8;

YuvFrame picture(int width, int height, int shift) {
    YuvFrame frame = YuvFrame::make(width, height);
    for (int y = 0; y < height; ++y) std::memset(frame.planes[0] + y * frame.strides[0], (y + shift) % 220 + 16, std::size_t(width));
    std::memset(frame.planes[1], 100 + shift % 50, std::size_t(frame.strides[1]) * frame.chromaHeight());
    std::memset(frame.planes[2], 150 - shift % 50, std::size_t(frame.strides[2]) * frame.chromaHeight());
    return frame;
}

std::string figures(std::vector<double> values) {
    char text[128];
    std::snprintf(text, sizeof text, "p50 %.2f ms, p95 %.2f ms, p99 %.2f ms (%zu)", Percentile::of(values, 0.5).value_or(-1),
                  Percentile::of(values, 0.95).value_or(-1), Percentile::of(values, 0.99).value_or(-1), values.size());
    return text;
}

void run(int width, int height) {
    auto sink = FrameSink::make(width);
    QQuickWindow window;
    window.resize(width, height);
    auto* view = new VideoLayerView(sink, window.contentItem());
    view->setSize(QSizeF(width, height));

    std::mutex lock;
    std::map<const void*, double> submittedAt;
    double shownSubmittedAt = 0;
    std::vector<double> latencies;
    std::vector<double> renderTimes;
    std::atomic<double> renderStart{0};

    sink->onShown = [&](const YuvFrame& frame) {
        std::lock_guard guard(lock);
        shownSubmittedAt = submittedAt[frame.planes[0]];
    };
    sink->onPresented = [&] {
        double now = monotonicSeconds();
        std::lock_guard guard(lock);
        latencies.push_back((now - shownSubmittedAt) * 1000);
    };
    // The whole render-thread frame: the planes are uploaded when its commands run, at its end.
    QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [&] { renderStart = monotonicSeconds(); }, Qt::DirectConnection);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        double time = (monotonicSeconds() - renderStart) * 1000;
        std::lock_guard guard(lock);
        renderTimes.push_back(time);
    }, Qt::DirectConnection);
    window.show();

    std::vector<YuvFrame> ring;
    for (int index = 0; index < ringSize; ++index) ring.push_back(picture(width, height, index * 7));
    std::atomic<int> sent{0};
    QElapsedTimer started;
    started.start();
    // Frames go out on the 60 fps grid, from a thread of their own like the decoder's.
    std::thread decoder([&] {
        double first = monotonicSeconds();
        for (; sent < framesPerRun; ++sent) {
            double due = first + sent / 60.0;
            while (monotonicSeconds() < due) std::this_thread::sleep_for(std::chrono::microseconds(200));
            const YuvFrame& frame = ring[std::size_t(sent.load() % ringSize)];
            {
                std::lock_guard guard(lock);
                submittedAt[frame.planes[0]] = monotonicSeconds();
            }
            sink->submit(frame);
        }
    });
    while (sent < framesPerRun || started.elapsed() < 10'300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (started.elapsed() > 20'000) break;
    }
    decoder.join();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    std::lock_guard guard(lock);
    std::printf("%dx%d: %d frames handed in, %d replaced, %d failed\n", width, height, framesPerRun, sink->replaced(),
                sink->failed());
    std::printf("  render thread per frame (sync, planes upload, draw, swap): %s\n", figures(renderTimes).c_str());
    std::printf("  handed in -> swapped: %s\n", figures(latencies).c_str());
    sink->onShown = nullptr;
    sink->onPresented = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        std::fprintf(stderr, "ViewerFrameBench draws on X: run it with scripts/test-env\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication application(argc, argv);
    run(1280, 720);
    run(1920, 1080);
    return 0;
}
