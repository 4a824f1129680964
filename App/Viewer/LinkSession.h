#pragma once

#include "DuvoKit/Core/Geometry.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Protocol/MenuEntry.h"
#include "DuvoKit/Protocol/PopupPicture.h"
#include "DuvoKit/Protocol/Signal.h"
#include "DuvoKit/Protocol/WindowInfo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// What a host link asks of one of its open window sessions: the messages the host sends about
// it, the ways it ends, and its window turning lost or live. The viewer's window sessions
// implement it; a link keeps them by session id.
class LinkSession {
public:
    virtual ~LinkSession() = default;

    // The host's SDP offer, to be answered through the session's own sending.
    virtual void answer(const std::string& offer) = 0;
    virtual void add(const Signal::Candidate& candidate) = 0;
    virtual void notice(const std::string& text) = 0;
    virtual void received(const std::string& app, const std::vector<MenuEntry>& menus) = 0;
    // The host's encode and send times for this window, in milliseconds.
    virtual void setHostPart(double encode, double send) = 0;

    // Whether its window is still shown.
    virtual bool hasWindow() const = 0;
    // Whether this session's own media has shown a picture (not one a taken-over window kept).
    virtual bool pictured() const { return false; }
    // The size the host window took for resize request `number` and the largest its screen allows.
    virtual void accepted(double width, double height, std::int64_t number, double maxWidth, double maxHeight) = 0;
    virtual void live() = 0;
    virtual void lost() = 0;
    // Its host was found offline: the window shows it offline at once.
    virtual void offline() {}
    virtual void closedOnHost(bool stopped, bool revoked) = 0;
    // The host no longer shares with this Mac.
    virtual void revoked() = 0;

    // Ends the session for good; its window closes.
    virtual void stop(const std::string& reason) = 0;
    // The host would not show the window (too many open, the window gone): the session ends,
    // and its window says why before it closes.
    virtual void refused(const std::string& reason) { stop(reason); }
    // Ends its media only; the window stays.
    virtual void endMedia(const std::string& reason) = 0;

    // Opening, restoring and replacing: shows the window (a handed-over one when it reuses one).
    virtual void start() {}
    // Sets view only on the session and its window; true when the window's mode changed.
    virtual bool setViewOnly(bool viewOnly) {
        this->viewOnly = viewOnly;
        return false;
    }
    virtual void setLocked(bool, std::function<void()>) {}
    // The window's top-left corner on screen; none without a window.
    struct Point {
        double x = 0;
        double y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };
    virtual std::optional<Point> topLeft() const { return std::nullopt; }
    virtual void moveTo(Point) {}
    // The host window's title changed.
    virtual void retitle(const std::string& title) { window.title = title; }
    // The host window's application's open popups that reach outside it (none: all closed).
    virtual void showPopups(const std::vector<PopupPicture>&) {}
    // Its window's frame on screen, and whether it is the key window; none without a window.
    virtual std::optional<Rect> frame() const { return std::nullopt; }
    virtual bool isKey() const { return false; }
    // Makes its window the key window, in front.
    virtual void front() {}
    // Closes its window as the window's own close button would.
    virtual void close() {}

    Uuid id;
    // The host's window it shows, and the name of the host it was opened from.
    WindowInfo window;
    std::string host;
    // True while the session may be restored onto a new link.
    bool restorable = false;
    // Opened in the window of an earlier session (restored or restarted).
    bool reopened = false;
    // How many sessions in a row asked for this window again while its host stayed linked
    // ended before their first picture.
    int unpictured = 0;
    bool viewOnly = false;
    // The frame of the window this one opens centred on, set before `start`: a new window of an
    // application opens over the window the person works in, on that window's monitor.
    std::optional<Rect> over;
    // Called whenever its window closes, after any end of its media.
    std::function<void()> onWindowClosed;
};

}  // namespace duvo
