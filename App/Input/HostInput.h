#pragma once

#include "App/Input/InputBackend.h"
#include "DuvoKit/Core/Geometry.h"
#include "DuvoKit/Input/Delivery.h"
#include "DuvoKit/Input/InputEvent.h"
#include "DuvoKit/Input/KeyLedger.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace duvo {

// Turns one viewer's input events for one shared window into X input events that reach that
// window's application: presses, releases, moves and drags, scrolling, keys and typed text.
// One belongs to one host session and is used on the main thread only.
//
// Input reaches only the shared window: keys and text go out only while it, or a window
// transient for it, has the focus and no other program holds the keyboard grabbed (its own
// open menu may); a press goes through the server's input only when the pointer really is over
// the spot (the server may keep the pointer off an area no output shows); everything else is
// refused with a notice. A point off the window reaches the screen only where one of its
// application's popups reaches outside it; elsewhere it is held at the window's edge.
// X events carry no mark of their sender, so the host knows its own pointer moves by where it
// put the pointer: every move it makes, whichever session makes it, is noted with the
// backend's `PointerOwner`.
class HostInput {
public:
    struct Counts {
        std::int64_t hid = 0;      // posted through the server's input
        std::int64_t process = 0;  // sent to the window alone
        std::int64_t refused = 0;
        std::int64_t keys = 0;
        std::int64_t text = 0;
    };

    struct Stuck {
        std::vector<std::uint16_t> keys;
        std::uint64_t flags = 0;
    };

    static constexpr const char* panelNotice =
        "This click wasn’t sent: an open or save panel covers the window on the other Mac.";
    static constexpr const char* unreachableNotice =
        "This click wasn’t sent: the pointer can’t reach the window on the other Mac.";
    static constexpr const char* focusNotice =
        "These keys weren’t sent: another window has the focus on the other Mac.";
    // Precise scrolling arrives in points; one wheel click stands for this many.
    static constexpr double pointsPerClick = 40;
    // At most this many wheel clicks come of one scroll event.
    static constexpr int clicksPerEvent = 100;
    // X carries no click count: a toolkit counts a press as the next of a run when it comes
    // within this many seconds and pixels of the one before (Qt's and GTK's defaults).
    static constexpr double multiClickTime = 0.4;
    static constexpr double multiClickDistance = 5;

    // `focus` brings the shared window the keyboard focus without raising it and says whether
    // it could; `now` is a monotonic clock in seconds.
    HostInput(std::uint32_t windowID, std::int32_t pid, std::shared_ptr<InputBackend> backend,
              std::function<bool(std::uint32_t window)> focus, std::function<double()> now);

    void handle(const std::vector<InputEvent>& events);
    // Lets go of every key and button this viewer holds, and gives the host's Caps Lock back
    // as it was before this viewer first pressed it.
    void releaseAll();
    // While the host's screen is locked nothing goes down: it would reach the locker, not the
    // window. Locking lets go of what this viewer holds.
    void setLocked(bool locked);
    Stuck stuck();

    // Brings back a pointer that a person here finds stranded on a stage display.
    static void returnPointer(InputBackend& backend);

    const std::uint32_t windowID;
    const std::int32_t pid;
    Counts counts;
    std::function<void(const std::string& text)> notice = [](const std::string&) {};
    // Duvo's own windows on the host (its Windows window, Settings, another Mac's windows)
    // give way to the shared window, so that one covered only by them takes presses and keys
    // as an uncovered one does: `stepAside` lowers those of them under a root point and says
    // whether there was one; `holdsFocus` says whether one of them has the keyboard focus.
    // Unset, they count as any other program's windows.
    struct OwnWindows {
        std::function<bool(Point)> stepAside;
        std::function<bool()> holdsFocus;
    };
    OwnWindows ownWindows;

private:
    void post(const InputEvent::Mouse& mouse);
    void post(const InputEvent::Scroll& scroll);
    void post(const InputEvent::Key& key);
    // The X keycode a code's press goes to (a new one is chosen for a press, a repeat and a
    // release take the press's); none when nothing here makes that key.
    std::optional<std::uint8_t> keycodeOf(std::uint16_t code, bool press);
    void post(const InputEvent::Text& text);

    std::optional<Point> hostPoint(double x, double y);
    Delivery delivery(Point point);
    // The way of a press, once Duvo's own windows under it have stepped aside.
    Delivery pressWay(Point point);
    Delivery pointerWay(Delivery way, Point point);
    void focusIfNeeded();
    bool pointerIsDuvos(Point cursor);
    bool keysReachWindow();
    bool focusForKeys();
    void refuseKeys();
    // Moves the real pointer and says whether it arrived.
    bool moveTo(Point point);
    void scrollClicks(Delivery way, Point point, unsigned button, int clicks);
    // How many quick clicks must go before this press for the window to count it as the
    // viewer's click `clicks`; notes the press as posted.
    int clicksToReplay(std::int64_t button, Point point, std::int64_t clicks);

    std::shared_ptr<InputBackend> backend_;
    std::function<bool(std::uint32_t)> focus_;
    std::function<double()> now_;
    KeyLedger ledger_;
    std::map<std::int64_t, Delivery> pressed_;
    Point lastPoint_;
    std::string lastHit_;
    std::optional<std::pair<Rect, double>> frame_;
    // The application's open popups, as read last and when.
    std::optional<std::pair<std::vector<Rect>, double>> popups_;
    std::set<std::uint16_t> everPressed_;
    // The X keycode each code's last press went to: a character key's is whichever key makes
    // its character here.
    std::map<std::uint16_t, std::uint8_t> keycodes_;
    bool keysRefusedSaid_ = false;
    bool locked_ = false;
    // The host's Caps Lock before this viewer first pressed it; none until then.
    std::optional<bool> capsLockBefore_;
    double scrollLeft_[2] = {0, 0};  // points not yet turned into clicks (vertical, horizontal)

    // The last press posted, as the window's toolkit counts runs of clicks.
    struct Press {
        std::int64_t button = 0;
        Point point;
        double time = 0;
        std::int64_t clicks = 0;
    };
    std::optional<Press> lastPress_;
};

}  // namespace duvo
