#pragma once

#include "DuvoKit/Windows/DuvoportPlan.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace duvo {

enum class DuvoportMode { opening, closing };

// The figures of one run of the flight effect.
struct DuvoportStats {
    int frames = 0;
    // Presentations that came more than 1.5 refresh intervals after the one before.
    int dropped = 0;
    double gpuMax = 0;  // ms
    double cpuMax = 0;  // ms, preparing one frame on the main thread
    // From the start of the flight to its end, pauses of the display excluded.
    double seconds = 0;
    // From the first frame's arrival to the end of the hand-over; openings that reached it.
    std::optional<double> frameToLive;
    // Run times of the dropped presentations.
    std::vector<double> drops;
    double cpuMaxAt = 0;
};

// What one frame of the effect draws: the run time, the window's frame on the panel (points,
// origin at the panel's top left), when the first picture was shown, and the picture.
struct DuvoportDraw {
    DuvoportMode mode = DuvoportMode::opening;
    double t = 0;
    QRectF target;
    std::optional<double> frameAt;
    QImage picture;
};

// The drawing state of one run, shared by the main thread's frames and the render thread's
// timings. Fields below `lock` are read and written under it; callbacks run after it is left.
class DuvoportRun {
public:
    using Now = std::function<double()>;
    // The window's newest shown picture (BGRA), or a null image.
    using Latest = std::function<QImage()>;

    static constexpr double tile = 12;

    DuvoportRun(DuvoportMode mode, QSizeF size, QSizeF viewport, QPointF source, Latest latest, QImage picture,
                Now now);

    const DuvoportMode mode;
    const DuvoportPlan plan;
    const QSizeF size;
    const QSizeF viewport;
    // Where the tiles leave from or return to: panel points, origin at the top left.
    const QPointF source;
    // One refresh interval of the panel's screen, seconds; set before the first frame.
    double refresh = 1.0 / 60;

    // Called on the main thread when they happen.
    std::function<void()> onHandOver;
    std::function<void()> onEnd;
    std::function<void()> onAbort;
    // Log lines of the run ("viewer").
    std::function<void(const std::string&)> log;

    mutable std::mutex lock;
    double started = 0;
    bool isBegun = false;
    std::optional<double> lastDraw;
    std::optional<double> frameRealAt;
    std::optional<double> frameAt;
    QRectF target;
    QImage stored;
    DuvoportStats stats;
    bool handingOver = false;
    bool ended = false;
    bool isStopped = false;
    std::optional<double> lastPresented;
    double gpu = 0;

    // Once: the flight begins now; a picture that came earlier counts as coming at its start.
    void begin();
    // Whether drawing made no progress for `after` seconds (0.3 s more when nothing was drawn
    // yet), or the hand-over is more than 0.5 s overdue.
    bool stalled(double after) const;
    // The viewer window showed its first picture (only the first call counts).
    void firstFrame();
    // One frame of the display's pace. `acquire` waits for the surface to draw on (false: none);
    // `draw` prepares what the frame shows.
    void frame(const std::function<bool()>& acquire, const std::function<void(const DuvoportDraw&)>& draw);
    // A frame reached the screen at `presented` seconds.
    void presented(double presented);
    // The GPU took `ms` for one frame (any thread).
    void gpuTime(double ms);
    // The figures at the end of the run.
    DuvoportStats finalStats() const;

private:
    Latest latest_;
    Now now_;
};

}  // namespace duvo
