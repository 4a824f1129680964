/*
 * Asks the X server for atom names, atom ids and the root window's size over a connection that the
 * object opens for itself and closes when destroyed.
 */
#include "XInspector.h"

#include <X11/Xlib.h>

namespace duvo {

namespace {
Display* x(void* display) { return static_cast<Display*>(display); }
}  // namespace

XInspector::XInspector() : display_(XOpenDisplay(nullptr)) {}

XInspector::~XInspector() {
    if (display_) XCloseDisplay(x(display_));
}

std::string XInspector::nameOf(uint32_t id) {
    // Xlib allocates the name, so it is copied into the string before XFree releases it.
    char* name = XGetAtomName(x(display_), id);
    std::string text = name ? name : "";
    if (name) XFree(name);
    return text;
}

// True forbids creating the atom: an unknown name gives 0.
uint32_t XInspector::idOf(const std::string& name) { return XInternAtom(x(display_), name.c_str(), True); }

PixelSize XInspector::screenSize() {
    Window root;
    int left, top;
    unsigned width, height, border, depth;
    XGetGeometry(x(display_), DefaultRootWindow(x(display_)), &root, &left, &top, &width, &height, &border, &depth);
    return {int(width), int(height)};
}

void XInspector::sync() { XSync(x(display_), False); }

}  // namespace duvo
