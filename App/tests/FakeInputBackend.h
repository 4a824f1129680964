/*
 * Stands in for the real input backend: questions are answered from fields the test fills in, and
 * most actions are written as text lines to one list in call order. A test sets up windows, focus,
 * pointer and keyboard state, runs the code under test, then compares the list. Only a move feeds
 * back into the answers, by changing the pointer position that is reported afterwards.
 */
#pragma once

// An input backend that records what would be posted, over a window list the test sets.

#include "App/Input/InputBackend.h"
#include "App/Input/MacKeys.h"

#include <map>
#include <string>
#include <vector>

namespace duvo::test {

class FakeInputBackend : public InputBackend {
public:
    struct Window {
        std::uint32_t id = 0;
        Rect frame;
        std::int32_t pid = 0;
        std::string process;
        bool managed = true;
        std::uint32_t transientFor = 0;
    };

    // Windows from the top down.
    std::vector<Window> windows;
    std::optional<Focus> focused;
    Point cursor;
    // Where the server lets the pointer go (everywhere when empty).
    std::optional<Rect> reachable;
    // One line for each action, such as "move 10,20", "down 1" or "key up 38". The order of the
    // lines is the order of the calls.
    std::vector<std::string> posted;

    std::optional<Rect> frame(std::uint32_t window) override {
        for (const auto& w : windows) {
            if (w.id == window) return w.frame;
        }
        return std::nullopt;
    }
    // The first match wins, which is the topmost window. Right and bottom edges are outside: a
    // window at x 0 with width 100 holds 99.5 but not 100, so neighbours never share a point.
    std::optional<Hit> windowAt(Point p) override {
        for (const auto& w : windows) {
            if (p.x >= w.frame.minX() && p.x < w.frame.minX() + w.frame.width() && p.y >= w.frame.minY() &&
                p.y < w.frame.minY() + w.frame.height()) {
                return Hit{w.id, w.pid, w.process, w.managed, w.transientFor};
            }
        }
        return std::nullopt;
    }
    std::optional<Focus> focus() override { return focused; }
    std::optional<Point> pointer() override { return cursor; }
    bool onStage(Point) override { return false; }
    // The request is recorded even when the pointer may not go there. The cursor then keeps its
    // old place, so the caller can find out from pointer() that the move did not take.
    void move(Point p) override {
        posted.push_back("move " + xy(p));
        if (!reachable || (p.x >= reachable->minX() && p.x < reachable->minX() + reachable->width() &&
                           p.y >= reachable->minY() && p.y < reachable->minY() + reachable->height())) {
            cursor = p;
        }
    }
    void button(unsigned b, bool down) override { posted.push_back((down ? "down " : "up ") + std::to_string(b)); }
    void key(std::uint8_t code, bool down) override {
        posted.push_back((down ? "key down " : "key up ") + std::to_string(code));
    }
    // The US layout's keys, unless `layout` names another for a character.
    std::optional<std::uint8_t> keyFor(char32_t character) override {
        // An entry in the layout wins over the US key. A character found in neither gives no key.
        if (const auto found = layout.find(character); found != layout.end()) return found->second;
        const auto code = MacKeys::labelled(character);
        return code ? MacKeys::xKeycode(*code) : std::nullopt;
    }
    // Only the number of code points is kept, so three characters give "type 3" whatever they are.
    void type(const std::vector<char32_t>& codePoints) override {
        posted.push_back("type " + std::to_string(codePoints.size()));
    }
    void send(std::uint32_t window, Sent kind, unsigned b, Point p) override {
        const char* name = kind == Sent::press ? "press" : kind == Sent::release ? "release" : "motion";
        posted.push_back("send " + std::to_string(window) + " " + name + " " + std::to_string(b) + " " + xy(p));
    }
    // Unlike move(), this leaves the cursor as it is and does not look at the reachable area.
    void warp(Point p) override { posted.push_back("warp " + xy(p)); }
    void flush() override {}
    std::vector<std::uint8_t> keysDown() override { return down; }
    unsigned modifiers() override { return modifierMask; }
    bool keyboardGrabbed() override { return grabbed; }
    bool ownPopupOnTop(std::uint32_t) override { return ownPopup; }
    std::vector<Rect> popupFrames(std::uint32_t) override { return popups; }

    std::vector<std::uint8_t> down;
    std::map<char32_t, std::uint8_t> layout;
    unsigned modifierMask = 0;
    bool grabbed = false;
    bool ownPopup = false;
    std::vector<Rect> popups;

    // The casts cut towards zero, so 10.9 is written as 10 and -0.5 as 0.
    static std::string xy(Point p) {
        return std::to_string(std::int64_t(p.x)) + "," + std::to_string(std::int64_t(p.y));
    }
};

}  // namespace duvo::test
