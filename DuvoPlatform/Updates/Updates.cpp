/*
 * Runs the updater for the application and decides when a prepared update goes in: once no window
 * from another Mac is open, when asked from the menu, or at quit. start() makes the Updater and
 * hooks up its callbacks, which write the log, keep the texts to show and store the `installNow_`
 * block. While that block is set an update waits and checkNow() does nothing; idleChanged() or
 * installWaiting() takes it out and runs it once.
 */
#include "DuvoPlatform/Updates/Updates.h"

#include "DuvoPlatform/Support/BundleInfo.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <chrono>

namespace duvo {
namespace {

constexpr double throttle = 60;  // seconds between checks asked for by checkNow

std::string itemText(const UpdateItem& item) { return item.displayVersion + " (" + item.version + ")"; }

std::shared_ptr<Updates>& sharedInstance() {
    static std::shared_ptr<Updates> instance;
    return instance;
}

}  // namespace

// Made on first use but not started: start() is a separate call. After setShared() is given null,
// the next call here makes a new instance.
std::shared_ptr<Updates> Updates::shared() {
    auto& instance = sharedInstance();
    if (!instance) instance = make(BundleInfo::mainBundle());
    return instance;
}

void Updates::setShared(std::shared_ptr<Updates> updates) { sharedInstance() = std::move(updates); }

std::shared_ptr<Updates> Updates::make(std::filesystem::path bundle, UpdaterSettings settings,
                                       std::function<double()> now) {
    if (!now) now = monotonicSeconds;
    return std::shared_ptr<Updates>(new Updates(std::move(bundle), std::move(settings), std::move(now)));
}

Updates::Updates(std::filesystem::path bundle, UpdaterSettings settings, std::function<double()> now)
    : bundle_(std::move(bundle)), settings_(std::move(settings)), now_(std::move(now)) {}

// A missing part shows as a question mark: a full Info.plist gives "1.2 (42)", an unreadable one
// "? (?)".
std::string Updates::version(const std::filesystem::path& bundle) {
    const auto info = BundleInfo::read(bundle);
    const auto shortVersion = info ? info->text("CFBundleShortVersionString") : std::nullopt;
    const auto build = info ? info->text("CFBundleVersion") : std::nullopt;
    return shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

std::string Updates::version() const { return version(bundle_); }

void Updates::start() {
    const auto info = BundleInfo::read(bundle_);
    const auto feed = info ? info->string("SUFeedURL") : std::nullopt;
    // Started once: a second call changes nothing and says nothing.
    if (controller_) return;
    if (!feed || feed->empty()) {
        EventLog::write("updates", "no feed in this build: updates off");
        return;
    }
    controller_ = Updater::make(bundle_, settings_);
    // The callbacks and the automatic-check switch must be in place before the updater starts,
    // because its start() reads that switch only once.
    connect(*controller_);
    controller_->setAutomaticallyChecksForUpdates(true);
    controller_->setAutomaticallyDownloadsUpdates(true);
    if (const auto error = controller_->start()) {
        EventLog::write("updates", "updater didn't start: " + error->description);
        return;
    }
    running_ = true;
    // The division gives whole hours: 86,400 seconds print as 24.
    EventLog::write("updates", "checking " + *feed + " every " + std::to_string(controller_->updateCheckInterval().count() / 3600) +
                    " h; this is " + version());
}

void Updates::checkNow(const std::string& reason) {
    // A controller whose updater did not start stays, and checks nothing.
    if (!controller_ || !running_) return;
    if (installNow_) return;
    const double now = now_();
    // After a check at 100 s, a call at 159 s is dropped and one at 160 s goes through. Only
    // accepted calls move the mark, so a steady stream of calls cannot put checks off for good.
    if (lastAsked_ && now - *lastAsked_ < throttle) return;
    lastAsked_ = now;
    reason_ = reason;
    EventLog::write("updates", "checking now: " + reason);
    controller_->checkForUpdatesInBackground();
}

void Updates::checkWithWindow() {
    if (!controller_ || !running_) return;
    // Written directly, because setCheckResult() drops results while this text is empty; from here
    // on it lets them through. The throttle of checkNow() does not apply.
    checkResult_ = "Checking for updates\u2026";
    if (onCheckResultChanged) onCheckResultChanged();
    controller_->checkForUpdates();
}

void Updates::idleChanged() {
    // Without an isIdle callback the application counts as busy, and the update waits for the menu
    // or for quit.
    if (!installNow_ || !isIdle || !isIdle()) return;
    // The block is taken out before it runs, since it can call back into this object and quit the
    // application; a second call then finds nothing. The explicit null is needed because a
    // moved-from std::function has unspecified content.
    const auto block = std::move(installNow_);
    installNow_ = nullptr;
    EventLog::write("updates", "installing " + waiting_.value_or("?") + " now: no window from another Mac is open");
    // Whatever the installation comes to, nothing waits any more: an offer left showing would
    // be a control that does nothing.
    setWaiting(std::nullopt);
    block();
}

// Takes the same steps as idleChanged() without asking isIdle, so open windows do not hold it
// back.
void Updates::installWaiting() {
    if (!installNow_) return;
    const auto block = std::move(installNow_);
    installNow_ = nullptr;
    EventLog::write("updates", "installing " + waiting_.value_or("?") + " now: asked from the menu");
    setWaiting(std::nullopt);
    block();
}

// Listeners hear only of real changes: setting the same text again, or clearing it twice, calls
// nothing.
void Updates::setWaiting(std::optional<std::string> text) {
    if (waiting_ == text) return;
    waiting_ = std::move(text);
    if (onWaitingChanged) onWaitingChanged();
}

void Updates::setCheckResult(std::string text) {
    // Nothing is shown before the person asks: a background check's result is in the log.
    if (checkResult_.empty() || checkResult_ == text) return;
    checkResult_ = std::move(text);
    if (onCheckResultChanged) onCheckResultChanged();
}

// Gives the reason out once, so a later scheduled check is not logged with it.
std::string Updates::takeReason() {
    std::string suffix = reason_ ? " after: " + *reason_ : "";
    reason_.reset();
    return suffix;
}

void Updates::connect(Updater& updater) {
    // This object owns the updater, which owns these callbacks; a strong pointer in them would
    // close a cycle and neither would be freed.
    std::weak_ptr<Updates> weak = weak_from_this();
    updater.onFoundValidUpdate = [weak](const UpdateItem& item) {
        auto self = weak.lock();
        if (!self) return;
        EventLog::write("updates", "found " + itemText(item) + self->takeReason());
        self->setCheckResult("Duvo " + itemText(item) + " is available: downloading it\u2026");
    };
    updater.onNoUpdateFound = [weak](const UpdateError&) {
        auto self = weak.lock();
        if (!self) return;
        EventLog::write("updates", "up to date (" + self->version() + ")" + self->takeReason());
        self->setCheckResult("Duvo " + self->version() + " is up to date.");
    };
    updater.onDownloadedUpdate = [](const UpdateItem& item) {
        EventLog::write("updates", "downloaded " + itemText(item) + "; its signature is checked next");
    };
    updater.onDownloadFailed = [weak](const UpdateItem& item, const UpdateError& error) {
        EventLog::write("updates", "downloading " + item.version + " failed: " + error.description);
        if (auto self = weak.lock()) self->setCheckResult("Downloading Duvo " + itemText(item) + " failed: " + error.description);
    };
    updater.onAbort = [weak](const UpdateError& error) {
        // onNoUpdateFound has already logged this result and set its text.
        if (error.code == UpdateError::Code::noUpdateFound) return;
        EventLog::write("updates", "stopped: " + error.description);
        if (auto self = weak.lock()) self->setCheckResult(error.description);
    };
    updater.onWillInstallOnQuit = [weak](const UpdateItem& item, std::function<void()> installNow) {
        auto self = weak.lock();
        if (!self) return false;
        // The text and the block are both stored before idleChanged() is called, which logs the
        // one and runs the other. When the application is idle, the installation therefore happens
        // inside this callback.
        self->setWaiting(itemText(item));
        self->installNow_ = std::move(installNow);
        if (self->onChange) self->onChange();
        if (self->isIdle && self->isIdle()) {
            self->idleChanged();
        } else {
            EventLog::write("updates", self->waiting_.value_or("?") +
                            " ready: installs when no window from another Mac is open, or on quit");
            self->setCheckResult("Duvo " + itemText(item) +
                                 " is ready: it installs when no window from another Mac is open, or at quit.");
        }
        return true;
    };
    updater.onWillInstall = [](const UpdateItem& item) {
        EventLog::write("updates", "installing " + itemText(item) + "; Duvo starts again");
    };
}

}  // namespace duvo
