#pragma once

// The X input backend: XTest for what a device would do, XSendEvent for what goes to one
// window. Internal to App/Input; X headers stay out of every other header.

#include "App/Input/InputBackend.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace duvo {

class XTestBackend final : public InputBackend {
public:
    // Takes over an open connection that has XTest.
    explicit XTestBackend(Display* display);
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
    void type(const std::vector<char32_t>& codePoints) override;
    void send(std::uint32_t window, Sent kind, unsigned button, Point point) override;
    void warp(Point point) override;
    void flush() override;
    std::vector<std::uint8_t> keysDown() override;
    unsigned modifiers() override;

private:
    bool hasState(Window window);
    std::optional<std::int32_t> pidOf(Window window);
    // The client window at or below `window` along the point, else `window` itself.
    Window clientAt(Window frame, int x, int y);
    Window clientAbove(Window window);
    std::vector<KeyCode> spareKeys();
    // Binds each code point to a spare key and gives the keys in order; waits until the
    // server has told every client of the new mapping.
    std::vector<KeyCode> bind(const std::vector<KeySym>& symbols);
    void restore();
    // The server's clock now, in its milliseconds: what the server stamps its own events with.
    Time serverTime();

    Display* display_;
    Window root_;
    Atom wmState_;
    Atom wmPid_;
    int symbolsPerKey_ = 0;
    std::vector<KeyCode> spare_;
    bool spareRead_ = false;
    // Keys bound for typing, by symbol, with the use that last needed them. Bindings stay
    // until the key is wanted for another symbol or the backend goes: an application reads
    // the mapping when it handles the key, which may be after typing has finished.
    std::map<KeySym, std::pair<KeyCode, std::uint64_t>> bound_;
    std::uint64_t uses_ = 0;
    // Learnt once from a property change on a window of our own; the server's time runs with
    // the monotonic clock, so this side keeps it from there.
    Window clockWindow_ = 0;
    std::chrono::steady_clock::time_point clockRead_;
    Time clockAtRead_ = 0;
    Time lastSentTime_ = 0;
};

}  // namespace duvo
