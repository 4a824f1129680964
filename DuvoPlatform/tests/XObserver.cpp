/*
 * Queries the X server over a private connection that lives as long as the object; connected()
 * must hold before any query, since they hand display_ straight to Xlib.
 */
#include "XObserver.h"

#include "DuvoKit/Core/CHandle.h"

#include <X11/Xlib.h>

namespace duvo {

namespace {
Display* x(void* display) { return static_cast<Display*>(display); }
}  // namespace

XObserver::XObserver() : display_(XOpenDisplay(nullptr)) {}

XObserver::~XObserver() {
    if (display_) XCloseDisplay(x(display_));
}

std::string XObserver::nameOf(uint32_t id) {
    CHandle<char, XFree> name(XGetAtomName(x(display_), id));
    return name ? name.get() : "";
}

uint32_t XObserver::idOf(const std::string& name) { return XInternAtom(x(display_), name.c_str(), True); }

PixelSize XObserver::screenSize() {
    Window root;
    int left, top;
    unsigned width, height, border, depth;
    // Asks the server each time, whereas Xlib's DisplayWidth answers from data cached on this
    // connection.
    XGetGeometry(x(display_), DefaultRootWindow(x(display_)), &root, &left, &top, &width, &height, &border, &depth);
    return {int(width), int(height)};
}

// False keeps events already queued instead of discarding them.
void XObserver::sync() { XSync(x(display_), False); }

}  // namespace duvo
