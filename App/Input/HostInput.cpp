#include "App/Input/HostInput.h"

#include "App/Input/MacKeys.h"
#include "App/Input/TextChunks.h"
#include "DuvoKit/Input/PointerMap.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace duvo {

namespace {

// Where an injected pointer event last landed on a stage display, and where the person's
// pointer was on a real screen before that: one per process, like the pointer itself.
std::optional<Point> stageHome;
std::optional<Point> lastStagePost;

void log(const std::string& text) { EventLog::write("input", text); }

// Primary, secondary, middle, then the side buttons (X numbers 4 to 7 are the wheel).
std::optional<unsigned> xButton(std::int64_t button) {
    if (button < 0) button = 0;
    if (button == 0) return 1;
    if (button == 1) return 3;
    if (button == 2) return 2;
    if (button > 24) return std::nullopt;
    return unsigned(button + 5);
}

// A point within one pixel of where the pointer was asked to go counts as arrived: XTest
// takes whole pixels.
// The Caps Lock key's Mac code, and the X modifier bit of the lock it sets.
constexpr std::uint16_t capsLock = 57;
constexpr unsigned lockMask = 1u << 1;

bool near(Point a, Point b) { return std::abs(a.x - b.x) < 1 && std::abs(a.y - b.y) < 1; }

}  // namespace

HostInput::HostInput(std::uint32_t windowID, std::int32_t pid, std::shared_ptr<InputBackend> backend,
                     std::function<bool(std::uint32_t)> focus, std::function<double()> now)
    : windowID(windowID), pid(pid), backend_(std::move(backend)), focus_(std::move(focus)), now_(std::move(now)) {}

void HostInput::handle(const std::vector<InputEvent>& events) {
    for (const auto& event : events) {
        if (auto mouse = event.as<InputEvent::Mouse>()) post(*mouse);
        else if (auto scroll = event.as<InputEvent::Scroll>()) post(*scroll);
        else if (auto key = event.as<InputEvent::Key>()) post(*key);
        else if (auto text = event.as<InputEvent::Text>()) post(*text);
        else releaseAll();
    }
    backend_->flush();
}

std::optional<Point> HostInput::hostPoint(double x, double y) {
    const double now = now_();
    if (!frame_ || now - frame_->second > 0.1) {
        const auto read = backend_->frame(windowID);
        if (!read) return std::nullopt;
        frame_ = {*read, now};
    }
    const Rect& frame = frame_->first;
    // Off the window, a point reaches only a popup of its application that reaches outside
    // it (a long menu, a popover below a small window); any other is held at the window's edge.
    if (x < 0 || y < 0 || x >= frame.width() || y >= frame.height()) {
        if (!popups_ || now - popups_->second > 0.1) popups_ = {backend_->popupFrames(windowID), now};
        const Point outside{frame.minX() + x, frame.minY() + y};
        for (const Rect& popup : popups_->first) {
            if (outside.x >= popup.minX() && outside.x < popup.minX() + popup.width() && outside.y >= popup.minY() &&
                outside.y < popup.minY() + popup.height()) {
                return outside;
            }
        }
    }
    return PointerMap::host({x, y}, frame.size, frame);
}

Delivery HostInput::delivery(Point point) {
    const auto hit = backend_->windowAt(point);
    if (!hit || hit->window == 0) {
        lastHit_ = "no window (0), to the process";
        return Delivery::process;
    }
    Delivery way = Delivery::process;
    if (hit->window == windowID) {
        way = Delivery::window;
    } else if (hit->process.starts_with("xdg-desktop-portal-")) {
        // The desktop's file choosers and permission dialogs answer for other programs.
        way = Delivery::refuse;
    } else {
        way = Delivery::route(hit->pid, hit->window, std::nullopt, pid, windowID);
        // The application's own popups and the dialogs of the shared window take the press
        // where it lands; its other windows do not: there the press goes to the shared
        // window alone, as under another program's window.
        if (way == Delivery::hid && hit->managed && hit->transientFor != windowID) way = Delivery::process;
    }
    const std::string owner = hit->process.empty() ? "pid " + std::to_string(hit->pid.value_or(0)) : hit->process;
    lastHit_ = "window " + std::to_string(hit->window) + " of " + owner + " (pid " + std::to_string(hit->pid.value_or(0)) +
               ", shared pid " + std::to_string(pid) + "), " + std::string(rawValue(way));
    return way;
}

Delivery HostInput::pressWay(Point point) {
    Delivery way = delivery(point);
    if (way != Delivery::process || !ownWindows.stepAside || !ownWindows.stepAside(point)) return way;
    // Lowering Duvo's window rather than raising the shared one leaves the host person's
    // other windows stacked as they were. The window manager restacks in its own time: the
    // press waits for it a moment at most, then goes to the window alone as before.
    for (int tries = 0; tries < 40 && way == Delivery::process; ++tries) {
        if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        way = delivery(point);
    }
    log(way == Delivery::process ? "Duvo's window stepped aside, another still covers the shared window"
                                 : "Duvo's window stepped aside for the press");
    return way;
}

Delivery HostInput::pointerWay(Delivery way, Point point) {
    if (way == Delivery::process || way == Delivery::refuse) return way;
    if (backend_->onStage(point) && QSettings().value("DuvoStagePointer").toString() == "process") return Delivery::window;
    return pointerIsDuvos(backend_->pointer().value_or(point)) ? Delivery::hid : Delivery::window;
}

bool HostInput::pointerIsDuvos(Point cursor) {
    const bool duvos = backend_->pointerOwner.isDuvos(cursor, now_());
    if (duvos != backend_->pointerWasDuvos) {
        backend_->pointerWasDuvos = duvos;
        log(duvos ? "the pointer is Duvo's again (nobody here moved it for 3 s)" : "someone here moved the pointer: it is theirs");
    }
    return duvos;
}

void HostInput::focusIfNeeded() {
    const auto focused = backend_->focus();
    if (focused && focused->window == windowID) return;
    const bool done = focus_ && focus_(windowID);
    log(done ? "focused the shared window without raising it" : "focused the shared window (SkyLight missing)");
}

bool HostInput::moveTo(Point point) {
    // Where the person here would look for the pointer, should injected moves carry it onto
    // a stage display no one sees.
    const bool stage = backend_->onStage(point);
    if (stage && !stageHome) {
        if (auto before = backend_->pointer(); before && !backend_->onStage(*before)) stageHome = *before;
    }
    backend_->move(point);
    const auto arrived = backend_->pointer();
    // Where this move left the pointer is Duvo's doing, whether or not it got there.
    backend_->pointerOwner.posted(arrived.value_or(point));
    if (!arrived || !near(*arrived, point)) return false;
    if (stage) lastStagePost = point;
    else stageHome.reset();
    return true;
}

void HostInput::post(const InputEvent::Mouse& mouse) {
    using Kind = InputEvent::Mouse::Kind;
    if (!std::isfinite(mouse.x) || !std::isfinite(mouse.y)) return;
    const auto p = hostPoint(mouse.x, mouse.y);
    if (!p) return;
    lastPoint_ = *p;
    const auto button = xButton(mouse.button);
    if (!button) return;
    const std::int64_t key = std::max<std::int64_t>(mouse.button, 0);

    switch (mouse.kind) {
    case Kind::down: {
        if (locked_) {
            ++counts.refused;
            notice(unreachableNotice);
            return;
        }
        const Delivery way = pressWay(*p);
        if (way == Delivery::window || way == Delivery::process) focusIfNeeded();
        char line[96];
        std::snprintf(line, sizeof line, "press %lld at %.0f, %.0f: ", static_cast<long long>(key), p->x, p->y);
        log(line + lastHit_);
        if (way == Delivery::refuse) {
            ++counts.refused;
            notice(panelNotice);
            return;
        }
        if (way == Delivery::process) {
            ++counts.process;
            for (int n = clicksToReplay(key, *p, mouse.clicks); n > 0; --n) {
                backend_->send(windowID, InputBackend::Sent::press, *button, *p);
                backend_->send(windowID, InputBackend::Sent::release, *button, *p);
            }
            backend_->send(windowID, InputBackend::Sent::press, *button, *p);
        } else {
            if (!moveTo(*p)) {
                // The server keeps the pointer off this spot: a press now would land elsewhere.
                log("the pointer did not reach the press's point: the press is refused");
                ++counts.refused;
                notice(unreachableNotice);
                return;
            }
            ++counts.hid;
            for (int n = clicksToReplay(key, *p, mouse.clicks); n > 0; --n) {
                backend_->button(*button, true);
                backend_->button(*button, false);
            }
            backend_->button(*button, true);
        }
        pressed_.insert_or_assign(key, way);
        return;
    }
    case Kind::up: {
        const auto found = pressed_.find(key);
        if (found == pressed_.end()) return;
        const Delivery way = found->second;
        pressed_.erase(found);
        if (way == Delivery::process) {
            ++counts.process;
            backend_->send(windowID, InputBackend::Sent::release, *button, *p);
        } else {
            ++counts.hid;
            moveTo(*p);
            backend_->button(*button, false);
        }
        return;
    }
    case Kind::move: {
        if (locked_) return;
        const Delivery way = pointerWay(delivery(*p), *p);
        if (way == Delivery::refuse) return;
        if (way == Delivery::hid) {
            if (moveTo(*p)) {
                ++counts.hid;
                return;
            }
            // The server keeps the pointer off this spot: the window alone hears of the move.
        }
        // Or the person here has the pointer.
        ++counts.process;
        backend_->send(windowID, InputBackend::Sent::motion, 0, *p);
        return;
    }
    case Kind::drag: {
        const auto found = pressed_.find(key);
        if (found == pressed_.end()) return;
        if (found->second == Delivery::process) {
            ++counts.process;
            backend_->send(windowID, InputBackend::Sent::motion, *button, *p);
        } else {
            ++counts.hid;
            moveTo(*p);
        }
        return;
    }
    }
}

// A press takes the server's time when the server handles it, and the toolkit counts double
// and triple clicks by those times: the viewer's clicks that the network or a busy host held
// apart would reach the window as single clicks. The viewer's count says what the person did;
// where the window would not see this press as the next of a run, the presses it misses go
// just before it, so the run ends at the viewer's count. Beyond a triple click, toolkits start
// again or stay at a triple: a triple is the most that is made up.
int HostInput::clicksToReplay(std::int64_t button, Point point, std::int64_t clicks) {
    const double now = now_();
    const bool follows = lastPress_ && lastPress_->button == button && lastPress_->clicks + 1 == clicks &&
                         now - lastPress_->time <= multiClickTime &&
                         std::hypot(point.x - lastPress_->point.x, point.y - lastPress_->point.y) <= multiClickDistance;
    const int missing = clicks <= 1 || follows ? 0 : int(std::min<std::int64_t>(clicks, 3) - 1);
    if (missing > 0) {
        char line[128];
        std::snprintf(line, sizeof line, "press %lld came as click %lld apart from the one before: %d clicks go first",
                      static_cast<long long>(button), static_cast<long long>(clicks), missing);
        log(line);
    }
    lastPress_ = Press{button, point, now, std::max<std::int64_t>(clicks, 1)};
    return missing;
}

void HostInput::scrollClicks(Delivery way, Point point, unsigned button, int clicks) {
    for (int i = 0; i < clicks; ++i) {
        if (way == Delivery::hid) {
            ++counts.hid;
            backend_->button(button, true);
            backend_->button(button, false);
        } else {
            ++counts.process;
            backend_->send(windowID, InputBackend::Sent::press, button, point);
            backend_->send(windowID, InputBackend::Sent::release, button, point);
        }
    }
}

void HostInput::post(const InputEvent::Scroll& scroll) {
    if (!std::isfinite(scroll.x) || !std::isfinite(scroll.y) || !std::isfinite(scroll.dx) || !std::isfinite(scroll.dy)) return;
    if (locked_) return;
    const auto p = hostPoint(scroll.x, scroll.y);
    if (!p) return;
    const Delivery way = pointerWay(delivery(*p), *p);
    if (way == Delivery::refuse) return;

    // A new gesture starts counting afresh; points short of a click wait for the next event.
    if (scroll.phase == 1) scrollLeft_[0] = scrollLeft_[1] = 0;
    auto clicksOf = [&](double delta, double& left) {
        double clicks = 0;
        if (scroll.precise) {
            left = std::clamp(left + delta / pointsPerClick, -double(clicksPerEvent), double(clicksPerEvent));
            clicks = std::trunc(left);
            left -= clicks;
        } else {
            clicks = std::clamp(std::round(delta), -double(clicksPerEvent), double(clicksPerEvent));
        }
        return int(clicks);
    };
    const int vertical = clicksOf(scroll.dy, scrollLeft_[0]);
    const int horizontal = clicksOf(scroll.dx, scrollLeft_[1]);
    if (vertical == 0 && horizontal == 0) return;
    Delivery scrollWay = way;
    if (way == Delivery::hid) {
        // Where the pointer cannot go, the wheel clicks go to the window alone.
        if (!moveTo(*p)) scrollWay = Delivery::process;
    }
    // Wheel up is X button 4, down 5, left 6, right 7; the viewer's positive deltas are up and left.
    scrollClicks(scrollWay, *p, vertical > 0 ? 4 : 5, std::abs(vertical));
    scrollClicks(scrollWay, *p, horizontal > 0 ? 6 : 7, std::abs(horizontal));
    if (QSettings().value("DuvoLogScrolls").toBool()) {
        char line[96];
        std::snprintf(line, sizeof line, "scroll dy %.2f precise %d phase %d momentum %d, ", scroll.dy, scroll.precise ? 1 : 0,
                      int(scroll.phase), int(scroll.momentum));
        log(line + std::string(rawValue(scrollWay)) + "; under the point: " + lastHit_);
    }
}

bool HostInput::keysReachWindow() {
    if (locked_) return false;
    auto focused = backend_->focus();
    // Duvo's own window holding the focus hands it to the shared window.
    if (focused && focused->window != windowID && focused->transientFor != windowID && ownWindows.holdsFocus &&
        ownWindows.holdsFocus()) {
        focusIfNeeded();
        focused = backend_->focus();
    }
    // X names the focused window still while another client (a screen locker, another
    // program's open menu) holds the keyboard: its keys would go to that client. X names no
    // grab's owner, but the application's own menus and popovers grab it while they are open
    // on top of the screen.
    return focused && (focused->window == windowID || focused->transientFor == windowID) &&
           (!backend_->keyboardGrabbed() || backend_->ownPopupOnTop(windowID));
}

// The viewer types into the window it has in front, which need not be the one the host last
// focused (another of the viewer's windows, say): the shared window takes the focus for its keys,
// without being raised, unless a person here has used the pointer in the last moments. Their
// focus is theirs then, and the keys are refused.
bool HostInput::focusForKeys() {
    if (keysReachWindow()) return true;
    if (locked_ || backend_->keyboardGrabbed()) return false;
    if (const auto cursor = backend_->pointer(); cursor && !pointerIsDuvos(*cursor)) return false;
    focusIfNeeded();
    return keysReachWindow();
}

void HostInput::setLocked(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    log(locked ? "the screen is locked: input is held back" : "the screen is unlocked");
    if (locked) releaseAll();
}

void HostInput::refuseKeys() {
    ++counts.refused;
    if (keysRefusedSaid_) return;
    keysRefusedSaid_ = true;
    notice(focusNotice);
}

std::optional<std::uint8_t> HostInput::keycodeOf(std::uint16_t code, bool press) {
    if (!press) {
        if (const auto found = keycodes_.find(code); found != keycodes_.end()) return found->second;
        return MacKeys::xKeycode(code);
    }
    std::optional<std::uint8_t> keycode;
    if (const auto character = MacKeys::label(code)) {
        // A shortcut does what its label says: Ctrl+Z is the key that makes z here, wherever
        // the host's layout put it.
        keycode = backend_->keyFor(*character);
        if (!keycode) log("no key makes “" + std::string(1, char(*character)) + "” here, not even a spare one: its press is dropped");
    } else {
        keycode = MacKeys::xKeycode(code);
    }
    if (keycode) keycodes_[code] = *keycode;
    return keycode;
}

void HostInput::post(const InputEvent::Key& key) {
    // A key goes down only into the shared window; one already held always comes up.
    if (key.down && !focusForKeys()) {
        refuseKeys();
        return;
    }
    if (key.down) keysRefusedSaid_ = false;
    const KeyLedger::Step step = ledger_.apply(key.code, key.down);
    if (key.down) everPressed_.insert(key.code);
    if (step == KeyLedger::Step::ignore) return;
    const auto keycode = keycodeOf(key.code, key.down && step == KeyLedger::Step::post);
    if (!keycode) return;
    if (key.code == capsLock && key.down && step == KeyLedger::Step::post && !capsLockBefore_) {
        capsLockBefore_ = (backend_->modifiers() & lockMask) != 0;
    }
    ++counts.keys;
    ++counts.hid;
    // A down of a held key is the server's autorepeat as well: a second press, no release.
    backend_->key(*keycode, key.down);
}

void HostInput::post(const InputEvent::Text& text) {
    const auto chunks = TextChunks::split(text.text);
    if (chunks.empty()) {
        ++counts.text;
        return;
    }
    if (!focusForKeys()) {
        refuseKeys();
        return;
    }
    keysRefusedSaid_ = false;
    for (const auto& chunk : chunks) {
        backend_->type(chunk);
        counts.text += 2;
        ++counts.hid;
    }
}

void HostInput::releaseAll() {
    const auto keys = ledger_.releaseAll();
    for (std::uint16_t code : keys) {
        if (auto keycode = keycodeOf(code, false)) backend_->key(*keycode, false);
    }
    for (const auto& [button, way] : pressed_) {
        const auto number = xButton(button);
        if (!number) continue;
        if (way == Delivery::process) {
            backend_->send(windowID, InputBackend::Sent::release, *number, lastPoint_);
        } else {
            backend_->button(*number, false);
        }
    }
    if (!keys.empty() || !pressed_.empty()) {
        log("released " + std::to_string(keys.size()) + " keys and " + std::to_string(pressed_.size()) + " buttons");
    }
    pressed_.clear();
    // Caps Lock locks on its press: letting go of the key leaves the host's lock as this
    // viewer set it.
    if (capsLockBefore_) {
        const bool before = *capsLockBefore_;
        capsLockBefore_.reset();
        if (((backend_->modifiers() & lockMask) != 0) != before) {
            if (auto keycode = MacKeys::xKeycode(capsLock)) {
                backend_->key(*keycode, true);
                backend_->key(*keycode, false);
                log(std::string("gave Caps Lock back ") + (before ? "on" : "off"));
            }
        }
    }
    backend_->flush();
}

HostInput::Stuck HostInput::stuck() {
    Stuck result;
    const auto down = backend_->keysDown();
    for (std::uint16_t code : everPressed_) {
        const auto keycode = keycodeOf(code, false);
        if (keycode && std::find(down.begin(), down.end(), *keycode) != down.end()) result.keys.push_back(code);
    }
    // X modifier bits Shift, Control, Mod1 (Alt) and Mod4 (Super) as the other Mac's flags.
    const unsigned mask = backend_->modifiers();
    if (mask & (1u << 0)) result.flags |= 0x20000;
    if (mask & (1u << 2)) result.flags |= 0x40000;
    if (mask & (1u << 3)) result.flags |= 0x80000;
    if (mask & (1u << 6)) result.flags |= 0x100000;
    result.flags &= 0x9E0000;
    return result;
}

void HostInput::returnPointer(InputBackend& backend) {
    if (!stageHome || !lastStagePost) return;
    const auto pointer = backend.pointer();
    if (!pointer || !backend.onStage(*pointer)) return;
    if (std::hypot(pointer->x - lastStagePost->x, pointer->y - lastStagePost->y) < 0.5) return;
    const Point home = *stageHome;
    // The person's move counts as theirs; the warp back is Duvo's own.
    backend.pointerOwner.isDuvos(*pointer, monotonicSeconds());
    backend.warp(home);
    backend.flush();
    backend.pointerOwner.posted(home);
    stageHome.reset();
    lastStagePost.reset();
    log("someone here moved the pointer on a stage display: back to " + std::to_string(std::int64_t(home.x)) + ", " +
        std::to_string(std::int64_t(home.y)) + " on this Mac's screen");
}

}  // namespace duvo
