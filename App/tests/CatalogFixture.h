#pragma once

// What the window and application tests share: top-level windows of our own made on one X
// connection with the properties a window manager and Duvo read (pid, class, title, type),
// desktop entries and icons under the test's own XDG data folders, and the window helper.

#include "HostFixture.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo::test {

// The XDG data folders of the test process, set before anything reads them: two system-wide
// folders in this order, and the user's own.
struct TestDataFolders {
    std::filesystem::path first;
    std::filesystem::path second;
    std::filesystem::path user;
};
const TestDataFolders& dataFolders();

// Writes a desktop entry; `extra` holds further "Key=Value" lines.
void writeEntry(const std::filesystem::path& applications, const std::string& file, const std::string& name,
                const std::string& exec, const std::string& extra = {});

struct FixtureShape {
    int width = 200;
    int height = 150;
    std::string title = "Fixture";
    std::string wmClass = "org.example.Editor";
    // _NET_WM_PID; this process when none.
    std::optional<std::uint32_t> pid;
    // An EWMH window type atom name ("_NET_WM_WINDOW_TYPE_DOCK"); NORMAL when empty.
    std::string type;
    // _NET_WM_STATE_SKIP_TASKBAR from the start, as toolkits mark their dialogs.
    bool skipTaskbar = false;
};

// Windows of this process on one connection of their own. Each call waits until the window
// manager shows the change, so a test reads a settled state.
class FixtureWindows {
public:
    FixtureWindows();
    ~FixtureWindows();
    FixtureWindows(const FixtureWindows&) = delete;
    FixtureWindows& operator=(const FixtureWindows&) = delete;

    // Opens and maps a window; waits until the window manager lists it (unless `wait` is false).
    std::uint32_t open(const FixtureShape& shape, bool wait = true);
    void minimize(std::uint32_t window);
    // Moves the window to another desktop (0-based).
    void toDesktop(std::uint32_t window, std::uint32_t desktop);
    // Withdraws the window (unmapped by its client): the window manager no longer manages it.
    void withdraw(std::uint32_t window);
    void close(std::uint32_t window);
    // Gives the window a new _NET_WM_NAME and WM_NAME.
    void retitle(std::uint32_t window, const std::string& title);
    // The windows the window manager lists now.
    std::vector<std::uint32_t> clients();
    bool viewable(std::uint32_t window);
    // Asks the window manager for this many desktops and shows the first.
    void useDesktops(std::uint32_t count);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs the event loop while moving the test clock `step` seconds at a time, at most `steps`
// times, so waits on that clock pass in test time; gives the condition.
bool runWithClock(ManualClock& clock, const std::function<bool()>& condition, double step, int steps);

// A test with a controller, the window fixture and the log, each window closed at the end.
class CatalogTest : public HostTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::vector<WindowInfo> listing();
    const WindowInfo* find(const std::vector<WindowInfo>& list, std::uint32_t id);
    // The answer points into the list: a list that dies with the call would leave it dangling.
    const WindowInfo* find(std::vector<WindowInfo>&& list, std::uint32_t id) = delete;

    std::unique_ptr<FixtureWindows> windows;
};

}  // namespace duvo::test
