#pragma once

#include "App/Viewer/Mac.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoKit/Pairing/TrustedHost.h"
#include "DuvoKit/Protocol/AppInfo.h"
#include "DuvoKit/Protocol/HostState.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoUI/Look/Look.h"
#include "DuvoUI/Picker/PickerModel.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace duvo {

class HostController;
class ViewerController;

// Joins the picker's model to the controllers: copies their state into it, coalesced into one
// update per turn of the event loop, and carries out the model's callbacks. Main thread only.
class PickerBridge : public QObject {
    Q_OBJECT

public:
    // What one update reads of the viewer side.
    struct ViewerState {
        std::vector<TrustedHost> hosts;
        std::vector<Mac> macs;
        std::map<std::string, std::vector<WindowInfo>> windowLists;
        std::map<std::string, std::vector<AppInfo>> appLists;
        std::map<std::string, HostState> hostStates;
        std::map<std::string, std::string> microphoneChoices;
        std::map<std::string, int> macSounds;
        std::map<std::string, double> latencies;
        std::map<std::string, std::set<std::uint32_t>> openWindows;
        std::map<std::string, std::set<std::string>> launching;
        std::map<std::string, int> lastSounds;
        // Linked hosts that have not answered for a while: their windows show them lost, and
        // the picker shows them reconnecting, not online.
        std::set<std::string> silent;
        // Hosts found offline, by their link or by a window of theirs, and not back since.
        std::set<std::string> foundOffline;
    };

    // What the bridge asks of the rest of the application besides the controllers: its windows,
    // quitting, the updater and this Mac's audio inputs. Every member must be given: the
    // bridge names the missing ones at construction (see Wiring).
    struct Shell {
        std::function<void()> showAddMac;
        std::function<void()> showPicker;
        std::function<void()> showSettings;
        std::function<void()> showAbout;
        std::function<void()> quit;
        std::function<std::optional<std::string>()> updateWaiting;
        std::function<void()> installUpdate;
        std::function<std::optional<std::string>()> problem;
        // This Mac's inputs a person may lend a host. It waits for the sound server, so the
        // bridge calls it off the main thread.
        std::function<std::vector<AudioDevices::Device>()> inputs;

        // The names of the members not given.
        std::vector<std::string> missing() const;
    };

    PickerBridge(std::shared_ptr<HostController> host, std::shared_ptr<ViewerController> viewer, Shell shell,
                 QObject* parent = nullptr);

    ui::PickerModel& model() { return model_; }
    // What the bridge was made without: the Shell's missing members and the model's unset
    // actions. Empty in a program that is wired whole.
    const std::vector<std::string>& unwired() const { return unwired_; }
    ui::Look& look() { return look_; }

    // Copies the state now and follows every later change.
    void start();
    // Writes the model from the controllers' current state; unchanged fields notify nobody.
    void update();

    // Pure rules of the copy, for the update and the tests --------------------------------
    static std::vector<ui::PickerMac> macs(const ViewerState& state);
    // The status line beside "Share this Mac".
    static QString shareStatus(bool hostExists, bool sharing, const std::vector<std::string>& connected,
                               std::size_t pairedViewers);
    // "2.3 (45)" gives "2.3"; a text without " (" is used whole.
    static std::optional<QString> updateVersion(const std::optional<std::string>& waiting);
    // Reads this Mac's audio inputs again, off the main thread; `inputsRead` when they are in
    // the model. A read asked for while one runs is made after it.
    void readInputs();
    // A window's "Show Windows": the picker shows that Mac with the application searched for.
    void showWindows(const std::string& mac, const std::string& app);

    // Asks before a paired Mac is forgotten: "Forget" goes on, anything else does nothing.
    void confirmForget(const QString& mac);

signals:
    // The forget confirmation is shown (for tests and the window owner).
    void confirmationShown(QObject* dialog);
    // A read of the audio inputs is in the model.
    void inputsRead();

private:
    void schedule();
    void connectSignals();
    void bindCallbacks();
    ViewerState viewerState() const;
    // Logs each Mac whose shown state changed since the last list.
    void logStates(const std::vector<ui::PickerMac>& list);

    std::weak_ptr<HostController> host_;
    std::weak_ptr<ViewerController> viewer_;
    Shell shell_;
    ui::PickerModel model_{true};
    ui::Look look_;
    std::vector<std::string> unwired_;
    // Each Mac's state as the picker last showed it, so each change is logged once.
    std::map<QString, ui::PickerMac::State> shownStates_;
    bool scheduled_ = false;
    bool started_ = false;
    // Icons as the views were last given them, until one of that application arrives.
    mutable std::map<QString, QImage> icons_;
    std::vector<ui::PickerInput> inputs_;
    bool readingInputs_ = false;
    bool inputsAgain_ = false;
};

}  // namespace duvo
