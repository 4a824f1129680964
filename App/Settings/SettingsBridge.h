#pragma once

#include "App/Host/HostController.h"
#include "App/Settings/SettingsModel.h"
#include "DuvoKit/Sound/MicrophoneInstall.h"
#include "DuvoPlatform/Support/DesktopSession.h"
#include "DuvoPlatform/Windows/DesktopEntries.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// Joins the Sharing pane's model to the host side: copies the host controller's state into the
// model after every change of it (a burst of changes costs one copy) and answers each of the
// model's callbacks with the host operation that carries it out. The audio driver's install
// and removal go through the host controller, the one path for them, and the pane shows the
// controller's status. Main thread only.
class SettingsBridge : public QObject {
    Q_OBJECT

public:
    // The outside steps; the defaults are the real ones, tests replace them.
    struct Options {
        // Turns the desktop's accessibility bus on (org.a11y.Status IsEnabled); the bus's
        // error comes back to the callback, empty when it agreed.
        std::function<void(std::function<void(std::string failure)>)> enableAccessibility =
            &DesktopSession::enableAccessibility;
        // The installed applications, as "Add App…" offers them and names them.
        std::function<std::vector<DesktopEntry>()> entries = [] { return DesktopEntries::scan(DesktopEntries::folders()); };
    };

    // `name` is this machine's name as the host controller was given it.
    SettingsBridge(std::weak_ptr<HostController> host, std::string name, Options options, QObject* parent = nullptr);
    SettingsBridge(std::weak_ptr<HostController> host, std::string name, QObject* parent = nullptr);
    ~SettingsBridge() override;

    SettingsModel& model() { return model_; }

    // Copies the host's state now and follows it from then on. Called once.
    void start();

    // The row of one paired viewer.
    static PairedMac paired(const HostController::PairedNow& row);
    // An application's name from its desktop entry's Name=, with a trailing ".app" taken off
    // where a name still carries one; the id itself when no entry has it.
    static std::string appName(const std::string& bundleID, const std::vector<DesktopEntry>& entries);
    // The driver row: working while an install or removal runs, else the install status.
    static MicrophoneRow microphoneRow(MicrophoneInstall::Status status, bool busy);
    // What "Add App…" offers: the entries shown in menus, by name, each id once.
    static std::vector<NeverShareApp> choices(const std::vector<DesktopEntry>& entries);

signals:
    // An install or removal ended and its outcome is in the model; tests wait for it.
    void microphoneFinished();

private:
    void wire();
    void schedule();
    void update();
    void chooseApp();
    void runMicrophone(bool remove);
    const std::vector<DesktopEntry>& entries();

    SettingsModel model_;
    std::weak_ptr<HostController> host_;
    std::string name_;
    Options options_;
    bool scheduled_ = false;
    // Read on first need: a scan of every desktop entry is too slow to repeat on each copy.
    std::optional<std::vector<DesktopEntry>> entries_;
};

}  // namespace duvo
