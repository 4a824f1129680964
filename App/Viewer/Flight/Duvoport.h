#pragma once

#include "App/Viewer/Flight/DuvoportRun.h"
#include "App/Viewer/ViewerClock.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace duvo {

// The click-through panel over the screen that a run of the flight effect draws on.
class DuvoportStage {
public:
    virtual ~DuvoportStage() = default;
    // The run it draws is made; before the panel is shown.
    virtual void prepare(const DuvoportRun& run) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // Whether the panel can be seen (mapped and exposed).
    virtual bool visible() const = 0;
    // The panel's frame on the desktop, points.
    virtual QRect frame() const = 0;
    virtual void setOpacity(double opacity) = 0;
    // Shows this frame next, or (none) keeps the pace without drawing anything new.
    virtual void next(const std::optional<DuvoportDraw>& draw) = 0;
    // One refresh interval of the panel's screen, seconds.
    virtual double refresh() const = 0;
    // The panel's X window, 0 when it has none.
    virtual unsigned long window() const { return 0; }

    // Set by the effect: a frame reached the screen at the given time (the display's pace).
    std::function<void(double presented)> onPresented;
    // Set by the effect: the GPU time of one frame, ms (render thread).
    std::function<void(double ms)> onGpuTime;
};

// One run of the flight effect for one viewer window: tiles fly out of the tray icon into the
// window as it opens, and back into it as it closes. Main thread only; the drawing state the
// render thread reads is the run's, under its lock.
class Duvoport : public QObject {
    Q_OBJECT

public:
    using Mode = DuvoportMode;
    using Stats = DuvoportStats;

    // What the effect reaches outside itself; tests hand in their own.
    struct Parts {
        ViewerClock clock;
        // The panel over the screen with this frame, presenting on `clock`; nullptr when it
        // cannot be made.
        std::function<std::unique_ptr<DuvoportStage>(QRect screen, std::function<double()> now)> stage;
        // Whether the application has the focus.
        std::function<bool()> active;
        // The window's screen frame (points) and whether it is shown.
        std::function<QRect(QWindow&)> windowFrame;
        std::function<bool(QWindow&)> windowVisible;
        // The settled end state drawn from `picture` compared with it: (compared, different).
        std::function<std::pair<int, int>(const QImage& picture, QSizeF size, const DuvoportPlan& plan)>
            finalDifference;
        // The 60-per-second follow timer; tests call follow() themselves.
        bool followTimer = true;

        // The real panel, focus and timer; nothing to stage on when the renderer is not ready.
        static Parts system();
    };

    // Whether windows open and close with the effect: not with the reduce-motion setting, not
    // when "DuvoDuvoport" holds false, and not without a compositor (no transparency).
    static bool enabled();
    // The compositor test of `enabled`, answered once per process.
    static bool compositing();
    // Whether a compositing manager owns the default screen now.
    static bool compositorRunning();
    // The self-check's hooks.
    static std::function<void(int compared, int different)> onFinalPicture;
    static std::function<void(const Stats& stats)> onFinished;
    // The flight self-check's recording: a run was shown, and a run ends; the run's panel,
    // made transparent, stays up until the check calls `release`.
    static std::function<void(Duvoport& run)> onStarted;
    static std::function<void(Duvoport& run, std::function<void()> release)> onEnding;
    // The tray icon's frame on the desktop, when there is one (set by the tray icon).
    static std::function<QRect()> iconGeometry;
    // Where tiles leave from and return to on a screen with this frame: just below the tray
    // icon when it is on that screen, else 120 points left of the right edge and 30 below the top.
    static QPointF source(QRect screen);
    // The part of the screen the tiles can reach between the source and the window: the
    // panel covers only that, so a large screen is not drawn and composited whole each frame.
    static QRect flightArea(QRect screen, QPointF source, QRect window);
    // Started runs; each stays here until 0.2 s after it finished.
    static std::size_t running();

    // Makes and starts a run; nullptr (and nothing shown) when no panel can be made.
    // `latest`: the window's newest picture (opening); `picture`: its last picture (closing).
    static QPointer<Duvoport> start(Mode mode, QWindow& window, DuvoportRun::Latest latest, QImage picture,
                                    std::function<void()> done, Parts parts = Parts::system());

    // Ends the run early; nothing once it finished.
    void abort(const std::string& reason);
    // The follow timer's work.
    void follow();
    // The display's pace: a frame was presented at `presented` (0: unknown).
    void draw(double presented);
    // The first picture of an opening window was shown.
    void firstFrame() { run_->firstFrame(); }

    Mode mode() const { return mode_; }
    bool finished() const { return finished_; }
    DuvoportRun& run() { return *run_; }
    DuvoportStage& stage() { return *stage_; }
    ~Duvoport() override;

private:
    Duvoport(Mode mode, QWindow& window, std::unique_ptr<DuvoportStage> stage, std::shared_ptr<DuvoportRun> run,
             std::function<void()> done, Parts parts);
    void begin();
    void handOver();
    void finish();
    QRectF targetOnPanel();

    Mode mode_;
    QPointer<QWindow> target_;
    std::shared_ptr<DuvoportStage> stage_;
    std::shared_ptr<DuvoportRun> run_;
    Parts parts_;
    std::unique_ptr<QObject> watch_;
    std::optional<double> activeAt_;
    std::optional<double> occlusionChangedAt_;
    bool wasVisible_ = true;
    double opened_ = 0;
    std::function<void()> done_;
    bool finished_ = false;
    bool handedOver_ = false;
};

}  // namespace duvo
