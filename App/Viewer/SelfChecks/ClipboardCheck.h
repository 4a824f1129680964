#pragma once

#include "App/Viewer/SelfChecks/CheckRun.h"
#include "DuvoKit/Clipboard/ClipboardItem.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace duvo {

class ViewerMenus;
class ViewerSession;
class ViewerWindow;

// The clipboard self-check: presses the fixture's copy items through the relayed menus, waits
// for what the host sends back, puts marked texts on this Mac's clipboard to travel the other
// way, asks for the host's clipboard sharing to be switched off and tries once more in each
// direction. It judges nothing: "clipboard-check.json" holds times, types, sizes and
// fingerprints. Once per process. Main thread.
class ClipboardCheck : public std::enable_shared_from_this<ClipboardCheck> {
public:
    struct Target {
        ViewerMenus* menus = nullptr;
        // Brings the remote window to the front with the keyboard focus.
        std::function<void()> focus = [] {};
        // Whether the host shares its clipboard with this Mac now.
        std::function<bool()> sharing = [] { return false; };
        // Puts the items on this Mac's clipboard.
        std::function<void(const std::vector<ClipboardItem>& items)> write = [](const std::vector<ClipboardItem>&) {};
        // Opens a local window with the focus; the answer closes it.
        std::function<std::function<void()>()> localWindow = [] { return [] {}; };
    };
    static Target targetOf(const std::shared_ptr<ViewerSession>& session, ViewerWindow& window);

    static constexpr const char* resultsFile = "clipboard-check.json";
    static constexpr const char* testText = "Duvo clipboard test: Gr\u00FC\u00DFe, \u3053\u3093\u306B\u3061\u306F, \U0001F642";

    explicit ClipboardCheck(Target target, CheckClock clock = CheckClock::system());

    // The running check, which hears every clipboard a host sends; none before and after.
    static std::shared_ptr<ClipboardCheck>& current();
    // A whole clipboard arrived from a host and was put on this Mac's clipboard.
    static void arrived(const std::vector<ClipboardItem>& items);

    void start();
    CheckTask<> run();

    // A mark: the prefix and the first 8 characters of a new random id.
    static std::string mark(const std::string& prefix);

    std::vector<std::vector<ClipboardItem>> arrivals;
    nlohmann::json results = nlohmann::json::object();

private:
    struct Picked {
        double seconds = -1;
        std::optional<std::vector<ClipboardItem>> items;
    };
    // Presses "Fixture" ▸ title and waits for an arrival. The title is a literal: a string made
    // for the call would be a temporary of the co_await expression. Under load an earlier step's
    // copy may still arrive: with `notText` an arrival of the test text does not count, with
    // `notImage` one of an image.
    CheckTask<Picked> pick(const char* title, bool notText = false, bool notImage = false);
    CheckTask<> toFrontAgain();
    // Writes the mark to this Mac's clipboard; answers the fingerprint of its bytes.
    std::string writeMark(const std::string& prefix);
    void finish(const std::optional<std::string>& error);
    CheckSleep sleep(double seconds) const { return {clock_, seconds}; }

    Target target_;
    CheckClock clock_;
};

}  // namespace duvo
