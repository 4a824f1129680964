#pragma once

#include "App/Settings/SettingsBridge.h"
#include "App/Shell/AddMacModel.h"
#include "App/Shell/AppModel.h"
#include "App/Shell/HostPanels.h"
#include "App/Shell/MicrophonePanelModel.h"
#include "App/Shell/PairingPanelModel.h"
#include "App/Shell/PickerBridge.h"
#include "App/Shell/MenuBarIcon.h"
#include "App/Shell/TerminationSignal.h"
#include "App/Shell/TestControl.h"
#include "App/Shell/Windows.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace duvo {

namespace ui {
class MenuPopoverWindow;
}

// Runs the launch options, the start-up order and the quit order, takes the "duvo-app" URLs
// handed to the application, and turns SIGTERM into an ordinary quit. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(std::vector<std::string> arguments, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch steps; the start-up task runs from the event loop right after.
    void applicationDidFinishLaunching();
    // URLs opened with the application: they wait until start-up has finished.
    void open(const QStringList& urls);
    // Another start of Duvo: the picker comes to the front, with the welcome above it while
    // that shows.
    void activate();
    // A launcher copy's quit notice from the process with that unique bus name.
    void dockQuit(const std::string& sender);
    // The quit order's first half: both controllers shut down, a last 0.3 s of the event
    // loop, then the loop ends. Quitting from the menu and SIGTERM both come here.
    void terminate();
    // After the event loop: the run marker goes.
    void applicationWillTerminate();

    AppModel& model() { return *model_; }
    Windows& windows();
    // The picker's bridge once start-up has made it.
    PickerBridge* picker() const { return picker_.get(); }
    // The tray icon's click: the menu popover drops under the icon, or goes when it shows.
    void menuBarIconClicked();
    // The popover, once the first click has made it.
    ui::MenuPopoverWindow* popover() const { return popover_.get(); }
    bool started() const { return started_; }
    // The host's pairing panel, once start-up has made the views.
    PairingPanelModel* pairingPanel() const { return pairingPanel_.get(); }

private:
    void startUp();
    // The rest of the start-up, once the model has its controllers (or its problem).
    void startedUp();
    // The views over the controllers: the host's panels, Add a Mac and the picker.
    void makeViews();
    static void followMicrophoneRequests(const std::shared_ptr<HostController>& host, MicrophonePanelModel& panel);
    void dock(const QString& url);

    std::vector<std::string> arguments_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<Windows> windows_;
    std::unique_ptr<TerminationSignal> terminationSignal_;
    std::unique_ptr<MenuBarIcon> icon_;
    std::unique_ptr<TestControl> testControl_;
    std::unique_ptr<PairingPanelModel> pairingPanel_;
    std::unique_ptr<MicrophonePanelModel> microphonePanel_;
    std::unique_ptr<HostPanels> hostPanels_;
    std::unique_ptr<AddMacModel> addMac_;
    std::unique_ptr<PickerBridge> picker_;
    std::unique_ptr<ui::MenuPopoverWindow> popover_;
    bool popoverWatching_ = false;
    // Made with the settings window's first showing.
    std::unique_ptr<SettingsBridge> settings_;
    // Puts the welcome in front of the picker while it shows: it is the first thing to read.
    void welcomeToFront();
    // Without a tray, closing the picker hides Duvo's last window: the first time, a desktop
    // notification says that it keeps running and how to get it back or quit.
    void pickerClosed();
    // A window opened from one of the popover's rows comes without it: choosing a row closes
    // the menu, and its grab would keep the keyboard from the new window.
    void closePopover();

    QStringList pendingURLs_;
    bool pendingActivate_ = false;
    bool toldStillRunning_ = false;
    bool started_ = false;
    bool terminating_ = false;
};

}  // namespace duvo
