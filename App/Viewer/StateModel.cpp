/*
 * Holds what a viewer window shows about its state and passes the user's presses on to callbacks.
 * Each setter ignores an equal value, and otherwise stores the new one before emitting its signal,
 * so a slot that reads the model back sees the new value and a repeated call causes no needless
 * update. Presses go through Wiring::press with the callback's name, and unwired() checks the same
 * callbacks.
 */
#include "App/Viewer/StateModel.h"

#include "App/Shell/Wiring.h"

#include <QRegularExpression>

namespace duvo {

StateModel::StateModel(QString app, QString bundleID, QString title, QString host, QColor accent, bool offStage,
                       QObject* parent)
    : QObject(parent), app_(std::move(app)), bundleID_(std::move(bundleID)), title_(std::move(title)),
      host_(std::move(host)), accent_(accent), offStage_(offStage) {}

// Dots are allowed singly but not in a row: "com.example.app" passes, "a..b" does not. An empty
// text fails too, since at least one character is required, and so does one with a slash, which
// would add a path level to the icon's address.
bool StateModel::usableBundleID(const QString& bundleID) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return allowed.match(bundleID).hasMatch() && !bundleID.contains(QStringLiteral(".."));
}

QString StateModel::icon() const {
    // Only ever a name for the icon theme: the text comes from the other Mac.
    if (usableBundleID(bundleID_)) return QStringLiteral("image://duvoicon/") + bundleID_;
    return QStringLiteral("image://duvoicon/application-x-executable");
}

void StateModel::setState(State state) {
    if (state == state_) return;
    state_ = state;
    emit stateChanged();
}

void StateModel::setTitle(QString title) {
    if (title == title_) return;
    title_ = std::move(title);
    emit titleChanged();
}

// None and 0 are different values here, so going from 0 to no countdown does emit the signal.
void StateModel::setCountdown(std::optional<int> countdown) {
    if (countdown == countdown_) return;
    countdown_ = countdown;
    emit countdownChanged();
}

void StateModel::setStopped(bool stopped) {
    if (stopped == stopped_) return;
    stopped_ = stopped;
    emit stoppedChanged();
}

void StateModel::setRevoked(bool revoked) {
    if (revoked == revoked_) return;
    revoked_ = revoked;
    emit revokedChanged();
}

void StateModel::setNotice(std::optional<QString> notice) {
    if (notice == notice_) return;
    notice_ = std::move(notice);
    emit noticeChanged();
}

void StateModel::setLocked(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    emit lockedChanged();
}

void StateModel::setCanUnlock(bool canUnlock) {
    if (canUnlock == canUnlock_) return;
    canUnlock_ = canUnlock;
    emit canUnlockChanged();
}

// The names must stay the same as those given to Wiring::press below, and a new callback needs an
// entry here to be included in the check.
std::vector<std::string> StateModel::unwired() const {
    return Wiring::unset({{"onUnlock", bool(onUnlock)},
                          {"onClose", bool(onClose)},
                          {"onKeepOpen", bool(onKeepOpen)},
                          {"onTryAgain", bool(onTryAgain)},
                          {"onShowWindows", bool(onShowWindows)}});
}

void StateModel::unlock() { Wiring::press("viewer window", onUnlock, "onUnlock"); }
void StateModel::close() { Wiring::press("viewer window", onClose, "onClose"); }
void StateModel::keepOpen() { Wiring::press("viewer window", onKeepOpen, "onKeepOpen"); }
void StateModel::tryAgain() { Wiring::press("viewer window", onTryAgain, "onTryAgain"); }
void StateModel::showWindows() { Wiring::press("viewer window", onShowWindows, "onShowWindows"); }

}  // namespace duvo
