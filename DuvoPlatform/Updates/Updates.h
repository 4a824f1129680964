#pragma once

#include "DuvoPlatform/Updates/Updater.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace duvo {

// The application's one handle on its updater: starts it when the bundle names a feed, turns
// on automatic checks and downloads, adds throttled background checks on request, logs each
// step under "updates", and holds back the installation of a downloaded update (which quits
// and restarts the application) while a window from another Mac is open. A held-back
// installation runs when the application becomes idle, when the user asks from the menu, or
// at quit.
//
// Used on the main thread only.
class Updates : public std::enable_shared_from_this<Updates> {
public:
    // The instance for the running application's bundle, made on first use.
    static std::shared_ptr<Updates> shared();
    // Puts `updates` in the running application's place; none brings back the instance for
    // the application's own bundle on next use. For a program that runs the application's
    // composition from a folder that is no bundle (its tests).
    static void setShared(std::shared_ptr<Updates> updates);

    // An instance for the application folder `bundle`. `now` gives seconds on a monotonic clock.
    static std::shared_ptr<Updates> make(std::filesystem::path bundle, UpdaterSettings settings = {},
                                         std::function<double()> now = {});

    // "CFBundleShortVersionString (CFBundleVersion)" of the bundle, "?" for a missing value.
    static std::string version(const std::filesystem::path& bundle);
    std::string version() const;
    // The application folder whose feed and build this instance follows.
    const std::filesystem::path& bundle() const { return bundle_; }

    void start();
    void checkNow(const std::string& reason);
    void checkWithWindow();
    void idleChanged();
    void installWaiting();

    // "display version (version)" of a downloaded update whose installation is held back.
    const std::optional<std::string>& waiting() const { return waiting_; }
    // Where the check the person asked for with `checkWithWindow` stands, in a sentence for
    // them: empty until they ask; afterwards each result of the updater's replaces it.
    const std::string& checkResult() const { return checkResult_; }

    // The application's idle test: true while no window from another Mac is open.
    std::function<bool()> isIdle = [] { return true; };
    // Each time an installation starts waiting.
    std::function<void()> onChange;
    // Each time `waiting` changes to another value.
    std::function<void()> onWaitingChanged;
    // Each time `checkResult` changes to another value.
    std::function<void()> onCheckResultChanged;

    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

private:
    Updates(std::filesystem::path bundle, UpdaterSettings settings, std::function<double()> now);

    void setWaiting(std::optional<std::string> text);
    void setCheckResult(std::string text);
    std::string takeReason();
    void connect(Updater& updater);

    std::filesystem::path bundle_;
    UpdaterSettings settings_;
    std::function<double()> now_;

    std::optional<std::string> waiting_;
    std::string checkResult_;
    std::shared_ptr<Updater> controller_;
    bool running_ = false;
    std::function<void()> installNow_;
    std::optional<std::string> reason_;
    std::optional<double> lastAsked_;
};

}  // namespace duvo
