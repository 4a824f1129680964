/*
 * Makes, resizes and removes virtual displays through the DuvoVirtualDisplay calls, and waits on
 * timers until the server shows them ready. A staging display first takes a serial that no live
 * staging display of the process holds and gives it back on removal; the headless one uses a fixed
 * serial outside that set. The waits copy the id and one deadline into a chain of single-shot
 * timers, so they hold no pointer to the display object and may outlast it.
 */
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace duvo {

namespace {

// Serials held by live staging displays of this process. Main thread only.
std::set<uint32_t>& serials() {
    static std::set<uint32_t> held;
    return held;
}

using WallClock = std::chrono::system_clock;

uint32_t roundedSide(double points) { return static_cast<uint32_t>(StageDisplay::rounded(points)); }

[[noreturn]] void failWith(const VirtualDisplayError& reported) {
    VirtualDisplayError error = reported;
    // The layer always says why; a bare error is what an empty report would read as.
    if (error.localizedDescription.empty()) {
        error.localizedDescription = "The operation couldn't be completed. (Duvo.VirtualDisplay error 1.)";
    }
    throw StageDisplayError(error);
}

void afterPollInterval(std::function<void()> next) {
    // Rounded rather than cut, so that a product just under a whole number, such as 49.999, still
    // gives 50 ms.
    QTimer::singleShot(std::chrono::milliseconds(std::lround(StageDisplay::pollInterval * 1000)), Qt::PreciseTimer,
                       std::move(next));
}

bool isActiveFrame(const std::optional<DisplayRect>& bounds) {
    return bounds && bounds->width >= StageDisplay::smallestActiveSide &&
           bounds->height >= StageDisplay::smallestActiveSide;
}

// Looks once and, without a usable frame, books itself again, so `done` runs once: with the frame
// or, at the deadline, with nothing.
void pollActive(uint32_t id, WallClock::time_point deadline, StageDisplay::FrameHandler done) {
    // The deadline comes first, so a wait of no time gives nothing without looking.
    if (WallClock::now() >= deadline) {
        done(std::nullopt);
        return;
    }
    auto bounds = activeDisplayBounds(id);
    if (isActiveFrame(bounds)) {
        done(bounds);
        return;
    }
    afterPollInterval([id, deadline, done = std::move(done)] { pollActive(id, deadline, done); });
}

bool overlapsAnother(uint32_t id, const DisplayRect& frame) {
    for (uint32_t other : activeDisplayList(StageDisplay::overlapRoom)) {
        if (other == id) continue;
        auto bounds = activeDisplayBounds(other);
        if (bounds && bounds->intersects(frame)) return true;
    }
    return false;
}

void pollArranged(uint32_t id, WallClock::time_point deadline, StageDisplay::FrameHandler done) {
    if (WallClock::now() >= deadline) {
        done(std::nullopt);
        return;
    }
    // The inner wait shares the deadline rather than starting a fresh one. When it runs out, the
    // empty frame falls through to one more poll, whose own deadline check then reports nothing.
    pollActive(id, deadline, [id, deadline, done = std::move(done)](std::optional<DisplayRect> frame) {
        if (frame && !overlapsAnother(id, *frame)) {
            done(frame);
            return;
        }
        afterPollInterval([id, deadline, done] { pollArranged(id, deadline, done); });
    });
}

WallClock::time_point deadlineAfter(double seconds) {
    auto now = WallClock::now();
    if (!(seconds > 0)) return now;
    // Far beyond any real wait; keeps the conversion below from overflowing.
    seconds = std::min(seconds, 1e9);
    return now + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

double StageDisplay::rounded(double points) {
    // The largest even 32-bit number, so that the cast in roundedSide() cannot overflow.
    constexpr double largest = 4294967294.0;
    if (!(points > 0)) return 0;  // also NaN
    points = std::min(points, largest);
    // Halving, rounding up and doubling gives an even side: 801 becomes 400.5, 401, then 802,
    // while 800 stays.
    return 2 * std::ceil(points / 2);
}

uint32_t StageDisplay::serialOf(std::string_view owner) {
    uint32_t hash = 2166136261u;
    for (unsigned char byte : owner) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash <= 1 ? 1 : hash;
}

StageDisplay::StageDisplay(std::string_view name, DisplaySize points, std::string_view owner) {
    // The serial goes into the monitor's name, and a monitor of the same name is replaced, so a
    // second live display of one owner steps on: with 42 held it takes 43.
    uint32_t serial = serialOf(owner);
    while (serials().count(serial)) ++serial;  // wraps from 4294967295 to 0
    VirtualDisplayError error;
    display_ = DuvoVirtualDisplayCreate(name, roundedSide(points.width), roundedSide(points.height), serial, &error);
    if (!display_) failWith(error);
    serial_ = serial;
    id_ = DuvoVirtualDisplayID(display_);
    staging_ = true;
    serials().insert(serial_);
}

StageDisplay::StageDisplay(Headless headless) {
    uint32_t serial = serialOf(headlessOwner);
    VirtualDisplayError error;
    display_ = DuvoVirtualDisplayCreateProduct(headlessName, roundedSide(headless.points.width),
                                               roundedSide(headless.points.height), serial, headlessModel, &error);
    if (!display_) failWith(error);
    serial_ = serial;
    id_ = DuvoVirtualDisplayID(display_);
}

StageDisplay::~StageDisplay() { remove(); }

void StageDisplay::frameWhenActive(double seconds, FrameHandler done) const {
    auto deadline = deadlineAfter(seconds);
    uint32_t id = id_;
    // Even the first look waits for the event loop, so `done` never runs before this method has
    // returned.
    QTimer::singleShot(0, [id, deadline, done = std::move(done)] { pollActive(id, deadline, done); });
}

void StageDisplay::frameWhenArranged(double seconds, FrameHandler done) const {
    auto deadline = deadlineAfter(seconds);
    uint32_t id = id_;
    QTimer::singleShot(0, [id, deadline, done = std::move(done)] { pollArranged(id, deadline, done); });
}

bool StageDisplay::resize(DisplaySize points) {
    if (!display_) return false;
    return DuvoVirtualDisplayResize(display_, roundedSide(points.width), roundedSide(points.height));
}

void StageDisplay::remove() {
    if (!display_) return;
    // Drops the reference, which deletes the monitor, before the serial is free to be taken again.
    display_.reset();
    if (staging_) serials().erase(serial_);
}

double StageDisplay::scale() const { return displayScale(id_); }

bool StageDisplay::isStage(uint32_t id) {
    // Judged by the name behind the id, not by the serials held here, so another Duvo process's
    // stage displays count too.
    auto identity = displayIdentity(id);
    return identity.vendor == vendor && identity.model == stageModel;
}

bool StageDisplay::isHeadless(uint32_t id) {
    auto identity = displayIdentity(id);
    return identity.vendor == vendor && identity.model == headlessModel;
}

void StageDisplay::openConnection() { openDisplayConnection(); }

}  // namespace duvo
