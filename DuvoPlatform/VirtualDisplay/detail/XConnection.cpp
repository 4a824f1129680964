#include "DuvoPlatform/VirtualDisplay/detail/XConnection.h"

#include "DuvoPlatform/VirtualDisplay/VirtualDisplay.h"
#include "DuvoPlatform/Support/detail/XErrors.h"
#include "DuvoKit/Core/CHandle.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <X11/Xatom.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <string_view>
#include <thread>

namespace duvo {

namespace {

constexpr const char* baseSizeProperty = "_DUVO_STAGE_BASE_SIZE";

std::string ownerSelection(uint32_t token) {
    char name[64];
    std::snprintf(name, sizeof name, "_DUVO_STAGE_OWNER_%08X", token);
    return name;
}

// A backing mode's name carries the owner token, so that the sweep knows whose it is, and the
// monitor it backs, since the server refuses a second mode of the same name and timings:
//     DUVO-1A2B3C4D-0000012C 800x600
constexpr std::string_view modePrefix = "DUVO-";
constexpr std::size_t tokenDigits = 8;

std::string modeName(uint32_t token, Atom monitor, PixelSize size) {
    char name[64];
    std::snprintf(name, sizeof name, "DUVO-%08X-%08lX %dx%d", token, static_cast<unsigned long>(monitor), size.width,
                  size.height);
    return name;
}

std::optional<uint32_t> modeOwner(std::string_view name) {
    if (name.size() <= modePrefix.size() + tokenDigits || name.substr(0, modePrefix.size()) != modePrefix ||
        name[modePrefix.size() + tokenDigits] != '-') {
        return std::nullopt;
    }
    const char* first = name.data() + modePrefix.size();
    uint32_t token = 0;
    auto [end, error] = std::from_chars(first, first + tokenDigits, token, 16);
    if (error != std::errc() || end != first + tokenDigits) return std::nullopt;
    return token;
}

// The physical size told to clients: 96 pixels per inch, what X servers report by default.
int millimetres(int pixels) { return static_cast<int>(pixels * 25.4 / 96.0 + 0.5); }

}  // namespace

namespace {

// How long the process waits for the X server to answer its first connection: once, counted
// from when the opening began, whoever waits. The opening itself runs on a thread of its own,
// since a server that stopped answering would hold whichever thread opened it for good.
constexpr std::chrono::seconds answerBound{5};

struct Opening {
    std::mutex mutex;
    std::condition_variable finished;
    bool started = false;
    bool done = false;
    bool reported = false;
    std::chrono::steady_clock::time_point began;
    XConnection* connection = nullptr;
};

// Never destroyed: the opening thread may still wait on a stuck server as the process exits.
Opening& opening() {
    static auto* state = new Opening;
    return *state;
}

std::string seconds(std::chrono::steady_clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(duration).count());
    return text;
}

}  // namespace

XConnection* XConnection::connect() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 5)) {
        XCloseDisplay(display);
        return nullptr;
    }
    auto* made = new XConnection(display, DefaultRootWindow(display));
    made->sweepLeftovers();
    return made;
}

void XConnection::open() {
    Opening& state = opening();
    {
        std::lock_guard guard(state.mutex);
        if (state.started) return;
        state.started = true;
        state.began = std::chrono::steady_clock::now();
    }
    // Here, before the opening thread runs beside the caller's own X work.
    XErrors::install();
    std::thread([&state] {
        XConnection* made = connect();
        {
            // Both lines are written under the lock, so a late answer is never logged before
            // the silence it ends, nor after a caller already has the connection.
            std::lock_guard guard(state.mutex);
            if (state.reported) {
                EventLog::write("display", "the X server answered after " +
                                               seconds(std::chrono::steady_clock::now() - state.began) +
                                               " s");
            }
            state.connection = made;
            state.done = true;
        }
        state.finished.notify_all();
    }).detach();
}

XConnection* XConnection::shared() {
    open();
    Opening& state = opening();
    std::unique_lock lock(state.mutex);
    if (state.finished.wait_until(lock, state.began + answerBound, [&state] { return state.done; })) {
        return state.connection;
    }
    if (!state.reported) {
        state.reported = true;
        EventLog::write("display", "the X server did not answer within " + seconds(answerBound) +
                                       " s: no virtual displays until it does");
    }
    return nullptr;
}

XConnection::XConnection(Display* display, Window root) : display_(display), root_(root) {
    XErrors::watch(display);
    // The owner token marks this process's monitors. It is held as a selection by a window of
    // this connection, so the server itself forgets it when the process ends in any way.
    // The kernel's random bytes, not OpenSSL's: a connection is made on a thread that may still
    // be ending when the program does, and OpenSSL's state for that thread would then be left.
    while (ownerToken_ == 0) {
        if (getrandom(&ownerToken_, sizeof ownerToken_, 0) != sizeof ownerToken_) ownerToken_ = 0;
    }
    XSetWindowAttributes attributes{};
    Window owner = XCreateWindow(display_, root_, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0,
                                 &attributes);
    Atom selection = XInternAtom(display_, ownerSelection(ownerToken_).c_str(), False);
    XSetSelectionOwner(display_, selection, owner, CurrentTime);
    XSync(display_, False);
}

void XConnection::startTrap() { XErrors::take(display_); }

int XConnection::finishTrap() { return XErrors::take(display_); }

std::optional<std::string> XConnection::atomName(Atom atom) {
    if (atom == None) return std::nullopt;
    if (auto known = atomNames_.find(atom); known != atomNames_.end()) return known->second;
    startTrap();
    CHandle<char, XFree> name(XGetAtomName(display_, atom));
    finishTrap();
    if (!name) return std::nullopt;
    std::string text = name.get();
    // Atoms keep their names for the server's life, so a name read once stays right.
    atomNames_.emplace(atom, text);
    return text;
}

std::vector<XMonitor> XConnection::monitors(bool activeOnly) {
    std::vector<XMonitor> list;
    int count = 0;
    CHandle<XRRMonitorInfo, XRRFreeMonitors> infos(XRRGetMonitors(display_, root_, activeOnly ? True : False, &count));
    if (!infos) return list;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos.get()[i];
        list.push_back({info.name, atomName(info.name).value_or(""), {info.x, info.y, info.width, info.height},
                        info.noutput});
    }
    return list;
}

std::vector<PixelRect> XConnection::crtcRects(RRCrtc except) {
    std::vector<PixelRect> rects;
    CHandle<XRRScreenResources, XRRFreeScreenResources> resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return rects;
    for (int i = 0; i < resources->ncrtc; ++i) {
        if (resources->crtcs[i] == except) continue;
        CHandle<XRRCrtcInfo, XRRFreeCrtcInfo> crtc(XRRGetCrtcInfo(display_, resources.get(), resources->crtcs[i]));
        if (!crtc) continue;
        if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
            rects.push_back({crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)});
        }
    }
    return rects;
}

PixelSize XConnection::screenSize() {
    // Xlib's DisplayWidth is the size at connection time; the root window has the size now.
    Window rootReturn;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    XGetGeometry(display_, root_, &rootReturn, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
}

PixelSize XConnection::maximumSize() {
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    if (!XRRGetScreenSizeRange(display_, root_, &minWidth, &minHeight, &maxWidth, &maxHeight)) return screenSize();
    return {maxWidth, maxHeight};
}

bool XConnection::setScreenSize(PixelSize size) {
    startTrap();
    XRRSetScreenSize(display_, root_, size.width, size.height, millimetres(size.width), millimetres(size.height));
    return finishTrap() == 0;
}

std::optional<PixelSize> XConnection::baseSize() {
    Atom property = XInternAtom(display_, baseSizeProperty, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int read = XGetWindowProperty(display_, root_, property, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after,
                                  &data);
    CHandle<unsigned char, XFree> value(data);
    if (read != Success || !value || type != XA_CARDINAL || format != 32 || items != 2) return std::nullopt;
    auto* values = reinterpret_cast<long*>(value.get());  // format 32 arrives as longs
    return PixelSize{static_cast<int>(values[0]), static_cast<int>(values[1])};
}

void XConnection::setBaseSize(std::optional<PixelSize> size) {
    Atom property = XInternAtom(display_, baseSizeProperty, False);
    if (!size) {
        XDeleteProperty(display_, root_, property);
        return;
    }
    long values[2] = {size->width, size->height};
    XChangeProperty(display_, root_, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values), 2);
}

bool XConnection::growFor(const PixelRect& rect) {
    PixelSize screen = screenSize();
    PixelSize needed = MonitorPlacement::grown(screen, rect);
    if (needed == screen) return true;
    // Remember the person's own size once, so that the screen goes back to it when the last
    // stage monitor has gone.
    if (!baseSize()) setBaseSize(screen);
    return setScreenSize(needed);
}

bool XConnection::setMonitor(Atom atom, const PixelRect& rect, std::optional<PixelRect> replacing, RROutput output) {
    if (!growFor(rect)) return false;
    // A monitor naming its output stands in for the one the server would make of that output
    // by itself, so the lit spare output shows as this monitor alone.
    CHandle<XRRMonitorInfo, XFree> monitor(XRRAllocateMonitor(display_, output != None ? 1 : 0));
    if (!monitor) return false;
    monitor->name = atom;
    monitor->primary = False;
    monitor->automatic = False;
    monitor->x = rect.x;
    monitor->y = rect.y;
    monitor->width = rect.width;
    monitor->height = rect.height;
    monitor->mwidth = millimetres(rect.width);
    monitor->mheight = millimetres(rect.height);
    if (output != None) monitor->outputs[0] = output;
    // The server refuses a second monitor of the same name rather than replacing it, so the
    // old one goes first; the grab keeps anyone from seeing the moment between.
    if (replacing) deleteMonitor(atom);
    startTrap();
    XRRSetMonitor(display_, root_, monitor.get());
    int error = finishTrap();
    if (error != 0 && replacing) {
        monitor->x = replacing->x;
        monitor->y = replacing->y;
        monitor->width = replacing->width;
        monitor->height = replacing->height;
        monitor->mwidth = millimetres(replacing->width);
        monitor->mheight = millimetres(replacing->height);
        XRRSetMonitor(display_, root_, monitor.get());
        finishTrap();
    }
    return error == 0;
}

void XConnection::deleteMonitor(Atom atom) {
    startTrap();
    XRRDeleteMonitor(display_, root_, atom);
    finishTrap();  // a monitor someone else already removed is gone either way
}

std::optional<RRMode> XConnection::createMode(Atom monitor, PixelSize size) {
    std::string name = modeName(ownerToken_, monitor, size);
    CHandle<XRRModeInfo, XRRFreeModeInfo> info(XRRAllocModeInfo(name.c_str(), static_cast<int>(name.size())));
    if (!info) return std::nullopt;
    // Timings of a plain 60 Hz mode: nothing shows it, but the server wants them consistent.
    info->width = static_cast<unsigned>(size.width);
    info->hSyncStart = info->width + 48;
    info->hSyncEnd = info->width + 80;
    info->hTotal = info->width + 160;
    info->height = static_cast<unsigned>(size.height);
    info->vSyncStart = info->height + 3;
    info->vSyncEnd = info->height + 8;
    info->vTotal = info->height + 30;
    info->dotClock = static_cast<unsigned long>(info->hTotal) * info->vTotal * 60;
    startTrap();
    RRMode mode = XRRCreateMode(display_, root_, info.get());
    if (finishTrap() != 0 || mode == None) return std::nullopt;
    return mode;
}

bool XConnection::lightCrtc(RRCrtc crtc, const PixelRect& rect, RRMode mode, RROutput output) {
    CHandle<XRRScreenResources, XRRFreeScreenResources> resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return false;
    startTrap();
    Status status = XRRSetCrtcConfig(display_, resources.get(), crtc, CurrentTime, rect.x, rect.y, mode, RR_Rotate_0,
                                     output != None ? &output : nullptr, output != None ? 1 : 0);
    return finishTrap() == 0 && status == RRSetConfigSuccess;
}

void XConnection::dropMode(RROutput output, RRMode mode) {
    startTrap();
    XRRDeleteOutputMode(display_, output, mode);
    XRRDestroyMode(display_, mode);
    finishTrap();  // a mode someone else already took away is gone either way
}

std::optional<OutputBacking> XConnection::backWithSpareOutput(Atom monitor, const PixelRect& rect) {
    CHandle<XRRScreenResources, XRRFreeScreenResources> resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return std::nullopt;
    for (int i = 0; i < resources->noutput; ++i) {
        RROutput output = resources->outputs[i];
        CHandle<XRROutputInfo, XRRFreeOutputInfo> info(XRRGetOutputInfo(display_, resources.get(), output));
        // A connected output is a monitor someone may plug in or use; one already lit is taken.
        if (!info || info->connection != RR_Disconnected || info->crtc != None) continue;
        for (int c = 0; c < info->ncrtc; ++c) {
            CHandle<XRRCrtcInfo, XRRFreeCrtcInfo> crtc(XRRGetCrtcInfo(display_, resources.get(), info->crtcs[c]));
            if (!crtc || crtc->mode != None || crtc->noutput != 0) continue;
            PixelSize size{rect.width, rect.height};
            auto mode = createMode(monitor, size);
            if (!mode) return std::nullopt;
            startTrap();
            XRRAddOutputMode(display_, output, *mode);
            bool added = finishTrap() == 0;
            if (!added || !lightCrtc(info->crtcs[c], rect, *mode, output)) {
                dropMode(output, *mode);
                return std::nullopt;
            }
            return OutputBacking{output, info->crtcs[c], *mode, size};
        }
    }
    return std::nullopt;
}

bool XConnection::moveBacking(Atom monitor, OutputBacking& backing, const PixelRect& rect) {
    PixelSize size{rect.width, rect.height};
    if (size == backing.size) return lightCrtc(backing.crtc, rect, backing.mode, backing.output);
    auto mode = createMode(monitor, size);
    if (!mode) return false;
    startTrap();
    XRRAddOutputMode(display_, backing.output, *mode);
    bool added = finishTrap() == 0;
    if (!added || !lightCrtc(backing.crtc, rect, *mode, backing.output)) {
        dropMode(backing.output, *mode);
        return false;
    }
    dropMode(backing.output, backing.mode);
    backing.mode = *mode;
    backing.size = size;
    return true;
}

void XConnection::releaseBacking(const OutputBacking& backing) {
    CHandle<XRRScreenResources, XRRFreeScreenResources> resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (resources) {
        CHandle<XRRCrtcInfo, XRRFreeCrtcInfo> crtc(XRRGetCrtcInfo(display_, resources.get(), backing.crtc));
        // Someone may have given the CRTC to something else meanwhile: theirs is left alone.
        if (crtc && crtc->mode == backing.mode) lightCrtc(backing.crtc, {}, None, None);
    }
    dropMode(backing.output, backing.mode);
}

void XConnection::sweepLeftoverModes() {
    CHandle<XRRScreenResources, XRRFreeScreenResources> resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return;
    std::vector<RRMode> dead;
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& mode = resources->modes[i];
        auto owner = modeOwner(std::string_view(mode.name, mode.nameLength));
        if (owner && !ownerAlive(*owner)) dead.push_back(mode.id);
    }
    if (dead.empty()) return;
    for (int i = 0; i < resources->noutput; ++i) {
        RROutput output = resources->outputs[i];
        CHandle<XRROutputInfo, XRRFreeOutputInfo> info(XRRGetOutputInfo(display_, resources.get(), output));
        if (!info) continue;
        RRMode shown = None;
        if (info->crtc != None) {
            CHandle<XRRCrtcInfo, XRRFreeCrtcInfo> crtc(XRRGetCrtcInfo(display_, resources.get(), info->crtc));
            if (crtc) shown = crtc->mode;
        }
        for (int m = 0; m < info->nmode; ++m) {
            if (std::find(dead.begin(), dead.end(), info->modes[m]) == dead.end()) continue;
            if (info->modes[m] == shown) lightCrtc(info->crtc, {}, None, None);
            startTrap();
            XRRDeleteOutputMode(display_, output, info->modes[m]);
            finishTrap();
        }
    }
    for (RRMode mode : dead) {
        startTrap();
        XRRDestroyMode(display_, mode);
        finishTrap();
    }
}

void XConnection::shrinkBack() {
    auto base = baseSize();
    if (!base) return;
    std::vector<PixelRect> remaining = crtcRects();
    for (const auto& monitor : monitors(false)) {
        if (monitor.rect.width > 0 && monitor.rect.height > 0) remaining.push_back(monitor.rect);
    }
    PixelSize screen = screenSize();
    PixelSize target = MonitorPlacement::shrunk(screen, *base, remaining);
    if (target != screen && !setScreenSize(target)) return;
    if (target == *base) setBaseSize(std::nullopt);
}

bool XConnection::ownerAlive(uint32_t token) {
    if (token == ownerToken_) return true;
    Atom selection = XInternAtom(display_, ownerSelection(token).c_str(), True);
    return selection != None && XGetSelectionOwner(display_, selection) != None;
}

void XConnection::sweepLeftovers() {
    XServerGrab grab(*this);
    for (const auto& monitor : monitors(false)) {
        auto name = MonitorName::parse(monitor.name);
        if (!name || name->vendor != DuvoVirtualDisplayVendor) continue;
        if (!ownerAlive(name->ownerToken)) deleteMonitor(monitor.atom);
    }
    sweepLeftoverModes();
    shrinkBack();
}

}  // namespace duvo
