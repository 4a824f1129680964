#pragma once

#include "DuvoUI/Picker/KeyedList.h"
#include "DuvoUI/Picker/PickerApp.h"
#include "DuvoUI/Picker/PickerInput.h"
#include "DuvoUI/Picker/PickerLaunchable.h"
#include "DuvoUI/Picker/PickerMac.h"
#include "DuvoUI/Picker/PickerWindow.h"
#include "DuvoUI/Picker/SharedWindow.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace duvo::ui {

// The one view model behind the picker window and the menu-bar popover. The shell copies its
// controllers' state in and sets the callbacks; the views read it and call the callbacks. A
// property notifies only when its value really changes. "DuvoPickerMac", "DuvoLastUsedMac" and
// "DuvoPickerList" are remembered in the preferences. Main thread only.
class PickerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList macs READ macsVariant NOTIFY macsChanged)
    Q_PROPERTY(bool shareThisMac READ shareThisMac NOTIFY shareThisMacChanged)
    Q_PROPERTY(bool shareAvailable READ shareAvailable NOTIFY shareAvailableChanged)
    Q_PROPERTY(QString shareStatus READ shareStatus NOTIFY shareStatusChanged)
    Q_PROPERTY(QVariantList sharedNow READ sharedNowVariant NOTIFY sharedNowChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString selectedMac READ selectedMacText WRITE setSelectedMacText NOTIFY selectedMacChanged)
    Q_PROPERTY(QString lastUsedMac READ lastUsedMacText NOTIFY lastUsedMacChanged)
    Q_PROPERTY(bool listView READ listView WRITE setListView NOTIFY listViewChanged)
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
    Q_PROPERTY(QVariant problem READ problemVariant NOTIFY problemChanged)
    Q_PROPERTY(bool screenRecordingMissing READ screenRecordingMissing NOTIFY screenRecordingMissingChanged)
    Q_PROPERTY(bool accessibilityMissing READ accessibilityMissing NOTIFY accessibilityMissingChanged)
    Q_PROPERTY(QVariant updateWaiting READ updateWaitingVariant NOTIFY updateWaitingChanged)
    Q_PROPERTY(QVariantList inputs READ inputsVariant NOTIFY inputsChanged)
    Q_PROPERTY(QStringList inDock READ inDockList NOTIFY inDockChanged)
    Q_PROPERTY(int iconsArrived READ iconsArrived NOTIFY iconsArrivedChanged)
    // No tray on this desktop: the picker window is the whole interface, and shows what the
    // popover would (permission banners, the warning line, About and Quit).
    Q_PROPERTY(bool standsAlone READ standsAlone NOTIFY standsAloneChanged)
    // Derived lists; each notifies when a property it reads changed.
    Q_PROPERTY(QVariantList shownMacs READ shownMacsVariant NOTIFY shownMacsChanged)
    Q_PROPERTY(QVariantList matches READ matchesVariant NOTIFY searchChanged)
    Q_PROPERTY(QVariantList launchMatches READ launchMatchesVariant NOTIFY searchChanged)
    Q_PROPERTY(QVariant popoverMac READ popoverMacVariant NOTIFY popoverMacChanged)
    // The shown Macs as rows keyed by Mac id: a change of one Mac's windows leaves its row as it is.
    Q_PROPERTY(QObject* shownMacList READ shownMacList CONSTANT)
    // Every Mac the same way, for the popover's own choice of Mac.
    Q_PROPERTY(QObject* macList READ macList CONSTANT)
    // `matches` and `launchMatches` as keyed rows: by (Mac id, window id) and (Mac id, bundle id).
    Q_PROPERTY(QObject* matchList READ matchList CONSTANT)
    Q_PROPERTY(QObject* launchMatchList READ launchMatchList CONSTANT)

public:
    // With `remembering` false the preferences are let go for the rest of the process: this
    // model and every later one neither read nor write them.
    explicit PickerModel(bool remembering, QObject* parent = nullptr);

    // Tracked state -------------------------------------------------------------------------
    const std::vector<PickerMac>& macs() const { return macs_; }
    void setMacs(std::vector<PickerMac> value);
    bool shareThisMac() const { return shareThisMac_; }
    void setShareThisMac(bool value);
    bool shareAvailable() const { return shareAvailable_; }
    void setShareAvailable(bool value);
    const QString& shareStatus() const { return shareStatus_; }
    void setShareStatus(const QString& value);
    const std::vector<SharedWindow>& sharedNow() const { return sharedNow_; }
    void setSharedNow(std::vector<SharedWindow> value);
    const QString& query() const { return query_; }
    void setQuery(const QString& value);
    const std::optional<QString>& selectedMac() const { return selectedMac_; }
    void setSelectedMac(const std::optional<QString>& value);
    const std::optional<QString>& lastUsedMac() const { return lastUsedMac_; }
    void setLastUsedMac(const std::optional<QString>& value);
    bool listView() const { return listView_; }
    void setListView(bool value);
    int columns() const { return columns_; }
    void setColumns(int value);
    const std::optional<QString>& problem() const { return problem_; }
    void setProblem(const std::optional<QString>& value);
    bool screenRecordingMissing() const { return screenRecordingMissing_; }
    void setScreenRecordingMissing(bool value);
    bool accessibilityMissing() const { return accessibilityMissing_; }
    void setAccessibilityMissing(bool value);
    const std::optional<QString>& updateWaiting() const { return updateWaiting_; }
    void setUpdateWaiting(const std::optional<QString>& value);
    const std::vector<PickerInput>& inputs() const { return inputs_; }
    void setInputs(std::vector<PickerInput> value);
    const std::set<QString>& inDock() const { return inDock_; }
    void setInDock(std::set<QString> value);
    int iconsArrived() const { return iconsArrived_; }
    void setIconsArrived(int value);
    bool standsAlone() const { return standsAlone_; }
    void setStandsAlone(bool value);
    // An icon for that application arrived: its tiles, and only they, draw it again.
    void iconChanged(const QString& bundleID);

    // Queries ------------------------------------------------------------------------------
    struct Match {
        PickerMac mac;
        PickerWindow window;
    };
    struct LaunchMatch {
        PickerMac mac;
        PickerLaunchable app;
    };
    // The chosen Mac, or every Mac when none (or one no longer paired) is chosen.
    std::vector<PickerMac> shownMacs() const;
    // Windows of the shown Macs whose app name or title holds the trimmed query.
    std::vector<Match> matches() const;
    // Launchable apps of the shown online, unlocked Macs whose name holds the trimmed query.
    std::vector<LaunchMatch> launchMatches() const;
    // The last used Mac, else the first online one, else the first.
    std::optional<PickerMac> popoverMac() const;
    // The Mac's windows grouped by application, in standard order of their names.
    static std::vector<PickerApp> apps(const PickerMac& mac);
    // The Mac's launchable apps that have no window there, once each, in standard order.
    static std::vector<PickerLaunchable> otherApps(const PickerMac& mac);
    // Remembers the Mac as the last used one and hands the windows to `onOpen`; nothing for none.
    void open(const std::vector<PickerWindow>& windows, const PickerMac& mac);
    QImage icon(const QString& bundleID) const;
    // The icon of the installed application whose desktop entry is `bundleID`, else the
    // generic application icon.
    static QImage localIcon(const QString& bundleID);

    // Actions: the shell sets every one once. None does nothing quietly: an action left unset
    // is named by `unwired()`, which the shell checks at start-up, and logged when pressed.
    std::function<void(const QString& mac, const std::vector<std::uint32_t>& windows)> onOpen;
    std::function<void()> onRefresh;
    std::function<void(const QString& mac)> onRetry;
    std::function<void()> onSettings;
    std::function<void()> onAbout;
    std::function<void()> onInstallUpdate;
    std::function<void(const QString& mac, const QString& bundleID)> onLaunch;
    std::function<void(const QString& mac, const std::optional<QString>& input)> onMicrophone;
    std::function<void(const QString& mac, std::optional<int> volume)> onSound;
    std::function<void(const QString& mac)> onToggleSound;
    std::function<void(const QString& mac)> onToggleMicrophone;
    std::function<void(const QString& mac, const QString& bundleID, const QString& name, bool add)> onDock;
    std::function<void(const QString& mac)> onUnlock;
    std::function<void(const QString& mac)> onForget;
    std::function<void(const QString& mac, int accent)> onColour;
    std::function<void()> onAddMac;
    std::function<void()> onShowPicker;
    std::function<void(bool on)> onShare;
    std::function<void(const QUuid& session)> onStopSharing;
    std::function<void()> onQuit;
    std::function<void(bool screenRecording)> onOpenSettings;
    // The names of the actions above that are not set.
    std::vector<std::string> unwired() const;
    std::function<QImage(const QString& bundleID)> iconSource = &PickerModel::localIcon;

    // What the views call ------------------------------------------------------------------
    // The image address of an application's icon. It changes only when that application's
    // icon does; `arrived` (the views pass `iconsArrived`) makes the views ask again.
    Q_INVOKABLE QString iconAddress(const QString& bundleID, int arrived) const;
    Q_INVOKABLE QVariantList apps(const QString& macID) const;
    Q_INVOKABLE QVariantList otherApps(const QString& macID) const;
    // The same as keyed rows that follow the Mac's changes: apps keyed by (Mac id, bundle id),
    // so one changed window changes one row. One list per Mac id, kept for the model's life.
    Q_INVOKABLE QObject* appList(const QString& macID);
    Q_INVOKABLE QObject* otherAppList(const QString& macID);
    QObject* shownMacList() { return &shownMacList_; }
    QObject* macList() { return &macList_; }
    QObject* matchList() { return &matchList_; }
    QObject* launchMatchList() { return &launchMatchList_; }
    // The search's window matches over the given Macs (the popover's own choice).
    Q_INVOKABLE QVariantList matchesIn(const QStringList& macIDs, const QString& query) const;
    // Opens the windows with these numbers of this Mac (numbers are unique per Mac only).
    Q_INVOKABLE void openWindows(const QString& macID, const QVariantList& windowIDs);
    Q_INVOKABLE void refresh() { run(onRefresh, "onRefresh"); }
    Q_INVOKABLE void retry(const QString& mac) { run(onRetry, "onRetry", mac); }
    Q_INVOKABLE void showSettings() { run(onSettings, "onSettings"); }
    Q_INVOKABLE void showAbout() { run(onAbout, "onAbout"); }
    Q_INVOKABLE void installUpdate() { run(onInstallUpdate, "onInstallUpdate"); }
    Q_INVOKABLE void launch(const QString& mac, const QString& bundleID) { run(onLaunch, "onLaunch", mac, bundleID); }
    Q_INVOKABLE void chooseMicrophone(const QString& mac, const QVariant& input);
    Q_INVOKABLE void setSound(const QString& mac, double volume);
    Q_INVOKABLE void toggleSound(const QString& mac) { run(onToggleSound, "onToggleSound", mac); }
    Q_INVOKABLE void toggleMicrophone(const QString& mac) { run(onToggleMicrophone, "onToggleMicrophone", mac); }
    Q_INVOKABLE void dock(const QString& mac, const QString& bundleID, const QString& name, bool add) {
        run(onDock, "onDock", mac, bundleID, name, add);
    }
    Q_INVOKABLE void unlock(const QString& mac) { run(onUnlock, "onUnlock", mac); }
    Q_INVOKABLE void forget(const QString& mac) { run(onForget, "onForget", mac); }
    Q_INVOKABLE void setColour(const QString& mac, int accent) { run(onColour, "onColour", mac, accent); }
    Q_INVOKABLE void addMac() { run(onAddMac, "onAddMac"); }
    Q_INVOKABLE void showPicker() { run(onShowPicker, "onShowPicker"); }
    Q_INVOKABLE void share(bool on) { run(onShare, "onShare", on); }
    Q_INVOKABLE void stopSharing(const QString& session) { run(onStopSharing, "onStopSharing", QUuid::fromString(session)); }
    Q_INVOKABLE void quit() { run(onQuit, "onQuit"); }
    Q_INVOKABLE void openSettings(bool screenRecording) { run(onOpenSettings, "onOpenSettings", screenRecording); }
    QString trimmedQuery() const;
    // The one trimming rule of every search field, for the views.
    Q_INVOKABLE static QString trimmed(const QString& text);
    Q_INVOKABLE static bool startsSearch(const QString& typed);

    // The second line of a shared window in the popover: "keyboard & mouse" or "view only",
    // then the rate and the frame rate when measured. Figures that are not finite are left out.
    static QString sharedLine(const SharedWindow& shared);

    // Records as the views read them.
    static QVariantMap variant(const PickerMac& mac);
    // A Mac without its windows and launchable applications: what a Mac's header, cards and
    // chips read, unchanged when only its windows change.
    static QVariantMap card(const PickerMac& mac);
    static QVariantMap variant(const PickerWindow& window, const QString& macID);
    static QVariantMap variant(const PickerApp& app);
    static QVariantMap variant(const PickerLaunchable& app);

signals:
    void macsChanged();
    void shareThisMacChanged();
    void shareAvailableChanged();
    void shareStatusChanged();
    void sharedNowChanged();
    void queryChanged();
    void selectedMacChanged();
    void lastUsedMacChanged();
    void listViewChanged();
    void columnsChanged();
    void problemChanged();
    void screenRecordingMissingChanged();
    void accessibilityMissingChanged();
    void updateWaitingChanged();
    void inputsChanged();
    void inDockChanged();
    void iconsArrivedChanged();
    void standsAloneChanged();
    void shownMacsChanged();
    void searchChanged();
    void popoverMacChanged();

private:
    // Calls the action, or logs that nothing is behind it.
    template <class Action, class... Arguments>
    void run(const Action& action, const char* name, Arguments&&... arguments) const {
        if (action) {
            action(std::forward<Arguments>(arguments)...);
            return;
        }
        unwiredPressed(name);
    }
    static void unwiredPressed(const char* name);
    const PickerMac* mac(const QString& id) const;
    // The keyed lists after a change of the Macs or the choice; `changed` holds the ids of the
    // Macs whose records changed.
    void updateLists(const std::set<QString>& changed);
    void updateMacLists();
    void updateSearchLists();
    KeyedList& list(std::map<QString, std::unique_ptr<KeyedList>>& lists, const QString& macID, bool others);
    void fill(KeyedList& list, const QString& macID, bool others) const;
    void remember(const char* key, const QVariant& value) const;

    QVariantList macsVariant() const { return macsVariant_; }
    QVariantList sharedNowVariant() const;
    QString selectedMacText() const { return selectedMac_.value_or(QString()); }
    void setSelectedMacText(const QString& value);
    QString lastUsedMacText() const { return lastUsedMac_.value_or(QString()); }
    QVariant problemVariant() const;
    QVariant updateWaitingVariant() const;
    QVariantList inputsVariant() const;
    QStringList inDockList() const;
    QVariantList shownMacsVariant() const;
    QVariantList matchesVariant() const;
    QVariantList launchMatchesVariant() const;
    QVariant popoverMacVariant() const;

    std::vector<PickerMac> macs_;
    QVariantList macsVariant_;
    bool shareThisMac_ = false;
    bool shareAvailable_ = true;
    QString shareStatus_;
    std::vector<SharedWindow> sharedNow_;
    QString query_;
    std::optional<QString> selectedMac_;
    std::optional<QString> lastUsedMac_;
    bool listView_ = false;
    int columns_ = 5;
    std::optional<QString> problem_;
    bool screenRecordingMissing_ = false;
    bool accessibilityMissing_ = false;
    std::optional<QString> updateWaiting_;
    std::vector<PickerInput> inputs_;
    std::set<QString> inDock_;
    int iconsArrived_ = 0;
    bool standsAlone_ = false;
    std::map<QString, int> iconVersions_;
    KeyedList shownMacList_;
    KeyedList macList_;
    KeyedList matchList_;
    KeyedList launchMatchList_;
    std::map<QString, std::unique_ptr<KeyedList>> appLists_;
    std::map<QString, std::unique_ptr<KeyedList>> otherAppLists_;
};

}  // namespace duvo::ui
