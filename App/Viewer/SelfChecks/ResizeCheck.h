#pragma once

#include "App/Viewer/SelfChecks/CheckRun.h"
#include "DuvoPlatform/Video/FrameSink.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

class ViewerWindow;

// The resize self-check: drags the local window of one remote window in six steps as a person
// drags its right edge, its bottom edge and its corner, and records per step the size asked,
// the size the host's window took, the picture's size and the window's, and how long until the
// three agreed. Writes "resize-check.json" and a log line per step. Main thread.
class ResizeCheck : public std::enable_shared_from_this<ResizeCheck> {
public:
    using Size = FrameSink::Size;

    // What the check moves and reads of the viewer window.
    struct Target {
        std::function<std::optional<Size>()> content;  // none without a window
        // Gives the content this size, its top-left corner kept, as a drag frame would.
        std::function<void(Size size)> resize;
        std::function<void(bool dragging)> simulateDrag;
        std::function<void()> sendFinal;
        std::function<Size()> picture;
        std::function<std::optional<Size>()> accepted;
    };
    static Target targetOf(ViewerWindow& window);

    ResizeCheck(Target target, std::function<void()> then, CheckClock clock = CheckClock::system());

    static constexpr const char* resultsFile = "resize-check.json";

    struct Step {
        std::string label;
        Size target;
    };
    // The six steps from a start size.
    static std::vector<Step> steps(Size start);
    // The content size of drag frame k of 30 from c towards the target, in whole points.
    static Size frame(Size from, Size to, int k);
    // Whether window, host and picture agree within 1 pt.
    static bool agree(Size window, const std::optional<Size>& accepted, Size picture);

    void start();
    CheckTask<> run();

    std::vector<nlohmann::json> records;

private:
    void write();
    CheckSleep sleep(double seconds) const { return {clock_, seconds}; }

    Target target_;
    std::function<void()> then_;
    CheckClock clock_;
};

}  // namespace duvo
