#include "App/Viewer/Flight/Duvoport.h"

#include "App/Viewer/Theme.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineF>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace duvo {

std::function<void(int, int)> Duvoport::onFinalPicture;
std::function<void(const Duvoport::Stats&)> Duvoport::onFinished;
std::function<QRect()> Duvoport::iconGeometry;
std::function<void(Duvoport&)> Duvoport::onStarted;
std::function<void(Duvoport&, std::function<void()>)> Duvoport::onEnding;

namespace {

void log(const std::string& text) { EventLog::write("viewer", text); }

// Started runs keep themselves here, so a window that forgets its run does not cut it short.
std::map<Duvoport*, std::unique_ptr<Duvoport>>& instances() {
    // Never destroyed: a run still going at exit must not outlive the application's objects.
    static auto* all = new std::map<Duvoport*, std::unique_ptr<Duvoport>>;
    return *all;
}

}  // namespace

bool Duvoport::compositorRunning() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const int screen = qEnvironmentVariableIntValue("DUVO_X_SCREEN");
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    auto atomReply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.c_str()), nullptr);
    if (!atomReply) return false;
    const xcb_atom_t atom = atomReply->atom;
    std::free(atomReply);
    auto ownerReply = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
    if (!ownerReply) return false;
    const bool owned = ownerReply->owner != XCB_NONE;
    std::free(ownerReply);
    return owned;
}

bool Duvoport::compositing() {
    static const bool running = [] {
        const bool owned = compositorRunning();
        if (!owned) log("duvoport effect off: no compositor");
        return owned;
    }();
    return running;
}

bool Duvoport::enabled() {
    if (Theme::shared().reduceMotion()) return false;
    const QVariant preference = QSettings().value(QStringLiteral("DuvoDuvoport"));
    if (preference.typeId() == QMetaType::Bool && !preference.toBool()) return false;
    // Preferences read back from a file come as text.
    if (preference.typeId() == QMetaType::QString && preference.toString() == QStringLiteral("false")) return false;
    return compositing();
}

QPointF Duvoport::source(QRect screen) {
    const QRect icon = iconGeometry ? iconGeometry() : QRect();
    const QRectF exact(icon);
    if (icon.isValid() && QRectF(screen).contains(exact.center())) return QPointF(exact.center().x(), exact.bottom() + 4);
    // Desktop coordinates run down from the top: 30 points below the top edge.
    return QPointF(screen.x() + screen.width() - 120, screen.y() + 30);
}

QRect Duvoport::flightArea(QRect screen, QPointF source, QRect window) {
    // The paths bend off the straight line by at most a third of its length and loop around
    // it by a seventh; halos are 2.2 tiles wide.
    const QRectF box = QRectF(window).united(QRectF(source, QSizeF(1, 1)));
    const double margin = 0.35 * QLineF(source, QRectF(window).center()).length() + 48;
    const QRect area = box.adjusted(-margin, -margin, margin, margin).toAlignedRect().intersected(screen);
    // Beyond the points of a large desktop screen the tiles come in from the panel's edge
    // instead: a panel of tens of millions of pixels takes software drawing and compositing
    // seconds a frame.
    if (double(area.width()) * area.height() <= 2.6e6) return area;
    const int reach = std::max(240, std::max(window.width(), window.height()) / 2);
    return area.intersected(window.adjusted(-reach, -reach, reach, reach));
}

std::size_t Duvoport::running() { return instances().size(); }

QPointer<Duvoport> Duvoport::start(Mode mode, QWindow& window, DuvoportRun::Latest latest, QImage picture,
                                   std::function<void()> done, Parts parts) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen || !parts.stage) return nullptr;
    const QRect frame = screen->geometry();
    auto stage = parts.stage(flightArea(frame, source(frame), parts.windowFrame(window)), parts.clock.now);
    if (!stage) return nullptr;
    const QRect panel = stage->frame();
    const QRect own = parts.windowFrame(window);
    auto run = std::make_shared<DuvoportRun>(mode, QSizeF(own.size()), QSizeF(panel.size()),
                                             source(frame) - QPointF(panel.topLeft()), std::move(latest),
                                             std::move(picture), parts.clock.now);
    run->log = log;
    {
        std::lock_guard guard(run->lock);
        run->target = QRectF(own.translated(-panel.topLeft()));
    }
    auto* made = new Duvoport(mode, window, std::move(stage), std::move(run), std::move(done), std::move(parts));
    instances().emplace(made, std::unique_ptr<Duvoport>(made));
    QPointer<Duvoport> weak(made);
    made->stage_->onPresented = [weak](double presented) {
        if (weak) weak->draw(presented);
    };
    std::weak_ptr<DuvoportRun> weakRun = made->run_;
    made->stage_->onGpuTime = [weakRun](double ms) {
        if (auto held = weakRun.lock()) held->gpuTime(ms);
    };
    made->stage_->prepare(*made->run_);
    made->stage_->show();
    made->run_->onHandOver = [weak] {
        if (weak) weak->handOver();
    };
    made->run_->onEnd = [weak] {
        if (weak) weak->finish();
    };
    made->run_->onAbort = [weak] {
        if (weak) weak->abort("no first frame in 10 s");
    };
    if (made->parts_.followTimer) {
        auto* timer = new QTimer;
        timer->setInterval(1000 / 60);
        QObject::connect(timer, &QTimer::timeout, made, [weak] {
            if (weak) weak->follow();
        });
        timer->start();
        made->watch_.reset(timer);
    }
    // A closing flies at once, or, while its new panel is not on screen yet, from its first
    // frame there: making the panel must not eat the flight.
    if (mode == Mode::closing && made->stage_->visible()) made->run_->begin();
    made->run_->refresh = made->stage_->refresh();
    if (onStarted) onStarted(*made);
    // The first frame starts the display's pace.
    made->stage_->next(std::nullopt);
    return weak;
}

Duvoport::Duvoport(Mode mode, QWindow& window, std::unique_ptr<DuvoportStage> stage, std::shared_ptr<DuvoportRun> run,
                   std::function<void()> done, Parts parts)
    : mode_(mode), target_(&window), stage_(std::move(stage)), run_(std::move(run)), parts_(std::move(parts)),
      done_(std::move(done)) {
    opened_ = parts_.clock.now();
}

Duvoport::~Duvoport() = default;

QRectF Duvoport::targetOnPanel() {
    return QRectF(parts_.windowFrame(*target_).translated(-stage_->frame().topLeft()));
}

void Duvoport::follow() {
    if (finished_) return;
    // A run whose window is gone would otherwise keep its panel, timer and itself for good.
    if (!target_) {
        abort("the window is gone");
        return;
    }
    if (mode_ == Mode::opening) {
        if (!parts_.windowVisible(*target_)) {
            abort("the window isn't visible");
            return;
        }
        bool begun = false;
        {
            std::lock_guard guard(run_->lock);
            begun = run_->isBegun;
        }
        if (begun && run_->stalled(1.5)) {
            const bool visible = stage_->visible();
            log(std::string("duvoport: drawing stalled; panel visible ") + (visible ? "true" : "false") +
                ", occlusion " + (visible ? "2" : "0") + ", on screen " + (visible ? "true" : "false"));
            abort("drawing stalled");
            return;
        }
    }
    const double now = parts_.clock.now();
    const bool visible = stage_->visible();
    if (visible != wasVisible_) {
        wasVisible_ = visible;
        occlusionChangedAt_ = now;
    }
    if (!activeAt_ && parts_.active && parts_.active()) activeAt_ = now;
    if (mode_ == Mode::opening) {
        bool begun = false;
        {
            std::lock_guard guard(run_->lock);
            begun = run_->isBegun;
        }
        const bool settled = visible && activeAt_ && now - *activeAt_ >= 0.12 &&
                             (!occlusionChangedAt_ || now - *occlusionChangedAt_ >= 0.12);
        if (!begun && (settled || now - opened_ > 1.2)) {
            run_->begin();
            char text[80];
            std::snprintf(text, sizeof text, "duvoport: flight starts %.2f s after the window opened", now - opened_);
            log(text);
        }
    }
    const QRectF target = targetOnPanel();
    std::lock_guard guard(run_->lock);
    run_->target = target;
}

void Duvoport::draw(double presented) {
    if (finished_) return;
    if (mode_ == Mode::closing && stage_->visible()) run_->begin();
    run_->presented(presented);
    bool drawn = false;
    run_->frame([this] { return stage_->visible(); },
                [this, &drawn](const DuvoportDraw& frame) {
                    drawn = true;
                    if (!finished_) stage_->next(frame);
                });
    if (!drawn && !finished_) stage_->next(std::nullopt);
}

void Duvoport::begin() { run_->begin(); }

void Duvoport::handOver() {
    if (finished_ || handedOver_) return;
    handedOver_ = true;
    if (onFinalPicture && parts_.finalDifference) {
        QImage picture;
        {
            std::lock_guard guard(run_->lock);
            picture = run_->stored;
        }
        if (!picture.isNull()) {
            auto [compared, different] = parts_.finalDifference(picture, run_->size, run_->plan);
            onFinalPicture(compared, different);
        }
    }
    // A 0.1 s cross-fade: the window comes in as the panel goes; the settled tiles keep
    // drawing under the fading panel until then.
    const double from = parts_.clock.now();
    QPointer<Duvoport> weak(this);
    auto step = std::make_shared<std::function<void()>>();
    *step = [weak, from, step] {
        if (!weak || weak->finished_) return;
        const double share = std::min((weak->parts_.clock.now() - from) / DuvoportPlan::handover, 1.0);
        if (weak->target_) weak->target_->setOpacity(share);
        weak->stage_->setOpacity(1 - share);
        if (share >= 1) {
            weak->finish();
            return;
        }
        weak->parts_.clock.after(std::chrono::milliseconds(16), *step);
    };
    (*step)();
}

void Duvoport::abort(const std::string& reason) {
    if (finished_) return;
    log(std::string("duvoport ") + (mode_ == Mode::opening ? "open" : "close") + " ended early: " + reason);
    if (mode_ == Mode::opening && target_) target_->setOpacity(1);
    finish();
}

void Duvoport::finish() {
    if (finished_) return;
    finished_ = true;
    {
        std::lock_guard guard(run_->lock);
        run_->isStopped = true;
    }
    watch_.reset();
    if (onEnding) {
        // The panel leaves once the recording of it has ended, on the main thread.
        stage_->setOpacity(0);
        std::shared_ptr<DuvoportStage> kept = stage_;
        auto* application = QCoreApplication::instance();
        onEnding(*this, [kept, application]() mutable {
            if (!application) return;
            QMetaObject::invokeMethod(application, [kept = std::move(kept)]() mutable {
                kept->hide();
                kept.reset();
            }, Qt::QueuedConnection);
        });
    } else {
        stage_->hide();
    }
    Stats stats = run_->finalStats();
    char text[200];
    char live[64] = "";
    if (stats.frameToLive) std::snprintf(live, sizeof live, ", live %.2f s after the first frame", *stats.frameToLive);
    std::snprintf(text, sizeof text, "duvoport %s: %.2f s, %d frames, %d dropped, GPU max %.2f ms, draw max %.2f ms%s",
                  mode_ == Mode::opening ? "open" : "close", stats.seconds, stats.frames, stats.dropped, stats.gpuMax,
                  stats.cpuMax, live);
    log(text);
    if (onFinished) onFinished(stats);
    if (done_) {
        auto done = std::move(done_);
        done();
    }
    Duvoport* self = this;
    parts_.clock.after(std::chrono::milliseconds(200), [self] { instances().erase(self); });
}

}  // namespace duvo
