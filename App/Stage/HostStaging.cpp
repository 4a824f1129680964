/*
 * Puts a window on a display made for it and later brings it home. stage() makes the display,
 * records the window in `staged_`, moves it and polls until it has arrived; release() sets a timer
 * for unstage(), which takes the record out and lets bringBack() move the window. repair() and
 * makeRoom() look after windows in between. The longer operations suspend, so `busy_` gives the
 * displays to one at a time, and an entry of `staged_` found before a wait has to be looked up
 * again after it.
 */
#include "App/Stage/HostStaging.h"

#include "App/Stage/HostStage.h"
#include "App/Stage/detail/StageText.h"
#include "DuvoKit/Windows/StagePlan.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"
#include "DuvoPlatform/Windows/WindowServer.h"

#include <QSettings>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>

namespace duvo {

namespace {

constexpr double step = 0.05;              // the wait between looks at `busy` and between checks
constexpr double arrangeWithin = 3;        // seconds for a new display to come up
// 60 looks 0.05 s apart make up the 3 s that the failure message names.
constexpr int arrivalChecks = 60;
constexpr double afterFirstMove = 0.2;
// With the 0.1 s wait, up to 2 s for a returning window to clear its old display.
constexpr int offDisplayPolls = 20;
constexpr double offDisplayPoll = 0.1;
constexpr double frontRecheck = 0.4;
constexpr double repairPause = 0.3;
// Steps of 0.05 s, so a growing display gets up to 2 s.
constexpr int growthPolls = 40;
constexpr double tolerance = 2;            // points
constexpr double insetSide = 80;           // the fit inset of a display, left and right
constexpr double insetEnd = 40;            // and top and bottom
constexpr int defaultSettle = 100;         // milliseconds

// Clears `busy` when a turn on the stage displays ends, whatever the way out.
class BusyTurn {
public:
    explicit BusyTurn(bool& busy) : busy_(&busy) {}
    ~BusyTurn() { release(); }
    BusyTurn(const BusyTurn&) = delete;
    BusyTurn& operator=(const BusyTurn&) = delete;
    // May be called early. The pointer is dropped so that the destructor can't clear the flag a
    // second time, when it may already stand for another coroutine's turn.
    void release() {
        if (busy_) *busy_ = false;
        busy_ = nullptr;
    }

private:
    bool* busy_;
};

using StageText::twoPlaces;
using StageText::whole;

std::string sizeText(Size size) { return whole(size.width) + "×" + whole(size.height); }

std::string flag(bool value) { return value ? "true" : "false"; }

// Rectangles that merely touch don't intersect: a window ending at x 1920 is not on a display that
// begins at 1920.
bool intersects(const Rect& a, const Rect& b) {
    return a.minX() < b.minX() + b.width() && b.minX() < a.minX() + a.width() && a.minY() < b.minY() + b.height() &&
           b.minY() < a.minY() + a.height();
}

Point middle(const Rect& rect) { return {rect.minX() + rect.width() / 2, rect.minY() + rect.height() / 2}; }

// The left and top edges belong to the rectangle and the right and bottom ones don't, so a point
// on the border of two adjoining displays lies on one of them.
bool contains(const Rect& rect, Point point) {
    return point.x >= rect.minX() && point.x < rect.minX() + rect.width() && point.y >= rect.minY() &&
           point.y < rect.minY() + rect.height();
}

// The tolerance is inclusive on each axis: widths of 800 and 802 match, 800 and 803 don't.
bool sameSize(Size a, Size b) {
    return std::abs(a.width - b.width) <= tolerance && std::abs(a.height - b.height) <= tolerance;
}

QVariant preference(const char* key) { return QSettings().value(key); }

}  // namespace

HostStaging::HostStaging(Desktop desktop, HostClock clock, Log log)
    : desktop_(std::move(desktop)), clock_(std::move(clock)), log_(std::move(log)) {}

std::shared_ptr<HostStaging> HostStaging::make(Desktop desktop, HostClock clock, Log log) {
    return std::shared_ptr<HostStaging>(new HostStaging(std::move(desktop), std::move(clock), std::move(log)));
}

void HostStaging::write(const std::string& message) const {
    if (log_) {
        log_(message);
    } else {
        EventLog::write("host", message);
    }
}

std::string HostStaging::nameOf(std::int32_t pid) const {
    auto name = desktop_.appName(pid);
    if (!name || name->empty()) return "pid " + std::to_string(pid);
    return *name;
}

int HostStaging::settle() {
    QVariant stored = preference("DuvoStageSettle");
    if (!stored.isValid()) return defaultSettle;
    // Stored settings read back as text; a text that is a whole number counts as that number.
    std::string text = stored.toString().trimmed().toStdString();
    int value = 0;
    // The number must span the whole text: "250" gives 250, while "250ms" stops at the "m" and
    // gives the default, as does a number too large for an int.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return defaultSettle;
    return value;
}

bool HostStaging::keep(std::uint32_t window) {
    auto found = staged_.find(window);
    if (found == staged_.end()) return false;
    // The timer still fires, but finds its shared flag set and does nothing. Clearing `leaving`
    // then makes repair() look after the window again.
    if (found->second.leaving) *found->second.leaving = true;
    found->second.leaving.reset();
    return true;
}

bool HostStaging::inPlace(const std::optional<Rect>& bounds, const Rect& arranged, Size own) const {
    if (!bounds || !intersects(*bounds, arranged)) return false;
    // Without a usable size to compare, overlapping the display is enough.
    if (own.width <= 0 || own.height <= 0) return true;
    return sameSize(bounds->size, own);
}

StageTask<void> HostStaging::waitForTurn() {
    while (busy_) co_await StageSleep{clock_, step};
    // No wait lies between seeing the flag clear and setting it, so two waiters can't both get the
    // turn. The caller must hand the flag to a BusyTurn at once, or the next waiter would wait
    // forever.
    busy_ = true;
}

StageTask<void> HostStaging::activate(const std::string& how, std::int32_t pid, std::uint32_t window,
                                      const std::string& title) {
    // "front" activates the window, which raises it, "none" leaves it alone, and any other value,
    // an unknown one included, sets the focus. The pause after it applies to all three, and
    // stage() counts on it as the wait between two checks.
    if (how == "front") {
        desktop_.bringOnStage(pid, title);
    } else if (how != "none") {
        desktop_.focus(pid, window);
    }
    co_await StageSleep{clock_, step};
}

StageTask<std::optional<HostStaging::Window>> HostStaging::stage(Window window, Size own, Uuid session) {
    auto self = shared_from_this();
    // Moves are checked against the owning process, so a window without one can't be staged.
    if (!window.pid) co_return std::nullopt;
    const std::uint32_t id = window.id;
    const std::int32_t pid = *window.pid;
    const std::string label = StageText::sessionLabel(session);
    // Already staged: the pending return is cancelled and no turn is needed.
    if (keep(id)) co_return window;

    co_await waitForTurn();
    BusyTurn turn(busy_);
    // Another call may have staged the same window while this one waited; without a second look it
    // would get a second display.
    if (keep(id)) co_return window;

    const double started = clock_.now();
    // Remembers the app to give the front back to. An app that has a staged window doesn't count,
    // since staging itself may have focused it; `lastFront_` then keeps the earlier one.
    if (auto front = desktop_.front(); front && front->pid != pid) {
        bool ownsStaged = std::any_of(staged_.begin(), staged_.end(),
                                      [&](const auto& entry) { return entry.second.pid == front->pid; });
        if (!ownsStaged) lastFront_ = front;
    }
    const auto savedFront = lastFront_;
    // The place to return to has to be read before the window moves. The server's reading is
    // preferred over the frame passed in, which may be older.
    const auto before = desktop_.ownFrame(id);
    const Point origin = before ? before->origin : window.frame.origin;
    // Taken before the display exists, to tell afterwards which windows its arrival shifted.
    const auto snapshot = desktop_.windowsNow();

    std::shared_ptr<Display> display;
    try {
        display = desktop_.makeDisplay("Duvo Stage " + window.app, StagePlan::displaySize(own),
                                       window.bundleID.empty() ? window.app : window.bundleID);
    } catch (const std::exception& error) {
        write(label + ": no stage display: " + error.what());
        co_return std::nullopt;
    }
    if (!display) {
        write(label + ": no stage display: the display could not be made");
        co_return std::nullopt;
    }
    // A named awaiter: GCC 12 destroys some temporaries of a co_await expression twice.
    StageCallback<std::optional<Rect>> arranging([display](auto report) {
        display->frameWhenArranged(arrangeWithin, std::move(report));
    });
    const auto arranged = co_await arranging;
    if (!arranged) {
        write(label + ": the stage display didn’t come up");
        display->remove();
        co_return std::nullopt;
    }
    write(label + ": stage display " + std::to_string(display->id()) + " at " + whole(arranged->minX()) + "," +
          whole(arranged->minY()) + " " + sizeText(arranged->size) + " pt, " + StageText::scale(display->scale()) +
          "x, after " + twoPlaces(clock_.now() - started) + " s");
    // Recorded before the window moves, so that keep(), release() and releaseNow() can already
    // find it during the waits that follow.
    staged_[id] = Staged{display, *arranged, origin, pid, window.app, nullptr, ++generations_};

    // The setting is in milliseconds and the sleep in seconds: 100 becomes 0.1.
    co_await StageSleep{clock_, settle() / 1000.0};

    for (const auto& [other, place] : snapshot) {
        if (other == id || staged_.count(other)) continue;
        auto now = desktop_.ownFrame(other);
        if (!now) continue;
        // The old position with the present size shows whether the window was there before. With
        // the new display at x 1920, an 800 wide window that was at x 100 and is now at 2000 goes
        // back to 100; one that already reached past 1920 stays.
        Rect old{place.second, now->size};
        if (intersects(*now, *arranged) && !intersects(old, *arranged)) {
            bool moved = desktop_.move(other, place.first, place.second);
            write(label + ": macOS put a window of " + nameOf(place.first) +
                  " on the new stage display; moved back: " + flag(moved));
        }
    }

    bool moved = desktop_.move(id, pid, StagePlan::origin(own, *arranged));
    write(label + ": " + window.app + " moved onto it: " + flag(moved));
    // A window manager unmaps windows of other desktops; a staged window must stay visible.
    desktop_.stick(id, true);

    QVariant stored = preference("DuvoStageActivate");
    const std::string how = stored.isValid() ? stored.toString().toStdString() : "focus";
    co_await activate(how, pid, id, window.title);

    // The window has arrived when both the listed frame and the window's own listing put it on the
    // display at its size. The listing is asked for last, once the frame alone looks right.
    for (int failed = 0;;) {
        std::optional<Window> arrived;
        if (inPlace(desktop_.listedFrame(id), *arranged, own)) {
            arrived = desktop_.listed(id);
            if (arrived && !inPlace(arrived->frame, *arranged, own)) arrived.reset();
        }
        if (arrived) {
            write(label + ": " + window.app + " on its stage display after " + twoPlaces(clock_.now() - started) +
                  " s (" + how + ")");
            giveBack(savedFront, pid, label);
            // repair() returns at once while `busy_` is set, so the turn has to end before the
            // call.
            turn.release();
            co_await repair();
            co_return arrived;
        }
        if (++failed >= arrivalChecks) break;
        // Activation is tried again after about 1 and 2 s. activate() sleeps one step itself, so
        // these rounds take as long as the others.
        if (failed == 20 || failed == 40) {
            co_await activate(how, pid, id, window.title);
        } else {
            co_await StageSleep{clock_, step};
        }
    }

    write(label + ": " + window.app + " didn’t come on its stage display within 3 s (" + how + "); taking it back");
    // The entry may be gone: an unstage() that began during the waits has taken it and brings the
    // window back itself once this turn ends.
    if (auto entry = staged_.find(id); entry != staged_.end()) {
        Staged record = std::move(entry->second);
        // Erased before the wait, so the window no longer counts as staged while it goes back.
        // bringBack() runs within the turn held here.
        staged_.erase(entry);
        co_await bringBack(id, std::move(record), label);
    }
    co_return std::nullopt;
}

void HostStaging::release(std::uint32_t window, double delay, Uuid session) {
    auto found = staged_.find(window);
    if (found == staged_.end()) return;
    // A later release replaces an earlier one. The old flag stays set for the old timer, which is
    // why the new timer gets a flag of its own.
    if (found->second.leaving) *found->second.leaving = true;
    auto cancelled = std::make_shared<bool>(false);
    found->second.leaving = cancelled;
    std::weak_ptr<HostStaging> weak = weak_from_this();
    // A negative delay counts as 0, and 1.5 s becomes 1500 ms.
    auto wait = std::chrono::milliseconds(std::llround(std::max(0.0, delay) * 1000));
    clock_.after(wait, [weak, cancelled, window, session] {
        if (*cancelled) return;
        auto self = weak.lock();
        if (!self) return;
        start(self->unstage(window, session));
    });
}

StageTask<void> HostStaging::unstage(std::uint32_t window, std::optional<Uuid> session) {
    auto self = shared_from_this();
    auto found = staged_.find(window);
    if (found == staged_.end()) co_return;
    Staged record = std::move(found->second);
    // Taken out before the wait for a turn, so a stage() call in the meantime finds no entry and
    // makes a new display instead of keeping one that is about to go.
    staged_.erase(found);

    co_await waitForTurn();
    BusyTurn turn(busy_);
    const std::string label = session ? StageText::sessionLabel(*session) : "staging";
    // A new session staged the window again while this return waited: the window stands on
    // its new display and stays there; only the old display goes, and the new entry keeps the
    // place the window had before it was first staged.
    if (auto newer = staged_.find(window); newer != staged_.end()) {
        newer->second.origin = record.origin;
        record.display->remove();
        co_return;
    }
    co_await bringBack(window, std::move(record), label);
}

// The caller must hold the turn and have taken the record out of `staged_`. The window is moved
// home, its display removed, and the move repeated if the window isn't at its old place.
StageTask<void> HostStaging::bringBack(std::uint32_t window, Staged record, std::string label) {
    auto self = shared_from_this();
    const double started = clock_.now();
    const auto front = desktop_.front();
    QVariant mode = preference("DuvoStageReturn");
    // Unset counts as "move". With any other value the display goes first and the window is moved
    // once, after it has left the area.
    const bool moveFirst = !mode.isValid() || mode.toString() == "move";

    bool firstMove = false;
    if (moveFirst) {
        firstMove = desktop_.move(window, record.pid, record.origin);
        // Gives the window manager, which applies a move a little later, time to do so before the
        // display disappears.
        co_await StageSleep{clock_, afterFirstMove};
    }
    record.display->remove();
    desktop_.stick(window, false);

    // Waits until the window is clear of the area the display covered. An unreadable frame keeps
    // the wait going, and when the polls run out the return carries on regardless.
    for (int poll = 0; poll < offDisplayPolls; ++poll) {
        co_await StageSleep{clock_, offDisplayPoll};
        auto frame = desktop_.ownFrame(window);
        if (frame && !intersects(*frame, record.bounds)) break;
    }

    bool result;
    auto frame = desktop_.ownFrame(window);
    // A window already home is left there: for an origin of 100,100 a frame at 101,99 counts. The
    // log then reports how the first move went.
    if (moveFirst && frame && std::abs(frame->minX() - record.origin.x) <= tolerance &&
        std::abs(frame->minY() - record.origin.y) <= tolerance) {
        result = firstMove;
    } else {
        result = desktop_.move(window, record.pid, record.origin);
    }

    giveBack(front, record.pid, label);

    auto now = desktop_.ownFrame(window);
    std::string at = now ? whole(now->minX()) + "," + whole(now->minY()) : "?";
    write(label + ": " + record.app + " back from its stage display after " + twoPlaces(clock_.now() - started) +
          " s, moved back: " + flag(result) + ", at " + at + " (was " + whole(record.origin.x) + "," +
          whole(record.origin.y) + ")");
}

void HostStaging::giveBack(std::optional<FrontWindow> front, std::int32_t notPid, const std::string& label) {
    // `notPid` is the staged app; if it had the front beforehand, there is nobody to give it back
    // to.
    if (!front || front->pid == notPid) return;
    // The process is compared, not the window, so an app that now has another of its windows
    // focused is left as it is.
    if (auto now = desktop_.front(); now && now->pid == front->pid) return;
    const std::string name = nameOf(front->pid);
    if (desktop_.focus(front->pid, front->window)) {
        write(label + ": " + name + " has the front again");
    } else {
        write(label + ": " + name + " couldn’t take the front back");
    }
    std::weak_ptr<HostStaging> weak = weak_from_this();
    auto wait = std::chrono::milliseconds(std::llround(frontRecheck * 1000));
    // The staged app may answer its activation late and take the front again. The second look acts
    // on that app alone; if some third app has the front by then, it keeps it.
    clock_.after(wait, [weak, front = *front, notPid, label, name] {
        auto self = weak.lock();
        if (!self) return;
        auto now = self->desktop_.front();
        if (!now || now->pid != notPid) return;
        if (self->desktop_.focus(front.pid, front.window)) {
            self->write(label + ": the staged app took the front again; " + name + " has it back");
        }
    });
}

// Runs through without a wait, as no later turn can be counted on while quitting. Setting each
// `leaving` flag stops the timers that would otherwise still start an unstage().
void HostStaging::releaseNow() {
    for (auto& [window, record] : staged_) {
        if (record.leaving) *record.leaving = true;
        bool moved = desktop_.move(window, record.pid, record.origin);
        record.display->remove();
        desktop_.stick(window, false);
        write("staging: " + record.app + " back from its stage display as Duvo quits, moved back: " + flag(moved));
    }
    staged_.clear();
}

StageTask<void> HostStaging::repair() {
    auto self = shared_from_this();
    if (busy_) co_return;
    // A copy, because the loop suspends and staging or unstaging may change `staged_` meanwhile.
    const auto pass = staged_;
    for (const auto& [window, record] : pass) {
        // A window about to be returned isn't worth putting back.
        if (record.leaving) continue;
        auto display = record.display->bounds();
        auto listed = desktop_.listedFrame(window);
        auto server = desktop_.ownFrame(window);
        if (!display || !listed || !server) continue;
        if (!std::isfinite(server->width()) || !std::isfinite(server->height())) continue;
        const bool serverSized = server->width() > 0 && server->height() > 0;
        // A window has left when its middle lies outside the display or it is listed at another
        // size than the server has. The size is skipped where the server's isn't positive, since
        // it proves nothing then.
        const bool left = !contains(*display, middle(*listed)) || (serverSized && !sameSize(listed->size, server->size));
        if (!left) continue;

        // Set without waitForTurn(): nothing suspends between the check at the top, or the end of
        // the previous round's turn, and this line, so the flag is still clear.
        busy_ = true;
        BusyTurn turn(busy_);
        // Read before the focus call below takes the front away; giveBack() needs it.
        const auto front = desktop_.front();
        const bool moved = desktop_.move(window, record.pid, StagePlan::origin(server->size, *display));
        desktop_.focus(record.pid, window);
        co_await StageSleep{clock_, repairPause};
        auto again = desktop_.listedFrame(window);
        const bool onStage = again && contains(*display, middle(*again)) &&
                             (!serverSized || sameSize(again->size, server->size));
        write("staging: " + record.app + " had left its stage display (at " + whole(listed->minX()) + "," +
              whole(listed->minY()) + " " + sizeText(listed->size) + "); moved back: " + flag(moved) +
              ", on its stage again: " + flag(onStage));
        giveBack(front, record.pid, "staging");
    }
}

StageTask<void> HostStaging::makeRoom(std::uint32_t window, Size size, Uuid session) {
    auto self = shared_from_this();
    if (!staged_.count(window)) co_return;
    const std::string label = StageText::sessionLabel(session);
    const Size needed = StagePlan::displaySize(size);
    auto fits = [&](const Rect& frame) { return frame.width() >= needed.width && frame.height() >= needed.height; };
    // The middle of a display that is large enough, when the window grown where it stands
    // would reach too near its right or bottom edge. Not a turn on the displays.
    auto toMiddle = [&](const Staged& record, const Rect& frame) {
        auto own = desktop_.ownFrame(window);
        if (!own) return;
        const double right = frame.minX() + frame.width() - insetSide;
        const double bottom = frame.minY() + frame.height() - insetEnd;
        // On a display from x 0 to 1920 the limit is 1840. A window at x 200 growing to 1600 ends
        // at 1800 and stays where it is; at 1700 it would end at 1900 and is moved.
        if (own->minX() + size.width <= right && own->minY() + size.height <= bottom) return;
        bool moved = desktop_.move(window, record.pid, StagePlan::origin(size, frame));
        write(label + ": to the middle of its stage display for " + sizeText(size) + " pt: " + flag(moved));
    };

    // Unreadable bounds become an empty rectangle, which is too small for any positive need and so
    // leads on to the growth below.
    Rect frame = staged_[window].display->bounds().value_or(Rect{});
    if (fits(frame)) {
        toMiddle(staged_[window], frame);
        co_return;
    }

    co_await waitForTurn();
    BusyTurn turn(busy_);
    // While this growth waited, a return may have taken the window back or another growth
    // grown the same display: look again, so a display never shrinks below what it has.
    auto entry = staged_.find(window);
    if (entry == staged_.end()) co_return;
    // Copied out of the entry, which may be erased during the waits; the shared pointer keeps the
    // display object alive until this growth is done.
    const std::shared_ptr<Display> display = entry->second.display;
    const std::int32_t pid = entry->second.pid;
    frame = display->bounds().value_or(Rect{});
    if (fits(frame)) {
        turn.release();
        toMiddle(entry->second, frame);
        co_return;
    }

    // Neither side gets smaller. For a need of 1500×900 on a display of 1800×800, the width is at
    // least 1800 and the height is 900 plus the slack.
    const Size grown{std::max(needed.width + StagePlan::slack.width, frame.width()),
                     std::max(needed.height + StagePlan::slack.height, frame.height())};
    const double started = clock_.now();
    if (!display->resize(grown)) {
        write(label + ": the stage display didn’t grow to " + sizeText(grown) + " pt");
        co_return;
    }
    auto reached = [&](const Rect& now) {
        return now.width() >= grown.width - tolerance && now.height() >= grown.height - tolerance;
    };
    Rect now = display->bounds().value_or(Rect{});
    // When the time runs out the display is used at the size it has by then, and the log gives
    // that size.
    for (int poll = 0; poll < growthPolls && !reached(now); ++poll) {
        co_await StageSleep{clock_, step};
        now = display->bounds().value_or(Rect{});
    }
    // Looked up again after the waits. bringBack() later tests the window against these bounds, so
    // they must follow the growth.
    if (auto still = staged_.find(window); still != staged_.end()) still->second.bounds = now;

    auto own = desktop_.ownFrame(window);
    // The window may not have taken its new size yet, so it is centred by the larger value on each
    // axis: 1200×700 wanted and 1000×800 now give 1200×800.
    const Size centred = own ? Size{std::max(size.width, own->width()), std::max(size.height, own->height())} : size;
    const bool moved = desktop_.move(window, pid, StagePlan::origin(centred, now));
    write(label + ": stage display grown to " + sizeText(now.size) + " pt after " + twoPlaces(clock_.now() - started) +
          " s, window moved to its middle: " + flag(moved));
}

namespace {

// A stage display of the X server as staging uses it.
class ServerDisplay : public HostStaging::Display {
public:
    ServerDisplay(const std::string& name, Size points, const std::string& owner)
        : display_(name, DisplaySize{points.width, points.height}, owner) {}

    std::uint32_t id() const override { return display_.id(); }
    double scale() const override { return display_.scale(); }
    void frameWhenArranged(double seconds, std::function<void(std::optional<Rect>)> done) override {
        display_.frameWhenArranged(seconds, [done = std::move(done)](std::optional<DisplayRect> frame) {
            done(frame ? std::optional<Rect>(Rect{{frame->x, frame->y}, {frame->width, frame->height}})
                       : std::nullopt);
        });
    }
    std::optional<Rect> bounds() const override {
        // Looked up by id at each call, so that repair() and makeRoom() see where the display is
        // now and not where it first came up.
        auto frame = activeDisplayBounds(display_.id());
        if (!frame) return std::nullopt;
        return Rect{{frame->x, frame->y}, {frame->width, frame->height}};
    }
    bool resize(Size points) override { return display_.resize(DisplaySize{points.width, points.height}); }
    void remove() override { display_.remove(); }

private:
    StageDisplay display_;
};

// The process's short name, as the kernel keeps it.
std::optional<std::string> processName(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    // Linux cuts this name to 15 characters, so a longer program name shows shortened in titles
    // and logs.
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!file || !std::getline(file, name) || name.empty()) return std::nullopt;
    return name;
}

}  // namespace

HostStaging::Desktop HostStaging::Desktop::system() {
    Desktop desktop;
    desktop.makeDisplay = [](const std::string& name, Size points, const std::string& owner) {
        return std::shared_ptr<Display>(std::make_shared<ServerDisplay>(name, points, owner));
    };
    desktop.front = HostFocus::front;
    desktop.focus = HostFocus::focus;
    desktop.move = HostStage::move;
    desktop.bringOnStage = HostStage::bringOnStage;
    desktop.ownFrame = HostStage::ownFrame;
    desktop.listedFrame = HostStage::listedFrame;
    desktop.listed = [](std::uint32_t id) -> std::optional<Window> {
        auto* server = WindowServer::shared();
        // A window that isn't viewable gives none, which stage() takes as not yet arrived.
        if (!server || !server->isViewable(id)) return std::nullopt;
        auto frame = server->frame(id);
        if (!frame) return std::nullopt;
        auto pid = server->pid(id);
        std::string app = pid ? processName(*pid).value_or("") : "";
        // The bundle id stays empty here, so stage() passes the app's name as the display's owner
        // instead.
        return Window{id, pid, app, "", server->title(id).value_or(""), *frame};
    };
    desktop.windowsNow = [] {
        std::map<std::uint32_t, std::pair<std::int32_t, Point>> windows;
        auto* server = WindowServer::shared();
        if (!server) return windows;
        for (std::uint32_t id : server->clients()) {
            if (!server->isViewable(id) || !server->isNormal(id)) continue;
            auto pid = server->pid(id);
            auto frame = HostStage::ownFrame(id);
            // A window without a process or a frame is left out, since stage() needs both to move
            // it back.
            if (!pid || !frame) continue;
            windows[id] = {*pid, frame->origin};
        }
        return windows;
    };
    desktop.appName = processName;
    desktop.stick = HostStage::stick;
    return desktop;
}

}  // namespace duvo
