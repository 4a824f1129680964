#pragma once

// The one X connection behind the virtual display calls and their queries. Internal to
// DuvoPlatform/VirtualDisplay: X headers stay out of every public header.

#include "DuvoPlatform/VirtualDisplay/detail/MonitorName.h"
#include "DuvoPlatform/VirtualDisplay/detail/MonitorPlacement.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace duvo {

struct XMonitor {
    Atom atom = None;
    std::string name;
    PixelRect rect;
    int outputs = 0;
};

// A spare output lit over a stage monitor. Xorg keeps the pointer inside what some CRTC
// shows, so a monitor without one is out of the pointer's reach; the dummy driver's
// disconnected DUMMY1-15 are such outputs, each with a CRTC of its own.
struct OutputBacking {
    RROutput output = None;
    RRCrtc crtc = None;
    RRMode mode = None;
    PixelSize size;
};

class XConnection {
public:
    // Starts opening the process's connection on a thread of its own, once; the monitors that
    // crashed processes left behind are swept away as it opens.
    static void open();
    // The process's connection, opening it when open() was not called. Waits for the opening
    // until a few seconds after it began at most, all callers together: an X server that has
    // not answered by then is logged once and gives nothing until it answers. Nothing too when
    // there is no X display or its RandR is older than 1.5 (the first with monitors of their own).
    static XConnection* shared();

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // Everything below needs the lock.
    Display* display() const { return display_; }
    Window root() const { return root_; }
    uint32_t ownerToken() const { return ownerToken_; }

    // Starts catching X errors of this connection; finishTrap() waits for the server to
    // answer everything sent so far and gives the first error code, or 0.
    void startTrap();
    int finishTrap();

    std::vector<XMonitor> monitors(bool activeOnly);
    // The rectangles the lit CRTCs show, but for `except`'s.
    std::vector<PixelRect> crtcRects(RRCrtc except = None);
    PixelSize screenSize();
    PixelSize maximumSize();
    bool setScreenSize(PixelSize size);
    std::optional<std::string> atomName(Atom atom);

    // Grows the screen so that it holds `rect`.
    bool growFor(const PixelRect& rect);
    // Puts a monitor on the screen, growing the screen when `rect` needs it; `output` is the
    // output backing it, or None. `replacing` is the rectangle of the monitor of that name
    // already there, kept on failure.
    bool setMonitor(Atom atom, const PixelRect& rect, std::optional<PixelRect> replacing = std::nullopt,
                    RROutput output = None);
    void deleteMonitor(Atom atom);

    // Lights a spare output (disconnected, its own CRTC free) with a mode of `rect`'s size at
    // `rect`'s place, the screen already holding `rect`; nothing when there is none or the
    // server refuses. `monitor` tells this backing's mode apart from the process's others.
    std::optional<OutputBacking> backWithSpareOutput(Atom monitor, const PixelRect& rect);
    // Shows `rect` instead; on failure the backing stays as it was.
    bool moveBacking(Atom monitor, OutputBacking& backing, const PixelRect& rect);
    // Turns the CRTC off and takes the mode away again.
    void releaseBacking(const OutputBacking& backing);
    // Shrinks the screen back towards the size it had before stage monitors grew it.
    void shrinkBack();
    // Removes stage monitors whose owning process has gone (crashed, killed), and gives back
    // the outputs and modes that backed them.
    void sweepLeftovers();

private:
    XConnection(Display* display, Window root);
    static XConnection* connect();
    bool ownerAlive(uint32_t token);
    std::optional<PixelSize> baseSize();
    void setBaseSize(std::optional<PixelSize> size);
    std::optional<RRMode> createMode(Atom monitor, PixelSize size);
    bool lightCrtc(RRCrtc crtc, const PixelRect& rect, RRMode mode, RROutput output);
    void dropMode(RROutput output, RRMode mode);
    void sweepLeftoverModes();

    std::mutex mutex_;
    Display* display_;
    Window root_;
    uint32_t ownerToken_ = 0;
    std::unordered_map<Atom, std::string> atomNames_;
};

// Holds the X server grabbed, so that reading the monitors, choosing a place and setting the
// monitor happen as one step even when another process places its monitors at the same time.
class XServerGrab {
public:
    explicit XServerGrab(XConnection& connection) : display_(connection.display()) { XGrabServer(display_); }
    ~XServerGrab() {
        XUngrabServer(display_);
        XFlush(display_);
    }
    XServerGrab(const XServerGrab&) = delete;
    XServerGrab& operator=(const XServerGrab&) = delete;

private:
    Display* display_;
};

}  // namespace duvo
