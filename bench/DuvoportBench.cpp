// The window flight effect on a real panel: five openings (the first picture 0.1 s into the
// flight) and five closings of an 800×500 window, each with the figures the flight self-check
// writes: frames, dropped presentations, the longest main-thread and GPU time of a frame, the
// run's length and, for openings, the time from the first picture to the hand-over.
// Needs X with OpenGL 3.3 and a compositor; it starts xcompmgr itself when none runs:
//   scripts/test-env build/bench/DuvoportBench [--stills FOLDER]
// With --stills it also draws the frames at 0.2, 0.5 and 1.0 s of an opening and 0.2 s of a
// closing into PNGs in FOLDER (the pictures of the README).
#include "App/Viewer/Flight/Duvoport.h"
#include "App/Viewer/Flight/DuvoportRenderer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace duvo;

namespace {

// A window's picture: a title band, a side bar and lines of text.
QImage mockWindow(int width, int height, double scale) {
    QImage picture(int(width * scale), int(height * scale), QImage::Format_RGB32);
    picture.setDevicePixelRatio(scale);
    picture.fill(QColor(250, 250, 252));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, 0, width, 36), QColor(232, 232, 236));
    painter.fillRect(QRectF(0, 36, 150, height - 36), QColor(238, 242, 250));
    const QColor dots[] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(dots[i]);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(20 + 20 * i, 18), 6, 6);
    }
    painter.setBrush(QColor(0, 122, 255));
    painter.drawRoundedRect(QRectF(14, 56, 122, 24), 6, 6);
    for (int line = 0; line < 12; ++line) {
        painter.setBrush(QColor(60, 60, 67, line % 4 == 0 ? 220 : 120));
        painter.drawRoundedRect(QRectF(172, 60 + line * 26, 120 + (line * 53) % (width - 320), 10), 5, 5);
    }
    painter.setBrush(QColor(255, 149, 0));
    painter.drawRoundedRect(QRectF(width - 150, height - 60, 130, 36), 8, 8);
    painter.end();
    picture.setDevicePixelRatio(1);
    return picture;
}

void stills(const std::string& folder) {
    auto renderer = DuvoportRenderer::made();
    const QSizeF viewport(960, 600);
    const QSizeF size(480, 320);
    const QPointF source(840, 30);
    const QRectF target(QPointF(180, 170), size);
    const double scale = 1;
    const QImage picture = mockWindow(int(size.width()), int(size.height()), scale);
    const DuvoportPlan plan(size.width(), size.height(), DuvoportRun::tile);
    struct Still {
        const char* name;
        DuvoportMode mode;
        double t;
    };
    for (const Still& still : {Still{"flight-open-0.2s", DuvoportMode::opening, 0.2},
                               Still{"flight-open-0.5s", DuvoportMode::opening, 0.5},
                               Still{"flight-open-1.0s", DuvoportMode::opening, 1.0},
                               Still{"flight-close-0.2s", DuvoportMode::closing, 0.2}}) {
        DuvoportDraw frame;
        frame.mode = still.mode;
        frame.t = still.t;
        frame.target = target;
        // The picture arrives 0.3 s into an opening; a closing starts with it.
        frame.frameAt = still.mode == DuvoportMode::opening ? 0.3 : 0.0;
        QImage drawn = renderer->render(frame, viewport, source, size, plan, picture, scale);
        // On a dark desk, as over a desktop.
        QImage shown(drawn.size(), QImage::Format_RGB32);
        shown.fill(QColor(38, 42, 52));
        QPainter painter(&shown);
        painter.drawImage(0, 0, drawn);
        painter.end();
        const std::string file = folder + "/" + still.name + ".png";
        std::printf("%s: %s\n", file.c_str(), shown.save(QString::fromStdString(file)) ? "written" : "NOT written");
    }
}

std::optional<Duvoport::Stats> fly(DuvoportMode mode, const QImage& picture) {
    QQuickWindow window;
    window.setColor(QColor(250, 250, 252));
    window.setGeometry(200, 160, picture.width(), picture.height());
    window.setOpacity(mode == DuvoportMode::opening ? 0 : 1);
    window.show();
    std::optional<Duvoport::Stats> stats;
    Duvoport::onFinished = [&](const Duvoport::Stats& figures) { stats = figures; };
    auto effect = Duvoport::start(mode, window, [&] { return picture; }, mode == DuvoportMode::closing ? picture : QImage(), [] {});
    if (!effect) return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    // The first picture comes 0.1 s into the flight.
    std::optional<qint64> begunAt;
    bool told = mode == DuvoportMode::closing;
    while (!stats && clock.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (told || !effect) continue;
        if (!begunAt) {
            std::lock_guard guard(effect->run().lock);
            if (effect->run().isBegun) begunAt = clock.elapsed();
        } else if (clock.elapsed() - *begunAt >= 100) {
            effect->firstFrame();
            told = true;
        }
    }
    Duvoport::onFinished = nullptr;
    // The run leaves its list of started runs 0.2 s after it ends.
    QElapsedTimer rest;
    rest.start();
    while (rest.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return stats;
}

void print(const char* mode, int run, const Duvoport::Stats& stats) {
    std::printf("%-7s %d  frames %3d  dropped %2d (%4.1f %%)  CPU max %6.2f ms  GPU max %6.2f ms  %.2f s  frame to live %s\n",
                mode, run, stats.frames, stats.dropped, stats.frames ? 100.0 * stats.dropped / stats.frames : 0.0,
                stats.cpuMax, stats.gpuMax, stats.seconds,
                stats.frameToLive ? (std::to_string(*stats.frameToLive).substr(0, 5) + " s").c_str() : "-");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication application(argc, argv);
    std::optional<std::string> folder;
    for (int index = 1; index + 1 < argc; ++index)
        if (std::strcmp(argv[index], "--stills") == 0) folder = argv[index + 1];

    DuvoportRenderer::prepare();
    if (!DuvoportRenderer::wait(30)) {
        std::fprintf(stderr, "no OpenGL 3.3: the effect is off\n");
        return 1;
    }
    if (folder) stills(*folder);

    QProcess compositor;
    const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (!xcompmgr.isEmpty()) {
        compositor.start(xcompmgr, {});
        compositor.waitForStarted();
        // The effect looks for a compositor once: it must own the display by then.
        for (int tries = 0; tries < 200 && !Duvoport::compositorRunning(); ++tries) QThread::msleep(100);
    }
    if (!Duvoport::enabled()) {
        std::fprintf(stderr, "no compositor: the effect is off\n");
        return 1;
    }
    // A tray icon at the top of a 1920-point desktop, as on a laptop: the test display's own
    // screen is far wider than any real one.
    Duvoport::iconGeometry = [] { return QRect(1700, 0, 24, 24); };
    const QImage picture = mockWindow(800, 500, 1);
    int frames = 0, dropped = 0;
    for (int run = 1; run <= 5; ++run) {
        auto stats = fly(DuvoportMode::opening, picture);
        if (!stats) return 1;
        print("open", run, *stats);
        frames += stats->frames;
        dropped += stats->dropped;
    }
    for (int run = 1; run <= 5; ++run) {
        auto stats = fly(DuvoportMode::closing, picture);
        if (!stats) return 1;
        print("close", run, *stats);
    }
    std::printf("openings: %d of %d frames dropped (%.1f %%; goal under 10 %%)\n", dropped, frames,
                frames ? 100.0 * dropped / frames : 0.0);
    compositor.kill();
    compositor.waitForFinished();
    return 0;
}
