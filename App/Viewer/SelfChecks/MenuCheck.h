#pragma once

#include "App/Viewer/SelfChecks/CheckRun.h"
#include "DuvoKit/Core/Uuid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;

namespace duvo {

class ViewerMenus;
class ViewerSession;
class ViewerWindow;

// The menu self-check: whether a remote window's menus reach the window's menu button and
// work there. It records when they are installed, that they go while a local window holds the
// focus and come back, each pick of a relayed item on the host's clock and, for the fixture
// application, the picks, the per-window items, new and replaced windows. It judges nothing:
// "menu-check.json" holds what it saw. Once per process, for the first window that goes live.
// Main thread.
//
// The desktop has no global menu bar and no Dock, so the results mean, on this platform:
// "bar" the relayed menus under the window's menu button, "regular" a viewer window is open,
// "active" the application holds the focus, "icon" the launcher copy the window counts under.
class MenuCheck : public std::enable_shared_from_this<MenuCheck> {
public:
    // A visible remote window, in the application's window order.
    struct Shown {
        std::string title;
        double left = 0;
        double top = 0;
    };
    // What the check reads and moves of the session, its window and the application.
    struct Target {
        ViewerMenus* menus = nullptr;
        Uuid session;
        std::string app;
        std::function<std::optional<double>()> roundTrip = [] { return std::nullopt; };
        std::function<std::optional<double>()> offset = [] { return std::nullopt; };
        // Brings the remote window to the front with the keyboard focus.
        std::function<void()> focus = [] {};
        std::function<bool()> active = [] { return false; };
        std::function<bool()> windowKey = [] { return false; };
        std::function<bool()> regular = [] { return false; };
        // A pick sent straight to the host, past the local menu.
        std::function<void(const std::vector<std::int64_t>& path, const std::string& title)> send =
            [](const std::vector<std::int64_t>&, const std::string&) {};
        std::function<bool()> muted = [] { return false; };
        std::function<bool()> diagnosticsShown = [] { return false; };
        std::function<std::int64_t()> diagnosticsSamples = [] { return std::int64_t(0); };
        std::function<std::vector<Shown>()> windows = [] { return std::vector<Shown>{}; };
        std::function<std::optional<std::string>()> keyTitle = [] { return std::nullopt; };
        // Opens a local window with the focus; the answer closes it.
        std::function<std::function<void()>()> localWindow = [] { return [] {}; };
        std::function<std::string()> icon = [] { return std::string(); };
        // Writes "dock-icon.png"; a failure is logged, never reported.
        std::function<void()> saveIcon = [] {};
        // Closes every visible remote window as its close button would.
        std::function<void()> closeAll = [] {};
    };
    static Target targetOf(const std::shared_ptr<ViewerSession>& session, ViewerWindow& window);

    static constexpr const char* resultsFile = "menu-check.json";
    static constexpr const char* fixtureApp = "com.fenwarik.duvo.fixture";

    explicit MenuCheck(Target target, CheckClock clock = CheckClock::system());

    void start();
    CheckTask<> run();

    // One relayed item was picked (by a person or the check); called before the pick is sent.
    void picked(const std::string& title);
    // One relayed menu bar of so many menus arrived for the session.
    void arrived(std::size_t menus) {
        arrivals += 1;
        lastBarMenus = menus;
    }

    // An item as the results list it: its title, state, key equivalent, modifiers in the
    // protocol's bits and its submenu's items; a separator is {"separator": true}.
    static nlohmann::json dump(const QAction& action);
    // A relayed item by its path of titles, looked up anew; none when a title matches nothing.
    static QAction* item(const ViewerMenus* menus, const std::vector<std::string>& path);
    QAction* item(const std::vector<std::string>& path) const { return item(target_.menus, path); }
    // A plain local window with the focus, as a local window of the application would take
    // it; the answer closes it.
    static std::function<void()> localWindow();
    // Brings a viewer window to the front with the keyboard focus.
    static void focus(ViewerWindow& window);
    // The went-live time of a window whose title contains the text: of several, the one of the
    // title first in sorted order, so the answer does not hang on the order they went live.
    static std::optional<double> liveAt(const std::map<std::string, double>& table, const std::string& text);

    // A window went live (for the new-window steps while they watch).
    void wentLive(const std::string& title);

    std::vector<nlohmann::json> picks;
    std::int64_t arrivals = 0;
    std::size_t lastBarMenus = 0;
    nlohmann::json results = nlohmann::json::object();

private:
    CheckTask<> fixture();
    CheckTask<> newWindows();
    CheckTask<bool> menusShown();
    void finish(const std::optional<std::string>& error);
    void pick(QAction* action);
    std::optional<Shown> viewer(const std::string& text) const;
    bool keyHas(const std::string& text) const;
    CheckSleep sleep(double seconds) const { return {clock_, seconds}; }

    Target target_;
    CheckClock clock_;
    // Titles of windows that went live while the new-window steps watch, with the time.
    std::optional<std::map<std::string, double>> live_;
};

}  // namespace duvo
