#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace duvo {

// Watches one application's new windows: the window manager's client list on the root window
// (_NET_CLIENT_LIST) is followed through PropertyNotify, without polling, and each window
// that joins it with the watched process id (_NET_WM_PID) is reported once. Lives on the main
// thread; onWindow is called there. Dropping the watch ends it and no call follows.
class HostWindowWatch {
public:
    // None when there is no X display to watch.
    static std::unique_ptr<HostWindowWatch> make(std::int32_t pid);
    ~HostWindowWatch();
    HostWindowWatch(const HostWindowWatch&) = delete;
    HostWindowWatch& operator=(const HostWindowWatch&) = delete;

    std::int32_t pid() const;

    std::function<void(std::uint32_t window)> onWindow;

private:
    struct State;
    explicit HostWindowWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace duvo
