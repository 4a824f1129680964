#pragma once

#include "App/Viewer/Flight/Duvoport.h"
#include "DuvoKit/Windows/DuvoportPlan.h"

#include <QImage>
#include <QSizeF>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class QOpenGLContext;
class QOffscreenSurface;
class QOpenGLExtraFunctions;

namespace duvo {

// The 80-byte block of per-frame values both stages read (std140, all 32-bit floats).
struct DuvoportUniforms {
    float viewport[2];   // panel width and height, points
    float source[2];     // where tiles leave from or return to; origin at the lower left
    float target[4];     // window's lower-left corner (current), then its size when the run began
    float grid[2];       // columns, rows
    float tile;          // 12 points
    float t;             // run time, seconds
    float frameAt;       // run time of the first picture, −1 before it
    float mode;          // 0 opening, 1 closing
    float radius;        // window corner radius, 16 points
    float hasPicture;    // 1 with a picture texture bound
    float flight;        // 0.48 s
    float settle;        // 0.2 s
    float closeFlight;   // 0.42 s
    float fill;
};
static_assert(sizeof(DuvoportUniforms) == 80);

// The GPU side of the flight effect: the tile and halo stages compiled once per process, on a
// thread of its own at launch, and shared by every run. Each tile is one instance of a
// four-vertex strip; its eight numbers come per instance from the tile buffer.
class DuvoportRenderer {
public:
    // Program objects of one context (or of contexts sharing with it).
    struct Programs {
        unsigned tiles = 0;
        unsigned halos = 0;
    };

    // Starts preparing the shared renderer, at most once per process; later calls do nothing.
    static void prepare();
    // The shared renderer once prepared; nullptr before, or for good when preparing failed.
    static std::shared_ptr<DuvoportRenderer> made();
    // Waits up to `seconds` for preparing to end (tests and the self-check); answers made().
    static std::shared_ptr<DuvoportRenderer> wait(double seconds);

    // Compiles both stages in the current context; nothing and the reason on failure.
    static std::optional<Programs> compile(QOpenGLExtraFunctions& gl, std::string& error);
    // The tile buffer of a plan: eight floats per tile, in the plan's order.
    static std::vector<float> tileValues(const DuvoportPlan& plan);
    // The block for one frame of a run.
    static DuvoportUniforms uniforms(const DuvoportDraw& frame, QSizeF viewport, QPointF source, QSizeF size,
                                     const DuvoportPlan& plan, bool hasPicture);
    // Draws halos then tiles with everything bound but the programs' inputs, which this binds:
    // the block in `block`, the instance values in `tiles` through `vao`, the picture in `texture`.
    static void drawTiles(QOpenGLExtraFunctions& gl, const Programs& programs, unsigned vao, unsigned ubo,
                          unsigned tiles, int count, unsigned texture, const DuvoportUniforms& block);
    // A texture (RGBA8) holding a BGRA picture; 0 when none could be made.
    static unsigned texture(QOpenGLExtraFunctions& gl, const QImage& picture);

    // The settled end state drawn off screen from `picture` for a window of `size` points,
    // compared with the picture outside its four rounded corners: (compared, different), or
    // (0, −1) when it could not be drawn. Main thread.
    std::pair<int, int> finalDifference(const QImage& picture, QSizeF size, const DuvoportPlan& plan);
    // One frame drawn off screen on a transparent panel of `viewport` points at `scale` pixels a
    // point (premultiplied ARGB), `picture` settling into the tiles; a null image on failure.
    QImage render(const DuvoportDraw& frame, QSizeF viewport, QPointF source, QSizeF size, const DuvoportPlan& plan,
                  const QImage& picture, double scale);

    // Programs usable in `context` when it shares objects with the renderer's; else none.
    std::optional<Programs> sharedWith(QOpenGLContext* context) const;

    ~DuvoportRenderer();

private:
    DuvoportRenderer() = default;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOffscreenSurface> surface_;
    Programs programs_;
    std::mutex drawing_;
};

// The real panel of a run: a full-screen, transparent, click-through Qt Quick window drawing
// through the shared renderer. Nothing when the renderer is not ready.
std::unique_ptr<DuvoportStage> makeDuvoportPanel(QRect screen, std::function<double()> now);

}  // namespace duvo
