#pragma once

#include "App/Viewer/SelfChecks/InputCheck.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace duvo {

// The scroll self-check of one viewer window showing the fixture application: gestures, a
// flick with momentum, a pull past the top, wheel lines and two seconds of continuous
// scrolling aimed at the fixture's scroll view, judged from the scroll offset the fixture draws
// into every picture as it shows on the window's layer. It writes "scroll-check.json", and PNG
// copies of the pictures shown during the flick and the pull into "scroll-frames". Main thread,
// but for `record`.
//
// X11 carries no scroll phases, pixel deltas or momentum to the fixture (the host's wheel
// clicks are whole lines), so the gesture, momentum and edge-bounce rows cannot pass as they
// are written for a trackpad: on X11 they report "not on X11" with what was measured.
class ScrollCheck : public std::enable_shared_from_this<ScrollCheck> {
public:
    using ClockOffset = std::function<std::optional<double>()>;

    ScrollCheck(std::shared_ptr<InputCheck> check, InputCheck::Source shown, ClockOffset clockOffset,
                bool onX11 = true);

    static constexpr const char* resultsFile = "scroll-check.json";
    static constexpr const char* framesFolder = "scroll-frames";

    void start();
    CheckTask<> run();

    // A picture shown in a fixture window: written as PNG while a label is set, every second
    // one. Any thread.
    static void record(const VideoFrame& shown);
    // The label the pictures are written under; none stops the writing.
    static void setRecording(std::optional<std::string> label);
    // The name of the file a recorded picture gets: label, hyphen, at least four digits.
    static std::string frameName(const std::string& label, long number);

    // Q3: the milliseconds from each send to the first trace entry at or after it that shows
    // its offset (expected − 1 or more).
    struct TraceEntry {
        double at = 0;
        std::int64_t offset = 0;
    };
    static std::vector<double> q3Latencies(const std::vector<double>& sent, const std::vector<TraceEntry>& trace,
                                           std::int64_t q0);

    std::vector<nlohmann::json> results;
    std::vector<double> q3;
    std::vector<double> sentOnHostClock;
    std::vector<TraceEntry> trace;

    void finish(const std::optional<std::string>& error, double p95);

private:
    CheckTask<> gesture(QPointF at, std::vector<double> deltas);
    CheckTask<> momentumPhase(QPointF at, std::vector<double> deltas);
    CheckTask<> wheel(QPointF at, double lines, int times);
    CheckTask<> settle();
    CheckTask<> tracing(std::weak_ptr<ScrollCheck> weak, std::shared_ptr<bool> stop);
    std::int64_t offset() const;
    // How long (s) the check waits for the page to show what its wheel clicks asked of it: far
    // longer than a quiet machine takes, as a busy one shows it seconds late.
    static constexpr double laggingInput = 15.0;

    CheckSleep sleep(double seconds) const { return {check_->clock(), seconds}; }
    double now() const { return check_->clock().now(); }
    void row(const std::string& name, bool pass, const std::string& detail, bool x11Row);

    std::shared_ptr<InputCheck> check_;
    InputCheck::Source shown_;
    ClockOffset clockOffset_;
    bool onX11_;
};

}  // namespace duvo
