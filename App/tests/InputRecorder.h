#pragma once

// A window of the test's own that records, through XInput 2, every key, button and motion
// event the server delivers to it, on a thread of its own with its own X connection. X
// headers stay in the .cpp: their macros clash with GoogleTest and Qt.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace duvo::test {

class InputRecorder {
public:
    struct Event {
        enum Type { keyDown, keyUp, buttonDown, buttonUp, motion } type;
        unsigned detail = 0;      // keycode or button
        bool repeat = false;      // a key's autorepeat
        std::uint32_t symbol = 0; // the key's symbol when it arrived
        double x = 0;             // within the window
        double y = 0;
    };

    InputRecorder(int x, int y, int width, int height);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    std::uint32_t window() const;
    // Gives the window the keyboard focus and waits until the server has it.
    void takeFocus();
    // Focuses any window as a window manager would, without raising it.
    static bool focus(std::uint32_t window);
    std::vector<Event> events() const;
    // Waits until the condition holds over the events so far, or the time is up.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Waits until every event the server sent so far has been recorded, however few.
    void settle();
    void clear();
    // The typed text: key-down symbols as UTF-8 (symbols of code points and plain Latin-1).
    std::string text() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace duvo::test
