#include "App/Input/detail/XTestBackend.h"

#include "DuvoPlatform/Support/detail/XErrors.h"
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"
#include "DuvoPlatform/VirtualDisplay/detail/DisplayQueries.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>

namespace duvo {

namespace {

int pixel(double value) { return int(std::lround(std::clamp(value, -32768.0, 32767.0))); }

// Typed characters as key symbols: line breaks and tabs as the keys that make them, other
// control characters not at all, everything else as the symbol of its code point.
std::optional<KeySym> symbolOf(char32_t codePoint) {
    if (codePoint == U'\n' || codePoint == U'\r') return XK_Return;
    if (codePoint == U'\t') return XK_Tab;
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) return std::nullopt;
    return KeySym(0x1000000 + codePoint);
}

}  // namespace

std::shared_ptr<InputBackend> InputBackend::x() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_shared<XTestBackend>(display);
}

XTestBackend::XTestBackend(Display* display)
    : display_(display),
      root_(DefaultRootWindow(display)),
      wmState_(XInternAtom(display, "WM_STATE", False)),
      wmPid_(XInternAtom(display, "_NET_WM_PID", False)) {
    XErrors::watch(display_);
    // Our own moves must not wait behind a grab another client holds.
    XTestGrabControl(display_, True);
}

XTestBackend::~XTestBackend() {
    restore();
    if (clockWindow_ != 0) XDestroyWindow(display_, clockWindow_);
    XErrors::forget(display_);
    XCloseDisplay(display_);
}

std::optional<Rect> XTestBackend::frame(std::uint32_t window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || XErrors::take(display_) != Success) return std::nullopt;
    if (attributes.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{{double(x), double(y)}, {double(attributes.width), double(attributes.height)}};
}

bool XTestBackend::hasState(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window, wmState_, 0, 0, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data);
    if (data) XFree(data);
    return status == Success && type != 0;
}

std::optional<std::int32_t> XTestBackend::pidOf(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::int32_t> pid;
    if (XGetWindowProperty(display_, window, wmPid_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count == 1) {
        pid = std::int32_t(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

Window XTestBackend::clientAt(Window frame, int x, int y) {
    Window current = frame;
    // Window managers nest a client a few levels deep in its frame.
    for (int depth = 0; depth < 8 && current; ++depth) {
        if (hasState(current)) return current;
        int childX = 0, childY = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display_, root_, current, x, y, &childX, &childY, &child) || !child) break;
        current = child;
    }
    return frame;
}

Window XTestBackend::clientAbove(Window window) {
    Window current = window;
    for (int depth = 0; depth < 16 && current && current != root_; ++depth) {
        if (hasState(current)) return current;
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, current, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root_) return current;
        current = parent;
    }
    return window;
}

std::optional<InputBackend::Hit> XTestBackend::windowAt(Point point) {
    int x = 0, y = 0;
    Window top = 0;
    if (!XTranslateCoordinates(display_, root_, root_, pixel(point.x), pixel(point.y), &x, &y, &top) || !top) {
        return std::nullopt;
    }
    Hit hit;
    hit.window = std::uint32_t(clientAt(top, pixel(point.x), pixel(point.y)));
    hit.pid = pidOf(hit.window);
    hit.managed = hasState(hit.window);
    Window owner = 0;
    if (XGetTransientForHint(display_, hit.window, &owner)) hit.transientFor = std::uint32_t(owner);
    if (XErrors::take(display_) != Success) return std::nullopt;
    if (hit.pid) {
        std::ifstream comm("/proc/" + std::to_string(*hit.pid) + "/comm");
        std::getline(comm, hit.process);
    }
    return hit;
}

std::optional<InputBackend::Focus> XTestBackend::focus() {
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    if (focused == 0 || focused == PointerRoot || focused == root_) return std::nullopt;
    Focus result;
    result.window = std::uint32_t(clientAbove(focused));
    Window owner = 0;
    if (XGetTransientForHint(display_, result.window, &owner)) result.transientFor = std::uint32_t(owner);
    if (XErrors::take(display_) != Success) return std::nullopt;
    return result;
}

std::optional<Point> XTestBackend::pointer() {
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask)) return std::nullopt;
    return Point{double(rootX), double(rootY)};
}

bool XTestBackend::onStage(Point point) {
    std::optional<std::uint32_t> only;
    int found = 0;
    for (std::uint32_t id : activeDisplayList(StageDisplay::overlapRoom)) {
        const auto bounds = activeDisplayBounds(id);
        if (!bounds) continue;
        if (point.x >= bounds->x && point.x < bounds->x + bounds->width && point.y >= bounds->y &&
            point.y < bounds->y + bounds->height) {
            ++found;
            only = id;
        }
    }
    return found == 1 && StageDisplay::isStage(*only);
}

void XTestBackend::move(Point point) { XTestFakeMotionEvent(display_, -1, pixel(point.x), pixel(point.y), CurrentTime); }

void XTestBackend::button(unsigned button, bool down) { XTestFakeButtonEvent(display_, button, down, CurrentTime); }

void XTestBackend::key(std::uint8_t keycode, bool down) { XTestFakeKeyEvent(display_, keycode, down, CurrentTime); }

std::vector<KeyCode> XTestBackend::spareKeys() {
    if (spareRead_) return spare_;
    spareRead_ = true;
    int minimum = 0, maximum = 0;
    XDisplayKeycodes(display_, &minimum, &maximum);
    KeySym* symbols = XGetKeyboardMapping(display_, KeyCode(minimum), maximum - minimum + 1, &symbolsPerKey_);
    if (!symbols) return spare_;
    for (int code = minimum; code <= maximum; ++code) {
        bool empty = true;
        for (int column = 0; column < symbolsPerKey_; ++column) {
            if (symbols[(code - minimum) * symbolsPerKey_ + column] != NoSymbol) empty = false;
        }
        if (empty) spare_.push_back(KeyCode(code));
    }
    XFree(symbols);
    return spare_;
}

std::vector<KeyCode> XTestBackend::bind(const std::vector<KeySym>& symbols) {
    const auto spare = spareKeys();
    std::vector<KeyCode> keys;
    std::set<KeyCode> inUse;
    bool changed = false;
    ++uses_;
    for (KeySym symbol : symbols) {
        if (auto found = bound_.find(symbol); found != bound_.end()) {
            found->second.second = uses_;
            keys.push_back(found->second.first);
            inUse.insert(found->second.first);
            continue;
        }
        // A free spare key, else the one whose binding was needed longest ago (never one of
        // this round's).
        std::optional<KeyCode> chosen;
        std::set<KeyCode> taken;
        for (const auto& [bound, key] : bound_) taken.insert(key.first);
        for (KeyCode code : spare) {
            if (!taken.contains(code)) {
                chosen = code;
                break;
            }
        }
        if (!chosen) {
            auto oldest = bound_.end();
            for (auto it = bound_.begin(); it != bound_.end(); ++it) {
                if (inUse.contains(it->second.first)) continue;
                if (oldest == bound_.end() || it->second.second < oldest->second.second) oldest = it;
            }
            if (oldest == bound_.end()) break;  // the round has used every spare key
            chosen = oldest->second.first;
            bound_.erase(oldest);
        }
        std::vector<KeySym> row(std::size_t(std::max(symbolsPerKey_, 1)), symbol);
        XChangeKeyboardMapping(display_, *chosen, int(row.size()), row.data(), 1);
        changed = true;
        bound_[symbol] = {*chosen, uses_};
        keys.push_back(*chosen);
        inUse.insert(*chosen);
    }
    if (changed) {
        // Every client hears of a mapping change before the keys that follow it; once ours
        // has arrived the server has sent the others theirs.
        XSync(display_, False);
        XEvent event;
        while (XCheckTypedEvent(display_, MappingNotify, &event)) XRefreshKeyboardMapping(&event.xmapping);
    }
    return keys;
}

void XTestBackend::type(const std::vector<char32_t>& codePoints) {
    std::vector<KeySym> symbols;
    for (char32_t codePoint : codePoints) {
        if (auto symbol = symbolOf(codePoint)) symbols.push_back(*symbol);
    }
    std::size_t done = 0;
    while (done < symbols.size()) {
        // More distinct characters than spare keys: bind and type them in turns.
        std::vector<KeySym> round(symbols.begin() + std::ptrdiff_t(done), symbols.end());
        const auto keys = bind(round);
        if (keys.empty()) return;
        for (KeyCode key : keys) {
            XTestFakeKeyEvent(display_, key, True, CurrentTime);
            XTestFakeKeyEvent(display_, key, False, CurrentTime);
        }
        done += keys.size();
    }
}

void XTestBackend::restore() {
    if (bound_.empty()) return;
    std::vector<KeySym> row(std::size_t(std::max(symbolsPerKey_, 1)), NoSymbol);
    for (const auto& [symbol, key] : bound_) XChangeKeyboardMapping(display_, key.first, int(row.size()), row.data(), 1);
    bound_.clear();
    XSync(display_, False);
}

void XTestBackend::send(std::uint32_t window, Sent kind, unsigned button, Point point) {
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display_, root_, window, pixel(point.x), pixel(point.y), &x, &y, &child)) return;
    // Toolkits measure wheel and pointer speed between event times: Qt Quick's views drop wheel
    // events whose time does not move on, so a sent event carries the server's time, not 0.
    const Time time = serverTime();
    XEvent event{};
    long mask = 0;
    if (kind == Sent::motion) {
        event.xmotion = XMotionEvent{};
        event.xmotion.type = MotionNotify;
        event.xmotion.window = window;
        event.xmotion.root = root_;
        event.xmotion.x = x;
        event.xmotion.y = y;
        event.xmotion.x_root = pixel(point.x);
        event.xmotion.y_root = pixel(point.y);
        event.xmotion.same_screen = True;
        event.xmotion.time = time;
        event.xmotion.state = button >= 1 && button <= 5 ? (Button1Mask << (button - 1)) : 0;
        mask = PointerMotionMask | ButtonMotionMask;
    } else {
        event.xbutton = XButtonEvent{};
        event.xbutton.type = kind == Sent::press ? ButtonPress : ButtonRelease;
        event.xbutton.window = window;
        event.xbutton.root = root_;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.x_root = pixel(point.x);
        event.xbutton.y_root = pixel(point.y);
        event.xbutton.button = button;
        event.xbutton.same_screen = True;
        event.xbutton.time = time;
        mask = kind == Sent::press ? ButtonPressMask : ButtonReleaseMask;
    }
    XSendEvent(display_, window, False, mask, &event);
}

Time XTestBackend::serverTime() {
    const auto now = std::chrono::steady_clock::now();
    if (clockWindow_ == 0 || now - clockRead_ > std::chrono::minutes(1)) {
        if (clockWindow_ == 0) {
            XSetWindowAttributes attributes{};
            attributes.event_mask = PropertyChangeMask;
            clockWindow_ = XCreateWindow(display_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                         CWEventMask, &attributes);
        }
        // A property change is stamped with the server's time and told back to us.
        const Atom atom = XInternAtom(display_, "_DUVO_CLOCK", False);
        XChangeProperty(display_, clockWindow_, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent changed{};
        XWindowEvent(display_, clockWindow_, PropertyChangeMask, &changed);
        clockRead_ = std::chrono::steady_clock::now();
        clockAtRead_ = changed.xproperty.time;
    }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - clockRead_).count();
    Time time = Time(std::uint32_t(clockAtRead_ + Time(std::max<std::int64_t>(since, 0))));
    // Never behind the last one sent (the times wrap at 32 bits).
    if (lastSentTime_ != 0 && std::int32_t(std::uint32_t(time) - std::uint32_t(lastSentTime_)) < 0) time = lastSentTime_;
    lastSentTime_ = time;
    return time;
}

void XTestBackend::warp(Point point) { XWarpPointer(display_, 0, root_, 0, 0, 0, 0, pixel(point.x), pixel(point.y)); }

void XTestBackend::flush() {
    XFlush(display_);
    XErrors::take(display_);
}

std::vector<std::uint8_t> XTestBackend::keysDown() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    std::vector<std::uint8_t> down;
    for (int code = 0; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) down.push_back(std::uint8_t(code));
    }
    return down;
}

unsigned XTestBackend::modifiers() {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return 0;
    return state.mods;
}

}  // namespace duvo
