#include "DuvoPlatform/VirtualDisplay/detail/XConnection.h"

#include "DuvoPlatform/VirtualDisplay/VirtualDisplay.h"
#include "DuvoPlatform/Support/detail/XErrors.h"
#include "DuvoKit/Core/CHandle.h"

#include <X11/Xatom.h>
#include <openssl/rand.h>

#include <cstdio>

namespace duvo {

namespace {

constexpr const char* baseSizeProperty = "_DUVO_STAGE_BASE_SIZE";

std::string ownerSelection(uint32_t token) {
    char name[64];
    std::snprintf(name, sizeof name, "_DUVO_STAGE_OWNER_%08X", token);
    return name;
}

// The physical size told to clients: 96 pixels per inch, what X servers report by default.
int millimetres(int pixels) { return static_cast<int>(pixels * 25.4 / 96.0 + 0.5); }

}  // namespace

XConnection* XConnection::shared() {
    static XConnection* connection = [] () -> XConnection* {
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
    }();
    return connection;
}

XConnection::XConnection(Display* display, Window root) : display_(display), root_(root) {
    XErrors::watch(display);
    // The owner token marks this process's monitors. It is held as a selection by a window of
    // this connection, so the server itself forgets it when the process ends in any way.
    while (ownerToken_ == 0) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&ownerToken_), sizeof ownerToken_) != 1) ownerToken_ = 0;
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

std::vector<PixelRect> XConnection::crtcRects() {
    std::vector<PixelRect> rects;
    CHandle<XRRScreenResources, XRRFreeScreenResources> resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return rects;
    for (int i = 0; i < resources->ncrtc; ++i) {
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

bool XConnection::setMonitor(Atom atom, const PixelRect& rect, std::optional<PixelRect> replacing) {
    PixelSize screen = screenSize();
    PixelSize needed = MonitorPlacement::grown(screen, rect);
    if (needed != screen) {
        // Remember the person's own size once, so that the screen goes back to it when the
        // last stage monitor has gone.
        if (!baseSize()) setBaseSize(screen);
        if (!setScreenSize(needed)) return false;
    }
    CHandle<XRRMonitorInfo, XFree> monitor(XRRAllocateMonitor(display_, 0));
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
    shrinkBack();
}

}  // namespace duvo
