#pragma once

#include "App/Viewer/FrameMeter.h"
#include "App/Viewer/SelfChecks/CheckRun.h"
#include "DuvoKit/Core/Geometry.h"
#include "DuvoKit/SelfCheck/FixtureInputState.h"
#include "DuvoKit/SelfCheck/FixtureKeyState.h"
#include "DuvoKit/SelfCheck/FixtureScrollState.h"

#include <nlohmann/json.hpp>

#include <QPointF>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace duvo {

class ViewerInput;

// The fixture application's state read from one picture, with the media time it was read and,
// when known, how many milliseconds before that the fixture drew it.
struct CheckFrame {
    FixtureInputState pointer;
    FixtureKeyState keys;
    FixtureScrollState scroll;
    double at = 0;
    std::optional<double> drawnAgo;

    static CheckFrame from(const FrameMeter::FixtureFrame& frame);
    // What a check uses when no frame came in time: counters 0, offset −20000, time 0.
    static CheckFrame none();
};

// The input self-check of one viewer window showing the fixture application: it drives the
// fixture through the window's own input item, as a person's input would go, and learns from
// the fixture's counters coming back in the pictures what arrived and how fast. It writes
// "input-check.json" in the logs folder. Also the scripted input (click scripts, a hover sweep,
// held keys) and the layout lookup of the scroll check. Main thread only.
class InputCheck : public std::enable_shared_from_this<InputCheck> {
public:
    using Source = std::function<std::optional<CheckFrame>()>;
    using Layout = std::map<std::string, Rect>;

    // The window under test: its input item (events go nowhere once it is gone) and how to
    // bring the window to the front and make it key.
    struct Target {
        QPointer<ViewerInput> input;
        std::function<void()> raise;
    };

    // `counters`: the newest decoded fixture frame; `shown`: the newest one shown on the layer.
    InputCheck(Target target, Source counters, Source shown, CheckClock clock = CheckClock::system());

    static constexpr const char* layoutKey = "DuvoInputLayout";
    static constexpr const char* clicksKey = "DuvoInputClicks";
    static constexpr const char* resultsFile = "input-check.json";

    // Runs the whole check in a task of its own; returns at once.
    void start();
    CheckTask<> run();

    // The items of a layout text; none when it is not JSON, not a non-empty object with
    // "items", or an item's value is not a list of numbers. Lists of other than four numbers
    // are skipped.
    static std::optional<Layout> layout(const std::string& text);
    // One item of the stored layout, read afresh on every call.
    static std::optional<Rect> item(const std::string& name);

    // The first decoded frame from now on; after 1 s without one, CheckFrame::none().
    CheckTask<CheckFrame> current();
    // One step: a baseline, the action, then a newly decoded frame in which `read` differs
    // (2 s at most); appends the row.
    CheckTask<> check(std::string name, std::function<unsigned(const CheckFrame&)> read, std::function<void()> act);
    // One text step: a decoded frame carrying the hash of `before` (2 s at most), the action,
    // then one carrying the hash of `text` (2 s at most); passes only with both, so a step whose
    // key left no trace fails. Appends the row.
    CheckTask<> checkText(std::string name, std::string before, std::string text, std::function<void()> act);
    // Whether a frame decoded from now on, within `seconds`, carries the hash of `text`.
    CheckTask<bool> textShown(std::string text, double seconds);
    // Writes the results file and the closing line.
    void finish(const std::optional<std::string>& error);

    // Input, in the window item's points from its top-left.
    void click(QPointF at, int count);
    void move(QPointF at);
    // A key press and release; `flags` are the Mac modifier masks (Command 0x100000, Shift 0x20000, …).
    void press(std::uint16_t code, const QString& characters, std::uint64_t flags);
    void modifier(std::uint16_t code, bool down);
    void insertText(const QString& text);
    // One wheel event: `lines` notches, or `pixels` of a precise scroll with a phase (1 began,
    // 2 changed, 4 ended) or a momentum phase (1 begin, 2 continue, 3 end).
    void wheelLines(QPointF at, double lines);
    void wheelPixels(QPointF at, double pixels, int phase, int momentum);

    // The scripted input: a click script (items split at ";": "x,y", "cmd:CODE", "wait:SECONDS"),
    // a hover sweep of `seconds` with three clicks on Increment, and keys held down for good.
    struct ScriptItem {
        enum class Kind { nothing, click, command, wait };
        Kind kind = Kind::nothing;
        double x = 0;
        double y = 0;
        std::uint16_t code = 0;
        double seconds = 0;
        friend bool operator==(const ScriptItem&, const ScriptItem&) = default;
    };
    static std::vector<ScriptItem> script(const std::string& text);
    void clickScript(const std::string& text);
    void sweep(double seconds);
    void hold(std::vector<std::uint16_t> codes);

    // What the run found; read by tests.
    std::vector<nlohmann::json> results;
    std::vector<double> latencies;
    std::vector<std::pair<double, double>> parts;  // click → drawn, drawn → decoded
    std::vector<double> shownLatencies;
    Layout items;
    // The text of the results file as finish() writes it.
    std::string resultsText() const;

    // The row's detail of a counter step.
    static std::string changed(unsigned before, unsigned after) {
        return std::to_string(before) + " → " + std::to_string(after);
    }
    static std::string still(unsigned before) { return "still " + std::to_string(before); }
    // The detail of the Q2 row: p50 with one decimal, so that 70.4 ms never reads as 70.
    static std::string q2Detail(const CheckResults::Spread& spread, std::size_t n);

    const CheckClock& clock() const { return clock_; }
    // Brings the window to the front and makes it key.
    void raiseWindow() const {
        if (target_.raise) target_.raise();
    }

private:
    CheckTask<> clickScriptRun(std::vector<ScriptItem> items);
    CheckTask<> sweepRun(double seconds);
    CheckTask<> holdRun(std::vector<std::uint16_t> codes);
    CheckTask<> clicks(Rect increment);
    // The rows, built outside the coroutines.
    void stepRow(const std::string& name, unsigned before, std::optional<unsigned> after);
    void textRow(const std::string& name, const std::optional<std::string>& missedBefore, const std::string& text,
                 bool passed, std::uint16_t latest);
    void clickRows(int counted);
    void scrollScript(const std::string& name, QPointF at);
    CheckSleep sleep(double seconds) const { return {clock_, seconds}; }
    bool inputEnabled() const;
    void log(const std::string& text) const;

    Target target_;
    Source counters_;
    Source shown_;
    CheckClock clock_;
};

}  // namespace duvo
