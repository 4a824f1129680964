/*
 * Opens a window on the X server, collects the input events that reach it and lets a test wait for
 * them, read them or turn them into text. The constructor does its setup on one connection and
 * starts the recording thread last; until the destructor has joined that thread, nothing else may
 * use the connection. Focusing and settling therefore open a short-lived connection of their own.
 * The event list and the settle counter are shared between the threads under one mutex, and an
 * addition to either wakes the waiters. A test usually causes some input, calls settle or waitFor,
 * then looks at the events or the text.
 */
#include "InputRecorder.h"
#include "Waiting.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace duvo::test {

// The lock guards the events and the settled count. The display, window, opcode and atom are
// written before the thread starts and only read after that, so they need no lock.
struct InputRecorder::State {
    Display* display = nullptr;
    Window window = 0;
    int opcode = 0;
    Atom settleAtom = 0;
    std::atomic<bool> running{true};
    std::thread thread;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<Event> events;
    std::uint64_t settled = 0;

    // Xlib's own queue is emptied before the poll, because poll sees only bytes still on the
    // socket and would sleep past events Xlib has already read in.
    void run() {
        const int fd = ConnectionNumber(display);
        while (running) {
            // The connection is this thread's alone while the recorder runs.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            pollfd waiting{fd, POLLIN, 0};
            // The 20 ms limit bounds how long the loop takes to notice that running has turned
            // false, and so how long the destructor waits in join.
            poll(&waiting, 1, 20);
        }
    }

    void handle(XEvent& event) {
        // The settle message passes through the same queue as the input, so by the time it is
        // counted the events ahead of it are already in the list.
        if (event.type == ClientMessage && Atom(event.xclient.message_type) == settleAtom) {
            std::lock_guard guard(lock);
            ++settled;
            changed.notify_all();
            return;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            return;
        }
        if (event.type != GenericEvent || event.xcookie.extension != opcode) return;
        // The cookie's data exists only between this call and XFreeEventData, so all that is
        // needed from the device event is copied out before it is freed.
        if (!XGetEventData(display, &event.xcookie)) return;
        const auto* device = static_cast<XIDeviceEvent*>(event.xcookie.data);
        Event recorded{Event::motion};
        switch (event.xcookie.evtype) {
        case XI_KeyPress: recorded.type = Event::keyDown; break;
        case XI_KeyRelease: recorded.type = Event::keyUp; break;
        case XI_ButtonPress: recorded.type = Event::buttonDown; break;
        case XI_ButtonRelease: recorded.type = Event::buttonUp; break;
        default: recorded.type = Event::motion; break;
        }
        recorded.detail = unsigned(device->detail);
        recorded.repeat = (device->flags & XIKeyRepeat) != 0;
        recorded.x = device->event_x;
        recorded.y = device->event_y;
        if (recorded.type == Event::keyDown || recorded.type == Event::keyUp) {
            // The server's mapping at this moment: keys bound for typing change it often.
            int perKey = 0;
            // This asks the server and waits for the reply, so it runs before the lock is taken
            // and a reader is not held up by it.
            KeySym* symbols = XGetKeyboardMapping(display, KeyCode(device->detail), 1, &perKey);
            if (symbols) {
                // Shift picks a key's second symbol, as it does on the layouts tests run with.
                const bool shifted = (device->mods.effective & ShiftMask) != 0 && perKey > 1 && symbols[1] != NoSymbol;
                recorded.symbol = std::uint32_t(symbols[shifted ? 1 : 0]);
                XFree(symbols);
            }
        }
        XFreeEventData(display, &event.xcookie);
        std::lock_guard guard(lock);
        events.push_back(recorded);
        changed.notify_all();
    }
};

InputRecorder::InputRecorder(int x, int y, int width, int height) : state_(std::make_unique<State>()) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no X display");
    state_->display = display;
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &state_->opcode, &event, &error)) {
        throw std::runtime_error("no XInput extension");
    }
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, unsigned(width), unsigned(height), 0,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    state_->window = window;
    XStoreName(display, window, "Duvo input fixture");
    // Xlib takes format 32 properties as an array of long, even where a long has 64 bits, hence
    // the type of this variable.
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XInternAtom(display, "CARDINAL", False),
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display, window, &hints);
    state_->settleAtom = XInternAtom(display, "DUVO_RECORDER_SETTLE", False);

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XISetMask(bits, XI_ButtonPress);
    XISetMask(bits, XI_ButtonRelease);
    XISetMask(bits, XI_Motion);
    // Master devices only: selecting the slave devices too would record one physical key press or
    // click twice.
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, window, &mask, 1);
    XSelectInput(display, window, StructureNotifyMask);
    XMapRaised(display, window);
    XSync(display, False);
    // Wait until the window manager has mapped it.
    const auto until = std::chrono::steady_clock::now() + fixtures::eventLimit;
    // The window must be viewable before it can take the focus, as the X server refuses
    // XSetInputFocus on one that is not. When the time is up, the loop ends without an error and
    // recording starts anyway.
    while (std::chrono::steady_clock::now() < until) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        if (attributes.map_state == IsViewable) break;
        usleep(10000);
    }
    // From here the connection belongs to the thread. It holds a bare pointer to the state, which
    // stays valid because the destructor joins the thread before the state is freed.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

// The join comes before the window and connection go, since the thread may still be reading from
// them.
InputRecorder::~InputRecorder() {
    state_->running = false;
    state_->thread.join();
    XDestroyWindow(state_->display, state_->window);
    XCloseDisplay(state_->display);
}

std::uint32_t InputRecorder::window() const { return std::uint32_t(state_->window); }

void InputRecorder::takeFocus() { focus(std::uint32_t(state_->window)); }

bool InputRecorder::focus(std::uint32_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    // The round trip makes sure the server has handled the focus request before the connection
    // closes and the caller goes on.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

std::vector<InputRecorder::Event> InputRecorder::events() const {
    std::lock_guard guard(state_->lock);
    return state_->events;
}

// The condition runs with the lock held, so it must look only at the list it is given: calling
// events, text or clear from inside it would deadlock. The result is false if the condition still
// fails when the limit is reached.
bool InputRecorder::waitFor(const std::function<bool(const std::vector<Event>&)>& condition,
                            std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, limit, [&] { return condition(state_->events); });
}

void InputRecorder::settle() {
    // A message sent to ourselves through the server arrives after everything it sent before.
    std::uint64_t before = 0;
    {
        std::lock_guard guard(state_->lock);
        // The count is read before the message is sent, so an arrival ahead of the wait below is
        // not missed: with 3 read here, the wait ends as soon as the count is 4.
        before = state_->settled;
    }
    Display* display = XOpenDisplay(nullptr);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = state_->window;
    message.xclient.message_type = state_->settleAtom;
    message.xclient.format = 32;
    // With an empty event mask the server delivers the message to the client that created the
    // window, which is the recorder's connection and not this one.
    XSendEvent(display, state_->window, False, 0, &message);
    XSync(display, False);
    XCloseDisplay(display);
    std::unique_lock guard(state_->lock);
    state_->changed.wait_for(guard, std::chrono::seconds(5), [&] { return state_->settled > before; });
}

void InputRecorder::clear() {
    std::lock_guard guard(state_->lock);
    state_->events.clear();
}

std::string InputRecorder::text() const {
    std::string out;
    for (const auto& event : events()) {
        if (event.type != Event::keyDown) continue;
        std::uint32_t c = event.symbol;
        // Keysyms from 0x1000000 up carry a code point above that base, and those up to 0xFF equal
        // their Latin-1 code. Others, such as Return at 0xFF0D, are left out. For the euro sign,
        // 0x10020AC becomes 0x20AC and is written below as the bytes E2 82 AC. Autorepeated
        // key-downs add their character again.
        if (c >= 0x1000000) c -= 0x1000000;
        else if (c > 0xFF) continue;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace duvo::test
