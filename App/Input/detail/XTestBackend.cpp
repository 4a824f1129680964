// Qt before X: Xlib's macros (None, Bool, Status) clash with Qt's names.
#include <QTimer>

#include "App/Input/detail/XTestBackend.h"

#include "DuvoPlatform/Input/HeldInputFile.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/detail/XErrors.h"
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"
#include "DuvoPlatform/VirtualDisplay/detail/DisplayQueries.h"
#include "DuvoPlatform/Windows/detail/AppPopups.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace duvo {

namespace {

std::string hex(char32_t codePoint) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", unsigned(codePoint));
    return text;
}

int pixel(double value) { return int(std::lround(std::clamp(value, -32768.0, 32767.0))); }

// Typed characters as key symbols: line breaks and tabs as the keys that make them, other
// control characters not at all, everything else as the symbol of its code point.
std::optional<KeySym> symbolOf(char32_t codePoint) {
    if (codePoint == U'\n' || codePoint == U'\r') return XK_Return;
    if (codePoint == U'\t') return XK_Tab;
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) return std::nullopt;
    return KeySym(0x1000000 + codePoint);
}

// Whether a keyboard device repeats held keys; none when the server does not say.
std::optional<bool> repeats(Display* display, int device) {
    XkbDescPtr description = XkbAllocKeyboard();
    if (!description) return std::nullopt;
    description->device_spec = unsigned(device);
    std::optional<bool> result;
    if (XkbGetControls(display, XkbControlsEnabledMask, description) == Success && description->ctrls) {
        result = (description->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
    }
    XkbFreeKeyboard(description, 0, True);
    return result;
}

void setRepeats(Display* display, int device, bool on) {
    XkbChangeEnabledControls(display, unsigned(device), XkbRepeatKeysMask, on ? XkbRepeatKeysMask : 0);
}

}  // namespace

// The master keyboard that goes with this client's pointer, and its XTEST keyboard, which our
// fake key events come from. Left at -1 when the server has no such devices.
void XTestBackend::findKeyboards() {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) return;
    int major = 2, minor = 0;
    if (XIQueryVersion(display_, &major, &minor) != Success) return;
    // No pointer chosen for this client: the server takes its first master pointer.
    int pointer = 0;
    XIGetClientPointer(display_, 0, &pointer);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    int master = -1;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XIMasterPointer) continue;
        if (devices[i].deviceid == pointer || (pointer == 0 && master < 0)) master = devices[i].attachment;
    }
    for (int i = 0; i < count && master >= 0; ++i) {
        const std::string name = devices[i].name ? devices[i].name : "";
        if (devices[i].use == XISlaveKeyboard && devices[i].attachment == master &&
            name.find("XTEST") != std::string::npos) {
            masterKeyboard_ = master;
            fakeKeyboard_ = devices[i].deviceid;
        }
    }
    if (devices) XIFreeDeviceInfo(devices);
}

// The keyboard whose controls the master keyboard holds a copy of: the last to send it a key.
int XTestBackend::masterKeyboardSource() {
    int count = 0, source = -1;
    XIDeviceInfo* info = XIQueryDevice(display_, masterKeyboard_, &count);
    for (int i = 0; info && i < count; ++i) {
        for (int c = 0; c < info[i].num_classes; ++c) {
            if (info[i].classes[c]->type == XIKeyClass) source = info[i].classes[c]->sourceid;
        }
    }
    if (info) XIFreeDeviceInfo(info);
    return source;
}

namespace {

std::mutex sharedLock;
// Never destroyed with the process's statics: the X error handler's may be gone by then. A
// clean exit lets it go through `closeX`.
std::shared_ptr<XTestBackend>& shared = *new std::shared_ptr<XTestBackend>;

}  // namespace

std::shared_ptr<InputBackend> InputBackend::x() {
    std::lock_guard guard(sharedLock);
    if (shared) return shared;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    shared = std::make_shared<XTestBackend>(display);
    return shared;
}

void InputBackend::closeX() {
    // Dropped outside the lock: what the backend holds comes up as it goes.
    std::shared_ptr<XTestBackend> closing;
    {
        std::lock_guard guard(sharedLock);
        closing = std::move(shared);
    }
}

XTestBackend::XTestBackend(Display* display)
    : display_(display),
      root_(DefaultRootWindow(display)),
      wmState_(XInternAtom(display, "WM_STATE", False)),
      wmPid_(XInternAtom(display, "_NET_WM_PID", False)) {
    XErrors::watch(display_);
    // Our own moves must not wait behind a grab another client holds.
    XTestGrabControl(display_, True);
    findKeyboards();
    XErrors::take(display_);
    if (const auto released = HeldInputFile::release(); !released.empty()) EventLog::write("input", released);
}

XTestBackend::~XTestBackend() {
    // What it holds and bound is in its record: letting go goes the way a next start's does.
    waiting_.clear();
    record();
    if (fakeKeyboardRepeated_ && *fakeKeyboardRepeated_) setRepeats(display_, fakeKeyboard_, true);
    if (clockWindow_ != 0) XDestroyWindow(display_, clockWindow_);
    XSync(display_, False);
    XErrors::forget(display_);
    XCloseDisplay(display_);
    HeldInputFile::release();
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

void XTestBackend::button(unsigned button, bool down) {
    if (button == 0 || button > 255) return;
    if (down) {
        held_.buttons.insert(std::uint8_t(button));
        record();
    }
    XTestFakeButtonEvent(display_, button, down, CurrentTime);
    if (!down) {
        held_.buttons.erase(std::uint8_t(button));
        record();
    }
}

void XTestBackend::key(std::uint8_t keycode, bool down) {
    const auto now = std::chrono::steady_clock::now();
    if (!waiting_.empty() || settling(keycode, now) > std::chrono::steady_clock::duration::zero()) {
        waiting_.push_back({0, keycode, down});
        if (!pumpPlanned_) pump();
        return;
    }
    press(keycode, down);
    if (const auto found = bound_.find(keycode); found != bound_.end()) found->second.used = now;
    if (!down) record();
}

std::chrono::steady_clock::duration XTestBackend::settling(KeyCode key, std::chrono::steady_clock::time_point now) const {
    const auto found = bound_.find(key);
    if (found == bound_.end() || now - found->second.bound >= bindSettle) return std::chrono::steady_clock::duration::zero();
    return found->second.bound + bindSettle - now;
}

std::optional<std::uint8_t> XTestBackend::keyFor(char32_t character) {
    XEvent event;
    while (XCheckTypedEvent(display_, MappingNotify, &event)) XRefreshKeyboardMapping(&event.xmapping);
    readLayout();
    // The key whose first level is the character: what a person here would press with Ctrl.
    if (const auto own = layout_.find(character); own != layout_.end() && own->second.modifiers == 0) return own->second.key;
    // Else a key of its own: another level's key pressed without its modifiers would be
    // another key's shortcut (Ctrl and the German Q key, whose third level is @, is Ctrl+Q).
    const KeySym symbol = character < 0x100 ? KeySym(character) : KeySym(0x1000000 + character);
    const auto now = std::chrono::steady_clock::now();
    auto freeAt = now;
    const auto key = bindingFor(symbol, now, freeAt);
    if (!key) return std::nullopt;
    bound_[*key].used = now;
    XFlush(display_);
    return *key;
}

void XTestBackend::press(KeyCode key, bool down) {
    // Recorded before the press reaches the server: a crash after it still knows to let go.
    if (down && !held_.keys.contains(key)) {
        held_.keys.insert(key);
        record();
        withoutServerRepeat();
    } else if (down) {
        // The server drops a press of a key it holds: a repeat goes as X's own autorepeat
        // does, a release and a press.
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
    }
    XTestFakeKeyEvent(display_, key, down, CurrentTime);
    if (!down) held_.keys.erase(key);
}

void XTestBackend::withoutServerRepeat() {
    // The server repeats a key held longer than its delay, ours too: a release held up on the
    // way (a stalled link, a busy host) would type the key again and again, on top of the
    // viewer's own repeats. Only our fake keyboard stops repeating; a keyboard here keeps its
    // own setting. Set at every press: a new layout or the person's repeat setting turns it
    // back on for every keyboard.
    if (fakeKeyboard_ < 0) return;
    if (!fakeKeyboardRepeated_) {
        fakeKeyboardRepeated_ = repeats(display_, fakeKeyboard_);
        if (XErrors::take(display_) != Success || !fakeKeyboardRepeated_) {
            fakeKeyboard_ = -1;
            return;
        }
    }
    setRepeats(display_, fakeKeyboard_, false);
    // The master keyboard repeats by its own copy of the controls of the keyboard that last sent
    // it a key, taken when that keyboard took over. A copy of ours taken while ours repeated
    // must be set itself, and setting it sets every keyboard of it: the others get theirs back.
    if (repeats(display_, masterKeyboard_).value_or(false) && masterKeyboardSource() == fakeKeyboard_) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        std::vector<int> repeating;
        for (int i = 0; devices && i < count; ++i) {
            if (devices[i].use == XISlaveKeyboard && devices[i].attachment == masterKeyboard_ &&
                devices[i].deviceid != fakeKeyboard_ && repeats(display_, devices[i].deviceid).value_or(false)) {
                repeating.push_back(devices[i].deviceid);
            }
        }
        if (devices) XIFreeDeviceInfo(devices);
        setRepeats(display_, masterKeyboard_, false);
        for (int device : repeating) setRepeats(display_, device, true);
    }
    XErrors::take(display_);
}

void XTestBackend::record() {
    if (held_ == recorded_) return;
    if (!HeldInputFile::write(held_)) EventLog::write("input", "couldn’t write the record of held keys");
    recorded_ = held_;
}

void XTestBackend::readLayout() {
    layout_.clear();
    spare_.clear();
    std::fill(std::begin(modifierKeys_), std::end(modifierKeys_), KeyCode(0));
    if (XModifierKeymap* map = XGetModifierMapping(display_)) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode key = map->modifiermap[modifier * map->max_keypermod + i];
                if (key != 0) {
                    modifierKeys_[modifier] = key;
                    break;
                }
            }
        }
        XFreeModifiermap(map);
    }
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    modifierState_ = state.mods;
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    // Typing presses Shift and the third level's key, never a lock or a key that commands.
    unsigned pressable = 0;
    for (int modifier : {0, 7}) {
        if (modifierKeys_[modifier] != 0) pressable |= 1u << modifier;
    }
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const auto key = KeyCode(code);
        const int symbols = XkbKeyNumSyms(xkb, key);
        if (const auto found = bound_.find(key); found != bound_.end()) {
            // Ours while it still carries our symbol; anyone else's after a change. A new
            // layout (setxkbmap) empties it: it is spare again, and bound afresh when needed.
            bool ours = false;
            bool others = false;
            for (int i = 0; i < symbols; ++i) {
                const KeySym symbol = XkbKeySymsPtr(xkb, key)[i];
                if (symbol == found->second.symbol) ours = true;
                else if (symbol != NoSymbol) others = true;
            }
            if (ours && !others) {
                spare_.push_back(key);
                continue;
            }
            bound_.erase(found);
            held_.bindings.erase(key);
        }
        bool empty = true;
        for (int i = 0; i < symbols; ++i) {
            if (XkbKeySymsPtr(xkb, key)[i] != NoSymbol) empty = false;
        }
        if (empty) {
            spare_.push_back(key);
            continue;
        }
        const int groups = XkbKeyNumGroups(xkb, key);
        if (groups == 0) continue;
        const int group = state.group < groups ? state.group : 0;
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, key, group);
        for (int level = 0; level < type->num_levels; ++level) {
            const KeySym symbol = XkbKeySymEntry(xkb, key, level, group);
            const char32_t codePoint = xkb_keysym_to_utf32(xkb_keysym_t(symbol));
            if (symbol == NoSymbol || codePoint == 0) continue;
            // The fewest modifiers that pick this level; the first level needs none.
            std::optional<unsigned> modifiers;
            if (level == 0) modifiers = 0;
            for (int i = 0; i < type->map_count; ++i) {
                const XkbKTMapEntryRec& entry = type->map[i];
                if (!entry.active || entry.level != level) continue;
                if (!modifiers || std::popcount(entry.mods.mask) < std::popcount(*modifiers)) modifiers = entry.mods.mask;
            }
            if (!modifiers || (*modifiers & ~pressable) != 0) continue;
            const auto known = layout_.find(codePoint);
            if (known != layout_.end() && std::popcount(known->second.modifiers) <= std::popcount(*modifiers)) continue;
            layout_[codePoint] = Stroke{key, *modifiers, type->mods.mask};
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
}

std::optional<KeyCode> XTestBackend::bindingFor(KeySym symbol, std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::time_point& freeAt) {
    for (auto& [key, binding] : bound_) {
        if (binding.symbol == symbol) return key;
    }
    // A spare key never bound, else the one whose last press is longest past, once that is
    // long enough past that every application has read its old character.
    std::optional<KeyCode> oldest;
    for (KeyCode key : spare_) {
        const auto found = bound_.find(key);
        if (found == bound_.end()) {
            oldest = key;
            break;
        }
        if (!oldest || found->second.used < bound_.at(*oldest).used) oldest = key;
    }
    if (!oldest) return std::nullopt;
    if (const auto found = bound_.find(*oldest); found != bound_.end() && now - found->second.used < rebindAfter) {
        freeAt = found->second.used + rebindAfter;
        return std::nullopt;
    }
    // The key's row as wide as the server keeps rows, every column the symbol: no modifier
    // then picks another.
    int perKey = 0;
    if (KeySym* symbols = XGetKeyboardMapping(display_, *oldest, 1, &perKey)) XFree(symbols);
    held_.bindings[*oldest] = std::uint32_t(symbol);
    record();
    std::vector<KeySym> row(std::size_t(std::max(perKey, 1)), symbol);
    XChangeKeyboardMapping(display_, *oldest, int(row.size()), row.data(), 1);
    bound_[*oldest] = Binding{symbol, now, now};
    return *oldest;
}

const XTestBackend::Stroke* XTestBackend::ownStroke(char32_t codePoint) const {
    const auto symbol = symbolOf(codePoint);
    if (!symbol) return nullptr;
    const char32_t wanted = *symbol == XK_Return ? U'\r' : *symbol == XK_Tab ? U'\t' : codePoint;
    const auto own = layout_.find(wanted);
    // The layout's own key serves when the modifiers in force pick no other level than the
    // one wanted: Caps Lock, or a Shift held here or by a viewer, would change it.
    if (own == layout_.end() || (modifierState_ & own->second.relevant & ~own->second.modifiers) != 0) return nullptr;
    return &own->second;
}

void XTestBackend::bindAhead(std::chrono::steady_clock::time_point now) {
    constexpr std::size_t lookAhead = 64;
    for (std::size_t i = 1; i < waiting_.size() && i < lookAhead; ++i) {
        const Step& step = waiting_[i];
        if (step.codePoint == 0 || ownStroke(step.codePoint)) continue;
        auto freeAt = now;
        if (!bindingFor(*symbolOf(step.codePoint), now, freeAt)) return;
    }
}

void XTestBackend::type(const std::vector<char32_t>& codePoints) {
    std::size_t dropped = 0;
    for (char32_t codePoint : codePoints) {
        if (!symbolOf(codePoint)) continue;
        if (waiting_.size() >= mostWaiting) ++dropped;
        else waiting_.push_back({codePoint, 0, false});
    }
    if (dropped > 0) {
        EventLog::write("input", "typing fell behind: " + std::to_string(dropped) + " characters dropped");
    }
    if (!pumpPlanned_) pump();
}

void XTestBackend::pump() {
    if (waiting_.empty()) return;
    // Mapping changes, ours and others', are read afresh below: the notices are only drained.
    XEvent event;
    while (XCheckTypedEvent(display_, MappingNotify, &event)) XRefreshKeyboardMapping(&event.xmapping);
    readLayout();
    while (!waiting_.empty()) {
        const Step step = waiting_.front();
        if (step.codePoint == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (const auto wait = settling(step.keycode, now); wait > std::chrono::steady_clock::duration::zero()) {
                planPump(wait);
                break;
            }
            press(step.keycode, step.down);
            if (const auto found = bound_.find(step.keycode); found != bound_.end()) found->second.used = now;
            waiting_.pop_front();
            // A viewer's modifier key changes what the layout's keys make.
            XkbStateRec state{};
            XkbGetState(display_, XkbUseCoreKbd, &state);
            modifierState_ = state.mods;
            continue;
        }
        const KeySym symbol = *symbolOf(step.codePoint);
        if (const Stroke* own = ownStroke(step.codePoint)) {
            const unsigned missing = own->modifiers & ~modifierState_;
            for (int modifier = 0; modifier < 8; ++modifier) {
                if (missing & (1u << modifier)) press(modifierKeys_[modifier], true);
            }
            press(own->key, true);
            press(own->key, false);
            for (int modifier = 7; modifier >= 0; --modifier) {
                if (missing & (1u << modifier)) press(modifierKeys_[modifier], false);
            }
            waiting_.pop_front();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        auto freeAt = now;
        const auto key = bindingFor(symbol, now, freeAt);
        if (!key) {
            if (freeAt == now) {
                // No spare key at all: nothing types this character here.
                EventLog::write("input", "no spare key to type U+" + hex(step.codePoint));
                waiting_.pop_front();
                continue;
            }
            planPump(freeAt - now);
            break;
        }
        if (const auto bound = bound_.at(*key).bound; now - bound < bindSettle) {
            bindAhead(now);
            XFlush(display_);
            planPump(bound + bindSettle - now);
            break;
        }
        press(*key, true);
        press(*key, false);
        bound_[*key].used = now;
        waiting_.pop_front();
    }
    record();
    XFlush(display_);
}

void XTestBackend::planPump(std::chrono::steady_clock::duration wait) {
    pumpPlanned_ = true;
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait) + std::chrono::milliseconds(1);
    std::weak_ptr<XTestBackend> weak = weak_from_this();
    QTimer::singleShot(milliseconds, [weak] {
        if (auto self = weak.lock()) {
            self->pumpPlanned_ = false;
            self->pump();
        }
    });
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

bool XTestBackend::keyboardGrabbed() {
    // X has no question for this: a grab of our own that the server refuses because another
    // client holds one says so, and ours is let go at once.
    const int answer = XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (answer == GrabSuccess) {
        XUngrabKeyboard(display_, CurrentTime);
        XFlush(display_);
        return false;
    }
    return answer == AlreadyGrabbed || answer == GrabFrozen;
}

bool XTestBackend::ownPopupOnTop(std::uint32_t window) { return AppPopups(display_, window).ownOnTop(); }

std::vector<Rect> XTestBackend::popupFrames(std::uint32_t window) {
    std::vector<Rect> frames;
    for (const auto& popup : AppPopups(display_, window).list()) {
        frames.push_back({{double(popup.x), double(popup.y)}, {double(popup.width), double(popup.height)}});
    }
    return frames;
}

unsigned XTestBackend::modifiers() {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return 0;
    return state.mods;
}

}  // namespace duvo
