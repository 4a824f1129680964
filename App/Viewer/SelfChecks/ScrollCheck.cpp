/*
 * Sends synthetic scroll input to a remote window and judges the result from the scroll counters
 * that come back in the shown frames. run() plays the scenarios in a fixed order, since later ones
 * start from where earlier ones leave the page, while tracing() runs beside it and notes each
 * change of offset with its time. settle(), the bounce row and the Q3 latencies all read that
 * trace, so tracing must be running before the first input. Separately, record() saves pictures
 * while a label is set, sharing the label and count with run() under a lock. Rows collect in
 * results, and finish() writes them on every way out of run().
 */
#include "App/Viewer/SelfChecks/ScrollCheck.h"

#include "App/Viewer/SelfChecks/CheckUntil.h"

#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HomePaths.h"

#include <QImage>
#include <QString>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace duvo {

namespace {

// The label and the picture count are shared between the main thread, which sets the label,
// and the frame sinks' queues, which count and write.
struct Recording {
    std::mutex lock;
    std::optional<std::string> label;
    // Counts pictures only while a label is set and is not reset between labels: if "flick" stops
    // at 61, the first file of "bounce" is number 62.
    long counter = 0;
};

// A function-local static is created once, on first use, even when several threads arrive
// together.
Recording& recording() {
    static Recording shared;
    return shared;
}

std::string text(std::int64_t value) { return std::to_string(value); }

// The run's lists of deltas, made outside the coroutine (GCC cannot keep an initializer list's
// array in a coroutine frame).
std::vector<double> fromRest() { return {-10, -10, -10, -10, -10, -10, -10, -10, -5, -5, -2, -1}; }
// Adds up to 110 pt, the figure the momentum row's text states as sent; change both together.
std::vector<double> flick() { return {-10, -25, -25, -25, -25}; }
std::vector<double> pull() { return {15, 15, 15, 15, 15, 15, 15, 15, 5}; }

}  // namespace

ScrollCheck::ScrollCheck(std::shared_ptr<InputCheck> check, InputCheck::Source shown, ClockOffset clockOffset,
                         bool onX11)
    : check_(std::move(check)), shown_(std::move(shown)), clockOffset_(std::move(clockOffset)), onX11_(onX11) {
    // Calling an empty std::function throws, so missing sources are replaced by ones that answer
    // none and later calls need no check.
    if (!shown_) shown_ = [] { return std::optional<CheckFrame>(); };
    if (!clockOffset_) clockOffset_ = [] { return std::optional<double>(); };
}

void ScrollCheck::setRecording(std::optional<std::string> label) {
    std::lock_guard guard(recording().lock);
    recording().label = std::move(label);
}

// Zero padding keeps the files in order when sorted by name: label "flick" and number 2 give
// "flick-0002.png".
std::string ScrollCheck::frameName(const std::string& label, long number) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%04ld", number);
    return label + "-" + digits + ".png";
}

void ScrollCheck::record(const VideoFrame& shown) {
    std::string name;
    {
        // The lock covers just the label, the count and the name. The PNG is written after it is
        // released, so a slow disk holds up neither setRecording() nor another frame queue.
        std::lock_guard guard(recording().lock);
        if (!recording().label) return;
        recording().counter += 1;
        // Every second picture is kept, so file numbers are even. The count has already moved on
        // by the time an empty frame is turned away below, which leaves a gap in the numbers.
        if (recording().counter % 2 == 1) return;
        name = frameName(*recording().label, recording().counter);
    }
    const auto logs = HomePaths::logFolder();
    if (!logs || shown.isEmpty()) return;
    const auto folder = *logs / framesFolder;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // QImage wraps the frame's pixels without copying them, so they must stay alive until save()
    // returns.
    const QImage image(shown.pixels.get(), shown.width, shown.height, shown.bytesPerRow, QImage::Format_RGB32);
    image.save(QString::fromStdString((folder / name).string()), "PNG");
}

// Event i should bring the page to q0 + 4 × (i + 1), and its latency runs to the first trace entry
// at or after its sending that is within 1 pt of that. With q0 = 100, the third event expects 112
// and takes an entry of 111 or more; sent at 5.000 s and seen at 5.045 s, it gives 45 ms. One
// entry may answer several events. Events without a match are left out, so the result can be
// shorter than sent and its indexes need not line up. Both times must be on the same clock.
std::vector<double> ScrollCheck::q3Latencies(const std::vector<double>& sent, const std::vector<TraceEntry>& trace,
                                             std::int64_t q0) {
    std::vector<double> latencies;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::int64_t expected = q0 + 4 * std::int64_t(i + 1);
        for (const auto& entry : trace) {
            if (entry.at >= sent[i] && entry.offset >= expected - 1) {
                latencies.push_back((entry.at - sent[i]) * 1000);
                break;
            }
        }
    }
    return latencies;
}

// Zero means either the top of the page or no counters at all; code that must tell them apart
// tests shown_() as well, as atTop in run() does.
std::int64_t ScrollCheck::offset() const {
    const auto frame = shown_();
    return frame ? frame->scroll.offset : 0;
}

// On X11 a row marked x11Row is recorded as not passed whatever was measured, with the measurement
// kept in the detail.
void ScrollCheck::row(const std::string& name, bool pass, const std::string& detail, bool x11Row) {
    // What a trackpad's phases and momentum would prove cannot arrive through X's wheel clicks.
    if (x11Row && onX11_) {
        results.push_back({{"check", name}, {"pass", false}, {"detail", "not on X11: " + detail}});
        return;
    }
    results.push_back({{"check", name}, {"pass", pass}, {"detail", detail}});
}

// The first delta goes out with 1 as the third argument, the later ones with 2, and a closing
// event without a delta with 4. The deltas are taken by value so that the coroutine frame owns
// them across its sleeps.
CheckTask<> ScrollCheck::gesture(QPointF at, std::vector<double> deltas) {
    for (std::size_t i = 0; i < deltas.size(); ++i) {
        check_->wheelPixels(at, deltas[i], i == 0 ? 1 : 2, 0);
        co_await sleep(0.016667);
    }
    check_->wheelPixels(at, 0, 4, 0);
}

// Same pacing as gesture(), but the marks go in the fourth argument, 1, then 2, then a closing 3,
// and the third stays 0.
CheckTask<> ScrollCheck::momentumPhase(QPointF at, std::vector<double> deltas) {
    for (std::size_t i = 0; i < deltas.size(); ++i) {
        check_->wheelPixels(at, deltas[i], 0, i == 0 ? 1 : 2);
        co_await sleep(0.016667);
    }
    check_->wheelPixels(at, 0, 0, 3);
}

CheckTask<> ScrollCheck::wheel(QPointF at, double lines, int times) {
    for (int i = 0; i < times; ++i) {
        check_->wheelLines(at, lines);
        co_await sleep(0.05);
    }
}

// Gives the first change 0.25 s to arrive, then returns once the trace has been quiet for more
// than 0.3 s: with a last change at 10.00 s, shortly after 10.30 s. A page that keeps moving is
// given up on 3 s after the first pause. Input that takes longer than the quiet time to show is
// missed, so callers expecting lag use checkUntil() first.
CheckTask<> ScrollCheck::settle() {
    co_await sleep(0.25);
    const double t = now();
    for (;;) {
        if (now() >= t + 3.0) co_return;
        const double last = trace.empty() ? 0 : trace.back().at;
        if (now() - last > 0.3) co_return;
        co_await sleep(0.02);
    }
}

CheckTask<> ScrollCheck::tracing(std::weak_ptr<ScrollCheck> weak, std::shared_ptr<bool> stop) {
    std::optional<std::int64_t> last;
    while (!*stop) {
        // The strong reference is held for one pass and dropped before the sleep, so this loop
        // does not keep the check alive. The clock is copied first because it is reached through
        // self.
        auto self = weak.lock();
        if (!self) co_return;
        // Only changes are noted: offsets 0, 0, 4, 4, 8 make three entries. The time is the
        // frame's own, not that of this poll.
        if (auto frame = self->shown_(); frame && (!last || frame->scroll.offset != *last)) {
            self->trace.push_back({frame->at, frame->scroll.offset});
            last = frame->scroll.offset;
        }
        const CheckClock clock = self->check_->clock();
        self.reset();
        co_await CheckSleep{clock, 0.001};
    }
}

void ScrollCheck::start() { duvo::start(run(), [self = shared_from_this()] {}); }

CheckTask<> ScrollCheck::run() {
    auto self = shared_from_this();
    const auto area = InputCheck::item("appkitScroll");
    if (!area) {
        finish("no DuvoInputLayout with appkitScroll", -1);
        co_return;
    }
    const QPointF p(area->minX() + area->width() / 2, area->minY() + area->height() / 2);
    check_->raiseWindow();
    co_await sleep(1.5);
    // Without counters nothing below could be measured, so the run ends with an error and no rows;
    // -1 stands for a missing p95.
    if (!shown_()) {
        finish("no counters in the shown frames", -1);
        co_return;
    }
    // Shared with tracing(), which may look at the flag once more after this coroutine's frame is
    // gone.
    auto stop = std::make_shared<bool>(false);
    duvo::start(tracing(weak_from_this(), stop));

    check_->move(p);
    co_await sleep(0.5);
    co_await sleep(1.0);

    // A gesture from rest.
    {
        const std::int64_t o0 = offset();
        // The counters run on across scenarios, so rows compare the difference before and after.
        const auto g0 = shown_() ? shown_()->scroll.gestureEvents : 0;
        co_await gesture(p, fromRest());
        co_await settle();
        const std::int64_t moved = offset() - o0;
        const int got = int(shown_() ? shown_()->scroll.gestureEvents : 0) - int(g0);
        // The deltas add up to 93 pt, and ten percent either way gives 84 to 102 in whole points.
        // One phased event is enough, as joined events make the exact count unreliable.
        row("L14: a gesture from rest moves the page by its deltas (93 pt ± 10 %)", moved >= 84 && moved <= 102 && got > 0,
            "moved " + text(moved) + " pt; the scroll view got " + text(got) +
                " phased events of 12 (AppKit joins events that arrive together)",
            true);
    }
    // A flick and its momentum.
    {
        const std::int64_t m0 = offset();
        const auto e0 = shown_() ? shown_()->scroll.momentumEvents : 0;
        setRecording("flick");
        co_await gesture(p, flick());
        std::vector<double> deltas;
        double sum = 0;
        for (int i = 0; i < 16; ++i) {
            // Sixteen deltas ease from -30 to -3 in steps of 1.8, about 264 pt in all.
            deltas.push_back(i * 1.8 + -30.0);
            sum += deltas.back();
        }
        co_await momentumPhase(p, deltas);
        co_await settle();
        setRecording(std::nullopt);
        const std::int64_t m1 = offset();
        const int arrived = int(shown_() ? shown_()->scroll.momentumEvents : 0) - int(e0);
        co_await sleep(0.4);
        const std::int64_t m2 = offset();
        const std::int64_t moved = m1 - m0;
        const auto sent = std::int64_t(-sum);
        // The gesture alone sends 110 pt, so reaching 211 takes at least 101 pt from the momentum.
        // Equal offsets 0.4 s apart show that the page has stopped.
        row("momentum: the page moves on after the gesture and stops with the momentum",
            moved >= 211 && arrived > 7 && m2 == m1,
            "moved " + text(moved) + " pt: gesture 110 pt sent, momentum " + text(sent) + " pt sent; " +
                text(arrived) + " momentum events arrived; " + (m2 == m1 ? "still" : "still moving") + " 0.4 s later",
            true);
    }
    // Six clicks of 40 lines reach the top from wherever the flick left the page. A busy host
    // may show that only after a pause longer than settle() waits out, and the rows below
    // start from the top.
    const std::function<bool()> atTop = [this] { return shown_() && shown_()->scroll.offset == 0; };
    co_await wheel(p, 40, 6);
    // The run goes on whether or not the top was reached in time; the bounce row then fails on its
    // starting offset.
    co_await checkUntil(check_->clock(), laggingInput, atTop);
    co_await settle();
    // A pull past the top.
    {
        const std::optional<std::int64_t> top = shown_() ? std::optional(shown_()->scroll.offset) : std::nullopt;
        const double t0 = now();
        setRecording("bounce");
        co_await gesture(p, pull());
        co_await sleep(1.5);
        setRecording(std::nullopt);
        std::optional<std::int64_t> lowest;
        for (const auto& entry : trace) {
            // Looks for the smallest offset since the pull began, since the page goes below 0
            // while held past its top. The trace is needed here because the bounce is over by the
            // time offset() is read.
            if (entry.at >= t0 && (!lowest || entry.offset < *lowest)) lowest = entry.offset;
        }
        const std::int64_t least = lowest.value_or(top.value_or(0));
        const std::int64_t shownNow = offset();
        row("edge bounce: pulled past the top, back to 0", top.value_or(0) == 0 && least < -5 && shownNow == 0,
            "at the top " + text(top.value_or(0)) + " pt, pulled to " + text(least) + " pt, back to " + text(shownNow) +
                " pt",
            true);
    }
    // Wheel lines.
    {
        co_await checkUntil(check_->clock(), laggingInput, atTop);
        const std::int64_t w0 = offset();
        co_await wheel(p, -3, 3);
        const std::function<bool()> moved = [this, w0] { return offset() > w0; };
        // Waiting for the first movement keeps settle() from returning before a slow host has
        // reacted; settle() then lets the remaining clicks arrive before w1 is read.
        co_await checkUntil(check_->clock(), laggingInput, moved);
        co_await settle();
        const std::int64_t w1 = offset();
        row("wheel: lines move the page", w1 > w0, text(w0) + " → " + text(w1) + " pt", false);
    }
    // Q3: continuous scrolling.
    const std::int64_t q0 = offset();
    std::vector<double> sent;
    // Written out instead of using gesture() because each event needs its sending time. 121 events
    // of 4 pt ask for 484 pt over about 2 s.
    for (int i = 0; i < 121; ++i) {
        if (i > 0) co_await sleep(0.016667);
        check_->wheelPixels(p, -4, i == 0 ? 1 : 2, 0);
        sent.push_back(now());
        // Without a known clock offset this is the local wall time unchanged.
        sentOnHostClock.push_back(check_->clock().wall() + clockOffset_().value_or(0));
    }
    check_->wheelPixels(p, 0, 4, 0);
    co_await settle();
    q3 = q3Latencies(sent, trace, q0);
    const auto spread = CheckResults::spread(q3);
    const std::string shownDetail =
        q3.empty() ? "p50 -1 ms, p95 -1 ms, max -1 ms over 0 of " + std::to_string(sent.size()) + " events; moved " +
                         text(offset() - q0) + " pt of " + std::to_string(4 * sent.size())
                   : CheckResults::printed("p50 %.1f ms, p95 %.0f ms, max %.0f ms over %zu of %zu events; moved %lld pt of %zu",
                                           spread.p50, spread.p95, spread.max, q3.size(), sent.size(),
                                           static_cast<long long>(offset() - q0), 4 * sent.size());
    // X's wheel clicks move the page by the host's line, not 4 pt an event: the host sends one
    // click for every ten such events, and the page then jumps further than all ten asked, so
    // most events are matched with a move some later event caused. What that figure measures is
    // the quantisation, not the latency: on X11 the row says so and does not pass.
    row("Q3: continuous scroll → on the window's layer p50 ≤ 70 ms", spread.p50 >= 0 && spread.p50 <= 70, shownDetail,
        true);
    *stop = true;
    finish(std::nullopt, spread.p95);
}

// Writes the file for failed runs too: "error" appears only then, beside whatever rows and
// latencies had been gathered.
void ScrollCheck::finish(const std::optional<std::string>& error, double p95) {
    nlohmann::json object = CheckResults::summary(results);
    object["q3"] = q3;
    object["q3p95"] = p95;
    object["q3SentHost"] = sentOnHostClock;
    if (error) object["error"] = *error;
    const auto failed = CheckResults::write(resultsFile, object.dump(2) + "\n");
    EventLog::write("viewer", CheckResults::closing("scroll check", CheckResults::outcome(results, error), failed));
}

}  // namespace duvo
