#pragma once

#include "App/Settings/MicrophoneRow.h"
#include "App/Settings/NeverShareApp.h"
#include "App/Settings/PairedMac.h"
#include "DuvoUI/Picker/KeyedList.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QQmlEngine;

namespace duvo {

// The view model behind the Sharing pane of the settings window. It holds what the pane shows
// about this machine as a host and one callback per request the pane can make; it does nothing
// by itself. Its owner (SettingsBridge) sets the callbacks once, copies the host's state into
// the values and answers every callback by changing state it copies back. Setters notify only
// when the value differs; an in-place change of a list always notifies. Main thread only.
class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shareThisMac READ shareThisMac NOTIFY shareThisMacChanged)
    Q_PROPERTY(bool shareAvailable READ shareAvailable NOTIFY shareAvailableChanged)
    Q_PROPERTY(QString visibleAs READ visibleAsText NOTIFY visibleAsChanged)
    Q_PROPERTY(bool screenRecording READ screenRecording NOTIFY screenRecordingChanged)
    Q_PROPERTY(bool accessibility READ accessibility NOTIFY accessibilityChanged)
    Q_PROPERTY(qint64 port READ port NOTIFY portChanged)
    Q_PROPERTY(qint64 openNow READ openNow NOTIFY openNowChanged)
    Q_PROPERTY(QString shareStatus READ shareStatusText NOTIFY shareStatusChanged)
    // What the desktop session keeps from sharing ("" when nothing): read once, at start.
    Q_PROPERTY(QString sessionNote READ sessionNoteText CONSTANT)
    // The rows as list models that keep each row's identity (the Mac's id, the app's id): a
    // refresh re-draws only the rows that changed. Rows read as `entry`.
    Q_PROPERTY(QObject* paired READ pairedRows CONSTANT)
    Q_PROPERTY(QObject* neverShare READ neverShareRows CONSTANT)
    Q_PROPERTY(QString microphone READ microphoneName NOTIFY microphoneChanged)
    Q_PROPERTY(QVariant microphoneProblem READ microphoneProblemVariant NOTIFY microphoneProblemChanged)
    // Why this copy of Duvo cannot install the driver; empty where it can.
    Q_PROPERTY(QString microphoneUnavailable READ microphoneUnavailableText NOTIFY microphoneChanged)
    Q_PROPERTY(QVariantList choices READ choiceRows NOTIFY choicesChanged)

public:
    static constexpr std::int64_t defaultPort = 9743;

    explicit SettingsModel(QObject* parent = nullptr);

    bool shareThisMac() const { return shareThisMac_; }
    QString sessionNoteText() const { return sessionNote_; }
    bool shareAvailable() const { return shareAvailable_; }
    const std::string& visibleAs() const { return visibleAs_; }
    bool screenRecording() const { return screenRecording_; }
    bool accessibility() const { return accessibility_; }
    std::int64_t port() const { return port_; }
    std::int64_t openNow() const { return openNow_; }
    const std::vector<PairedMac>& paired() const { return paired_; }
    const std::vector<NeverShareApp>& neverShare() const { return neverShare_; }
    MicrophoneRow microphone() const { return microphone_; }
    const std::optional<std::string>& microphoneProblem() const { return microphoneProblem_; }
    const std::optional<std::string>& microphoneUnavailable() const { return microphoneUnavailable_; }

    void setShareThisMac(bool value);
    void setShareAvailable(bool value);
    void setVisibleAs(const std::string& value);
    void setScreenRecording(bool value);
    void setAccessibility(bool value);
    void setPort(std::int64_t value);
    void setOpenNow(std::int64_t value);
    void setPaired(std::vector<PairedMac> value);
    void setNeverShare(std::vector<NeverShareApp> value);
    void setMicrophone(MicrophoneRow value);
    void setMicrophoneProblem(std::optional<std::string> value);
    // Where an install cannot work, the pane offers none and says why.
    void setMicrophoneUnavailable(std::optional<std::string> why);

    // Changes a list where it is; observers hear of it once, whatever the change.
    void modifyPaired(const std::function<void(std::vector<PairedMac>&)>& change);
    void modifyNeverShare(const std::function<void(std::vector<NeverShareApp>&)>& change);

    // "Visible as “<name>” · <n> windows open now" ("1 window" for one).
    static std::string shareStatus(const std::string& visibleAs, std::int64_t openNow);

    // The applications "Add App…" offers while the person chooses: (desktop-file id, name)
    // pairs; empty when no choice is under way.
    void setChoices(std::vector<NeverShareApp> choices);
    const std::vector<NeverShareApp>& choices() const { return choices_; }

    // The icon of an application by its desktop-file id; the installed application's own icon
    // at first. Views draw it as "image://settingsicon/<id>" once installIcons has run; a later
    // call on the same engine replaces the lookup.
    std::function<QImage(const std::string& bundleID)> icon;
    void installIcons(QQmlEngine& engine);

    // The clock the paired rows' status lines are computed with; tests fix it.
    std::function<Date()> now;

    // What the pane asks for. None has a default: the owner gives every one, `unwired()` names
    // those it left out (the shell checks it when it makes the pane), and pressing one of them
    // only logs.
    std::function<void(bool on)> onShare;
    std::function<void(const Uuid& id, bool on)> onControl;
    std::function<void(const Uuid& id, bool on)> onSound;
    std::function<void(const Uuid& id, bool on)> onClipboard;
    // Called only once the person confirmed.
    std::function<void(const Uuid& id)> onRevoke;
    std::function<void()> onAddApp;
    std::function<void(const std::string& bundleID)> onRemoveApp;
    std::function<void()> onInstallMicrophone;
    std::function<void()> onRemoveMicrophone;
    std::function<void()> onOpenScreenRecording;
    std::function<void()> onOpenAccessibility;
    // The application chosen in the "Add App…" dialog.
    std::function<void(const std::string& bundleID)> onChoose;
    // The names of the actions not given.
    std::vector<std::string> unwired() const;

    // The pane's controls. Ids of paired Macs that do not parse are ignored.
    Q_INVOKABLE void share(bool on);
    Q_INVOKABLE void setControl(const QString& id, bool on);
    Q_INVOKABLE void setSound(const QString& id, bool on);
    Q_INVOKABLE void setClipboard(const QString& id, bool on);
    Q_INVOKABLE void revoke(const QString& id);
    Q_INVOKABLE void addApp();
    Q_INVOKABLE void removeApp(const QString& bundleID);
    Q_INVOKABLE void installMicrophone();
    Q_INVOKABLE void removeMicrophone();
    Q_INVOKABLE void openScreenRecording();
    Q_INVOKABLE void openAccessibility();
    // The "Add App…" dialog's answer: an id, or an empty text when it was cancelled.
    Q_INVOKABLE void choose(const QString& bundleID);

signals:
    void shareThisMacChanged();
    void shareAvailableChanged();
    void visibleAsChanged();
    void screenRecordingChanged();
    void accessibilityChanged();
    void portChanged();
    void openNowChanged();
    void shareStatusChanged();
    void pairedChanged();
    void neverShareChanged();
    void microphoneChanged();
    void microphoneProblemChanged();
    void choicesChanged();

private:
    QString visibleAsText() const { return QString::fromStdString(visibleAs_); }
    QString shareStatusText() const { return QString::fromStdString(shareStatus(visibleAs_, openNow_)); }
    QObject* pairedRows() { return &pairedRows_; }
    QObject* neverShareRows() { return &neverShareRows_; }
    // The lists' rows follow paired_ and neverShare_; called after every change of them.
    void showPaired();
    void showNeverShare();
    QVariantList choiceRows() const;
    QString microphoneName() const;
    QVariant microphoneProblemVariant() const;
    QString microphoneUnavailableText() const { return QString::fromStdString(microphoneUnavailable_.value_or("")); }
    void withMac(const QString& id, const std::function<void(const Uuid&)>& call) const;

    bool shareThisMac_ = false;
    QString sessionNote_;
    bool shareAvailable_ = true;
    std::string visibleAs_;
    // Both start granted: until the first copy the pane warns of nothing.
    bool screenRecording_ = true;
    bool accessibility_ = true;
    std::int64_t port_ = defaultPort;
    std::int64_t openNow_ = 0;
    std::vector<PairedMac> paired_;
    std::vector<NeverShareApp> neverShare_;
    MicrophoneRow microphone_ = MicrophoneRow::notInstalled;
    std::optional<std::string> microphoneProblem_;
    std::optional<std::string> microphoneUnavailable_;
    std::vector<NeverShareApp> choices_;
    ui::KeyedList pairedRows_;
    ui::KeyedList neverShareRows_;
};

}  // namespace duvo
