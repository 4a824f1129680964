#pragma once

// The X input backend: XTest for what a device would do, XSendEvent for what goes to one
// window. Internal to App/Input; X headers stay out of every other header.

#include "App/Input/InputBackend.h"
#include "DuvoKit/Input/HeldInput.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace duvo {

class XTestBackend final : public InputBackend, public std::enable_shared_from_this<XTestBackend> {
public:
    // A keycode bound for typing is bound to another character only this long after its last
    // press: an application reads the server's mapping when it handles a key, which may be
    // well after the press, and would read the key's new character then.
    // Measured: GTK 3 and Qt 5 windows read every character right at 50 ms on a loaded
    // machine, and mixed up characters at 0.
    static constexpr std::chrono::milliseconds rebindAfter{400};
    // A keycode newly bound is pressed only this long after the binding: an application busy
    // elsewhere reads the new mapping late, and a key it handles before that types nothing (a
    // Qt 5 window on a loaded machine lost characters pressed at once, none at 100 ms).
    static constexpr std::chrono::milliseconds bindSettle{100};
    // At most this many characters wait for a key; typing that falls further behind is
    // dropped, with a log line.
    static constexpr std::size_t mostWaiting = 2000;

    // Takes over an open connection that has XTest. Lets go first of what a run that ended
    // without giving it back left held or bound.
    explicit XTestBackend(Display* display);
    // Lets go of every key and button it holds and empties the keys it bound.
    ~XTestBackend() override;
    XTestBackend(const XTestBackend&) = delete;
    XTestBackend& operator=(const XTestBackend&) = delete;

    std::optional<Rect> frame(std::uint32_t window) override;
    std::optional<Hit> windowAt(Point point) override;
    std::optional<Focus> focus() override;
    std::optional<Point> pointer() override;
    bool onStage(Point point) override;
    void move(Point point) override;
    void button(unsigned button, bool down) override;
    void key(std::uint8_t keycode, bool down) override;
    std::optional<std::uint8_t> keyFor(char32_t character) override;
    void type(const std::vector<char32_t>& codePoints) override;
    void send(std::uint32_t window, Sent kind, unsigned button, Point point) override;
    void warp(Point point) override;
    void flush() override;
    std::vector<std::uint8_t> keysDown() override;
    unsigned modifiers() override;
    bool keyboardGrabbed() override;
    bool ownPopupOnTop(std::uint32_t window) override;
    std::vector<Rect> popupFrames(std::uint32_t window) override;

private:
    // A character the host's layout has: its key and the modifiers that pick it, and every
    // modifier that key's level choice looks at.
    struct Stroke {
        KeyCode key = 0;
        unsigned modifiers = 0;
        unsigned relevant = 0;
    };
    // A spare keycode bound to a symbol, with its last press (or the binding, before one).
    struct Binding {
        KeySym symbol = 0;
        std::chrono::steady_clock::time_point used;
        std::chrono::steady_clock::time_point bound;
    };
    // Keys and characters wait in one line, so that a key follows the text typed before it.
    struct Step {
        char32_t codePoint = 0;
        std::uint8_t keycode = 0;
        bool down = false;
    };

    bool hasState(Window window);
    std::optional<std::int32_t> pidOf(Window window);
    // The client window at or below `window` along the point, else `window` itself.
    Window clientAt(Window frame, int x, int y);
    Window clientAbove(Window window);
    // Types what waits, until a character needs a key that is not free yet; then comes back
    // once it is.
    void pump();
    void planPump(std::chrono::steady_clock::duration wait);
    // The layout's key for a character, when the modifiers in force let it make that character.
    const Stroke* ownStroke(char32_t codePoint) const;
    // Binds keys for the characters waiting after the first, so that one wait for the
    // applications covers them all.
    void bindAhead(std::chrono::steady_clock::time_point now);
    // Reads the layout's characters and the keys free for binding from the server's mapping.
    void readLayout();
    // The key bound to the symbol, binding a spare one when needed; none when every spare key
    // was pressed too recently (`freeAt` then says when one is free) or there is none at all
    // (`freeAt` left as `now`).
    std::optional<KeyCode> bindingFor(KeySym symbol, std::chrono::steady_clock::time_point now,
                                      std::chrono::steady_clock::time_point& freeAt);
    void press(KeyCode key, bool down);
    // Keeps the server from repeating the keys we hold: the viewer sends its own repeats.
    void withoutServerRepeat();
    void findKeyboards();
    int masterKeyboardSource();
    // How long until applications can have read a spare key's new binding; zero for any other key.
    std::chrono::steady_clock::duration settling(KeyCode key, std::chrono::steady_clock::time_point now) const;
    // Writes the record of what is held and bound when it changed.
    void record();
    // The server's clock now, in its milliseconds: what the server stamps its own events with.
    Time serverTime();

    Display* display_;
    Window root_;
    Atom wmState_;
    Atom wmPid_;
    std::map<char32_t, Stroke> layout_;
    std::vector<KeyCode> spare_;
    KeyCode modifierKeys_[8] = {};
    unsigned modifierState_ = 0;
    std::map<KeyCode, Binding> bound_;
    std::deque<Step> waiting_;
    bool pumpPlanned_ = false;
    // What it holds and has bound on the server, and what its record on disk says.
    HeldInput held_;
    HeldInput recorded_;
    // The device our fake keys come from and its master keyboard, and whether ours repeated
    // held keys before we first told it not to: given back as it was when the backend goes.
    int fakeKeyboard_ = -1;
    int masterKeyboard_ = -1;
    std::optional<bool> fakeKeyboardRepeated_;
    // Learnt once from a property change on a window of our own; the server's time runs with
    // the monotonic clock, so this side keeps it from there.
    Window clockWindow_ = 0;
    std::chrono::steady_clock::time_point clockRead_;
    Time clockAtRead_ = 0;
    Time lastSentTime_ = 0;
};

}  // namespace duvo
