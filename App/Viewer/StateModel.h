#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// What a viewer window shows, for its overlay: its state and the state's details. Observed
// fields notify only when their value changes. Texts from the other Mac are plain text.
class StateModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QVariant countdown READ countdownValue NOTIFY countdownChanged)
    Q_PROPERTY(bool stopped READ stopped NOTIFY stoppedChanged)
    Q_PROPERTY(bool revoked READ revoked NOTIFY revokedChanged)
    Q_PROPERTY(QVariant notice READ noticeValue NOTIFY noticeChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    Q_PROPERTY(bool canUnlock READ canUnlock NOTIFY canUnlockChanged)
    Q_PROPERTY(QString app READ app CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString host READ host CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(bool offStage READ offStage CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)

public:
    enum class State { opening, live, lost, offline, closedOnHost };
    Q_ENUM(State)

    StateModel(QString app, QString bundleID, QString title, QString host, QColor accent, bool offStage,
               QObject* parent = nullptr);

    State state() const { return state_; }
    std::optional<int> countdown() const { return countdown_; }
    bool stopped() const { return stopped_; }
    bool revoked() const { return revoked_; }
    std::optional<QString> notice() const { return notice_; }
    bool locked() const { return locked_; }
    // The locked host can be unlocked from here: it serves VNC.
    bool canUnlock() const { return canUnlock_; }
    QString app() const { return app_; }
    QString bundleID() const { return bundleID_; }
    QString title() const { return title_; }
    QString host() const { return host_; }
    QColor accent() const { return accent_; }
    bool offStage() const { return offStage_; }
    // The image source of the application's local icon (Theme icons, by a checked bundle
    // identifier), else the generic application icon.
    QString icon() const;

    void setState(State state);
    void setCountdown(std::optional<int> countdown);
    void setStopped(bool stopped);
    void setRevoked(bool revoked);
    void setNotice(std::optional<QString> notice);
    void setLocked(bool locked);
    void setCanUnlock(bool canUnlock);
    void setTitle(QString title);

    // Actions of the overlay's buttons. None has a default: the window gives every one, and
    // `unwired()` names those it left out.
    std::function<void()> onUnlock;
    std::function<void()> onClose;
    std::function<void()> onKeepOpen;
    std::function<void()> onTryAgain;
    std::function<void()> onShowWindows;
    std::vector<std::string> unwired() const;

    Q_INVOKABLE void unlock();
    Q_INVOKABLE void close();
    Q_INVOKABLE void keepOpen();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void showWindows();

    // A bundle identifier that may name an icon: letters, digits, ".", "_" and "-", without "..".
    static bool usableBundleID(const QString& bundleID);

signals:
    void stateChanged();
    void countdownChanged();
    void stoppedChanged();
    void revokedChanged();
    void noticeChanged();
    void lockedChanged();
    void canUnlockChanged();
    void titleChanged();

private:
    QVariant countdownValue() const { return countdown_ ? QVariant(*countdown_) : QVariant(); }
    QVariant noticeValue() const { return notice_ ? QVariant(*notice_) : QVariant(); }

    State state_ = State::opening;
    std::optional<int> countdown_;
    bool stopped_ = false;
    bool revoked_ = false;
    std::optional<QString> notice_;
    bool locked_ = false;
    bool canUnlock_ = false;
    const QString app_;
    const QString bundleID_;
    QString title_;
    const QString host_;
    const QColor accent_;
    const bool offStage_;
};

}  // namespace duvo
