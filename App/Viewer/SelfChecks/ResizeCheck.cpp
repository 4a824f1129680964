/*
 * Plays six synthetic window drags and times how long the window, the host and the picture take to
 * agree on a size after each. run() takes its targets from steps(), moves through them with
 * frame() and polls agree() until it holds or time runs out. Everything it reads or moves goes
 * through the callbacks of Target, so the run itself holds no window pointer. Records gather in
 * order and are written once at the end, after which then_ is called; a run that finds no window
 * at its start does neither.
 */
#include "App/Viewer/SelfChecks/ResizeCheck.h"

#include "App/Viewer/ViewerWindow.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QPointer>
#include <QQuickWindow>

#include <cmath>
#include <cstdio>

namespace duvo {

namespace {

// The cast cuts off fractions, so a width of 800.6 prints as 800 in the log, while pair() keeps
// the full number for the JSON.
std::string times(ResizeCheck::Size size) {
    return std::to_string(static_cast<long long>(size.width)) + "×" +
           std::to_string(static_cast<long long>(size.height));
}

nlohmann::json pair(ResizeCheck::Size size) { return nlohmann::json::array({size.width, size.height}); }

}  // namespace

ResizeCheck::Target ResizeCheck::targetOf(ViewerWindow& window) {
    // A QPointer turns null when its QObject is destroyed, so the callbacks can still be called
    // after the window has closed in the middle of a run.
    QPointer<ViewerWindow> weak(&window);
    Target target;
    target.content = [weak]() -> std::optional<Size> {
        if (!weak) return std::nullopt;
        const FrameSink::Size content = weak->contentSize();
        return Size{content.width, content.height};
    };
    target.resize = [weak](Size size) {
        if (!weak) return;
        QQuickWindow& shown = weak->window();
        // X keeps a window's top-left corner where it is as it takes a new size; the band
        // stands above the picture the check sizes.
        shown.resize(int(size.width), int(size.height + ViewerWindow::bandHeight));
    };
    target.simulateDrag = [weak](bool dragging) {
        if (weak) weak->simulatingDrag = dragging;
    };
    target.sendFinal = [weak] {
        if (weak) weak->sendSize(true);
    };
    target.picture = [weak] { return weak ? weak->pictureSize() : Size{}; };
    target.accepted = [weak]() -> std::optional<Size> { return weak ? weak->lastAccepted() : std::nullopt; };
    return target;
}

ResizeCheck::ResizeCheck(Target target, std::function<void()> then, CheckClock clock)
    : target_(std::move(target)), then_(std::move(then)), clock_(std::move(clock)) {}

// Targets derive from the start size, not from the step before, so a size the host rounds or
// refuses does not shift later targets. From 1000×700 they are 1200×700, 860×700, 860×900,
// 860×740, 1120×760 and 1000×700.
std::vector<ResizeCheck::Step> ResizeCheck::steps(Size start) {
    const double w = start.width;
    const double h = start.height;
    return {{"wider (right edge)", {w + 200, h}},         {"narrower (right edge)", {w - 140, h}},
            {"taller (bottom edge)", {w - 140, h + 200}}, {"shorter (bottom edge)", {w - 140, h + 40}},
            {"larger (corner)", {w + 120, h + 60}},      {"back (corner)", {w, h}}};
}

// From a width of 1000 to 1200, frame 1 gives 1006.67 rounded to 1007, frame 15 gives 1100 and
// frame 30 lands on 1200.
ResizeCheck::Size ResizeCheck::frame(Size from, Size to, int k) {
    return {std::round(from.width + (to.width - from.width) * k / 30),
            std::round(from.height + (to.height - from.height) * k / 30)};
}

bool ResizeCheck::agree(Size window, const std::optional<Size>& accepted, Size picture) {
    // With the window gone, run() compares two default sizes, which would match; the missing host
    // size is what makes the answer false.
    if (!accepted) return false;
    auto near = [](Size a, Size b) {
        return std::fabs(a.width - b.width) <= 1 && std::fabs(a.height - b.height) <= 1;
    };
    // Both are measured against the window, so host and picture may differ by 2 from each other:
    // 799 and 801 agree with a window of 800.
    return near(window, *accepted) && near(window, picture);
}

void ResizeCheck::start() { duvo::start(run(), [self = shared_from_this()] {}); }

CheckTask<> ResizeCheck::run() {
    auto self = shared_from_this();
    const auto start = target_.content();
    if (!start) co_return;
    for (const Step& step : steps(*start)) {
        // Read anew for each step, because the window may have ended somewhere other than the last
        // target. If it has closed, the loop ends and the records so far are still written.
        const auto from = target_.content();
        if (!from) break;
        target_.simulateDrag(true);
        for (int k = 1; k <= 30; ++k) {
            target_.resize(frame(*from, step.target, k));
            co_await sleep(0.016);
        }
        target_.simulateDrag(false);
        // Taken before the final size is sent, so the settling time includes the sending. The 0.02
        // s polling sets how fine the figure is.
        const double t0 = clock_.now();
        target_.sendFinal();
        std::optional<double> settled;
        for (;;) {
            co_await sleep(0.02);
            if (agree(target_.content().value_or(Size{}), target_.accepted(), target_.picture())) {
                settled = clock_.now() - t0;
                break;
            }
            // After 2 s the step counts as unsettled: settled stays empty, which becomes -1 in the
            // JSON and "not in 2 s" in the log.
            if (clock_.now() - t0 >= 2.0) break;
        }
        // The sizes are read again after this pause, so a late change shows in the record even if
        // the three had agreed earlier.
        co_await sleep(0.6);
        const auto accepted = target_.accepted();
        const Size window = target_.content().value_or(Size{});
        records.push_back({{"step", step.label},
                           {"asked", pair(step.target)},
                           {"accepted", accepted ? pair(*accepted) : nlohmann::json::array()},
                           {"picture", pair(target_.picture())},
                           {"window", pair(window)},
                           {"settledSeconds", settled.value_or(-1)}});
        EventLog::write("viewer", "resize check: " + step.label + ": asked " + times(step.target) + ", host " +
                                      (accepted ? times(*accepted) : std::string("-")) + ", window " + times(window) +
                                      ", settled " +
                                      (settled ? CheckResults::printed("%.2f s", *settled) : std::string("not in 2 s")));
        co_await sleep(0.4);
    }
    write();
    if (then_) then_();
}

void ResizeCheck::write() {
    nlohmann::json object;
    object["steps"] = records;
    const auto failed = CheckResults::write(resultsFile, object.dump(2) + "\n");
    EventLog::write("viewer", CheckResults::closing("resize check", std::to_string(records.size()) + " steps done", failed));
}

}  // namespace duvo
