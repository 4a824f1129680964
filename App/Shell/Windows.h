#pragma once

#include "App/Shell/PickerWindowDelegate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <filesystem>

#include <functional>
#include <set>
#include <map>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickView;

namespace duvo {

class AppModel;
class HostPanels;

// The application's own windows: the picker, settings, Add a Mac, the first-run welcome and
// About. Each is made on first request from a QML component, kept for the life of the process
// and shown again later; closing one only hides it. The picker and settings windows remember
// their frames. Main thread only.
class Windows : public QObject {
    Q_OBJECT
    Q_PROPERTY(int pickerColumns READ pickerColumns NOTIFY pickerColumnsChanged)

public:
    enum class Kind { picker, settings, addMac, welcome, about };
    enum class SettingsTab { sharing = 0 };

    static constexpr int settingsWidth = 520;
    static constexpr double defaultSharingHeight = 780;

    explicit Windows(AppModel& model, QObject* parent = nullptr);
    ~Windows() override;

    // The QML component each window shows. The views replace the placeholders here.
    static QUrl content(Kind kind);
    // About's version line from the application folder's Info.plist: "Version 1.2 (34)", with
    // "1.0" and "1" standing in for a missing version or build.
    static QString aboutVersion(const std::filesystem::path& bundle);
    // Whether the application folder's Info.plist names an update feed ("SUFeedURL"): About
    // offers the check only then, and says updates are off otherwise.
    static bool updatesOn(const std::filesystem::path& bundle);
    static const char* title(Kind kind);

    // The picker needs its bridge: until the application has started it, showPicker does nothing.
    void setBridgeStarted() { bridgeStarted_ = true; }

    void showPicker();
    void showSettings(std::optional<SettingsTab> tab);
    // "--settings-shot": the settings window shown, after a second written to
    // "<folder>/settings-sharing.png" and hidden; then the microphone panel with its sample
    // request written to "<folder>/microphone-panel.png" (logged as not listed without
    // panels), and `done` called. The folder is made when missing.
    void shootSettings(const QString& folder, HostPanels* panels, std::function<void()> done = {},
                       int waitMilliseconds = 1000);
    void showAddMac();
    void showWelcomeIfNew();
    void showWelcome();
    void showAbout();
    // Shows About's line on the update check the person asked for as the updater now has it.
    void showCheckResult();

public slots:
    // The welcome window's two actions.
    void welcomeAddMac();
    void welcomeLater();
    // About's "Check for Updates…".
    void checkForUpdates();

public:
    // The window of that kind once made; tests look at it.
    QQuickView* window(Kind kind) const;
    // Whether the picker holds a window-list watch: from its show until it is closed. A
    // minimised picker is still visible to Qt, so visibility cannot tell.
    bool watching() const { return watching_; }
    int pickerColumns() const { return columns_; }

    // Asks the viewer to refresh (or stop refreshing) the hosts' window lists.
    std::function<void(bool on)> onWatchWindows;
    // Gives the picker's engine its model and look; set with the picker's bridge.
    std::function<void(QQmlEngine&)> preparePicker;
    // Gives the settings window's engine what the Sharing pane needs and returns its model,
    // making the settings bridge on first use; without it the pane shows no model.
    std::function<QObject*(QQmlEngine&)> prepareSettings;
    // The rows Add a Mac shows; without it Add a Mac is not made.
    QObject* addMacModel = nullptr;

signals:
    void pickerColumnsChanged();
    // The person closed the picker window.
    void pickerClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QQuickView* make(Kind kind, int width, int height);
    // The window of a kind sized by its content and centred when made.
    QQuickView* fitted(Kind kind);
    void present(QQuickView* view);
    void rememberFrame(QQuickView* view, const char* key);
    void keepSharingHeight();

    AppModel& model_;
    std::map<Kind, QPointer<QQuickView>> windows_;
    PickerWindowDelegate pickerDelegate_;
    bool bridgeStarted_ = false;
    bool watching_ = false;
    bool snapping_ = false;
    // Windows shown before the window manager framed them, fitted again with their frame once
    // they are first exposed.
    std::set<const QObject*> unframed_;
    int columns_ = PickerWindowDelegate::baseColumns;
};

}  // namespace duvo
