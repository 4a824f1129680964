#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace duvo {

// Watches the titles of some windows: each change of a window's _NET_WM_NAME or WM_NAME is
// heard through PropertyNotify, without polling, and reported with the title the window now
// has. Lives on the main thread; onTitle is called there. Dropping the watch ends it and no
// call follows.
class WindowTitleWatch {
public:
    // None when there is no X display to watch.
    static std::unique_ptr<WindowTitleWatch> make();
    ~WindowTitleWatch();
    WindowTitleWatch(const WindowTitleWatch&) = delete;
    WindowTitleWatch& operator=(const WindowTitleWatch&) = delete;

    // Watches exactly these windows from now on.
    void watch(const std::set<std::uint32_t>& windows);
    const std::set<std::uint32_t>& watched() const;

    // _NET_WM_NAME, else WM_NAME (ISO Latin-1) as UTF-8; empty when the window has neither.
    std::function<void(std::uint32_t window, const std::string& title)> onTitle;

private:
    struct State;
    explicit WindowTitleWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace duvo
