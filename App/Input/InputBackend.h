#pragma once

#include "DuvoKit/Core/Geometry.h"
#include "DuvoKit/Input/PointerOwner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// What `HostInput` asks of the window system: where windows are, who has the focus and the
// pointer, and the posting of key, button and motion events. Points are root coordinates.
// The X one posts through XTest; tests put a recording one in its place.
class InputBackend {
public:
    // The top-level window under a point, as its client window (the one the application
    // made, not the window manager's frame), with its process.
    struct Hit {
        std::uint32_t window = 0;
        std::optional<std::int32_t> pid;
        std::string process;  // the process's name, "" when unknown
        // A window the window manager keeps (not a popup menu or tooltip), and the window it
        // is transient for (0).
        bool managed = true;
        std::uint32_t transientFor = 0;
    };

    // The client window holding the keyboard focus, and the window it is transient for (0).
    struct Focus {
        std::uint32_t window = 0;
        std::uint32_t transientFor = 0;
    };

    // The pointer events sent straight to one window rather than through the server's input.
    enum class Sent { press, release, motion };

    virtual ~InputBackend() = default;

    // The X one, on the display the environment names; none without one or without XTest.
    // One per process, shared by every session: keycodes bound for typing and keys held for
    // viewers are the server's, one set for all.
    static std::shared_ptr<InputBackend> x();
    // Lets the process's X one go (at a clean exit): what it holds comes up, what it bound is
    // emptied, and its record goes.
    static void closeX();

    virtual std::optional<Rect> frame(std::uint32_t window) = 0;
    virtual std::optional<Hit> windowAt(Point point) = 0;
    virtual std::optional<Focus> focus() = 0;
    virtual std::optional<Point> pointer() = 0;
    // Whether the point lies on exactly one monitor, and that one is a stage display.
    virtual bool onStage(Point point) = 0;

    // Through the server's input, as a device would: they move the real pointer.
    virtual void move(Point point) = 0;
    virtual void button(unsigned button, bool down) = 0;
    virtual void key(std::uint8_t keycode, bool down) = 0;
    // The keycode to press for a character key named by its label: the layout's key that
    // makes the character with no modifier, else a spare key bound to it for the moment (its
    // presses wait until applications can have read the binding); none when no key is free.
    virtual std::optional<std::uint8_t> keyFor(char32_t character) = 0;
    // Types the code points: those the layout has through their own keys, the others through
    // spare keys bound to them for the moment. What cannot be typed yet waits, in order with
    // the keys that follow it.
    virtual void type(const std::vector<char32_t>& codePoints) = 0;
    // To the window alone (best effort: some toolkits ignore sent events).
    virtual void send(std::uint32_t window, Sent kind, unsigned button, Point point) = 0;
    virtual void warp(Point point) = 0;
    // Hands everything posted so far to the server.
    virtual void flush() = 0;

    // X keycodes that the server reports down, and its modifier state (X modifier mask).
    virtual std::vector<std::uint8_t> keysDown() = 0;
    virtual unsigned modifiers() = 0;
    // Whether another client holds the keyboard grabbed (a screen locker, another program's
    // open menu): keys posted now would go to it.
    virtual bool keyboardGrabbed() = 0;
    // Whether the topmost popup on the screen (menu, popover, combo list) is one of the
    // window's application's own. Such popups grab the keyboard while open; a screen locker
    // or another program's menu stands on top while it holds the keyboard.
    virtual bool ownPopupOnTop(std::uint32_t window) = 0;
    // Where the window's application's open popups are, bottom to top.
    virtual std::vector<Rect> popupFrames(std::uint32_t window) = 0;

    // Whether a person here has the real pointer. There is one pointer for every session
    // that drives it through this backend: a move one session makes must not look to another
    // like a hand on the mouse.
    PointerOwner pointerOwner;
    bool pointerWasDuvos = true;
};

}  // namespace duvo
