#pragma once

#include "App/Viewer/Mac.h"
#include "DuvoKit/Pairing/TrustedHost.h"
#include "DuvoKit/Protocol/AppInfo.h"
#include "DuvoKit/Protocol/HostState.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoUI/Look/Look.h"
#include "DuvoUI/Picker/PickerModel.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QUrl>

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
    // What one update reads of the viewer side. Lists the viewer does not keep yet stay empty.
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
    };

    // What the bridge asks of the rest of the application: windows, updates, audio inputs, and
    // the viewer operations it does not reach through the controller yet. Unset ones do nothing.
    struct Shell {
        std::function<void()> showAddMac;
        std::function<void()> showPicker;
        std::function<void()> showSettings;
        std::function<void()> showAbout;
        std::function<void()> quit;
        std::function<std::optional<std::string>()> updateWaiting;
        std::function<void()> installUpdate;
        std::function<std::optional<std::string>()> problem;
        std::function<std::vector<ui::PickerInput>()> inputs;
        std::function<void(const std::string& mac, const std::vector<std::uint32_t>& windows)> open;
        std::function<void(const std::string& mac, const std::string& bundleID)> launch;
        std::function<void(const std::string& mac)> forget;
        // The viewer's lists that its controller does not keep yet (latencies, open windows,
        // launches, last volumes): added to what the controller gives.
        std::function<void(ViewerState&)> moreViewerState;
    };

    PickerBridge(std::shared_ptr<HostController> host, std::shared_ptr<ViewerController> viewer, Shell shell,
                 QObject* parent = nullptr);

    ui::PickerModel& model() { return model_; }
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
    // The Screen Sharing address of a host's local name; none unless the name is shaped like
    // a host name (letters, digits, "-", "."), so nothing from the other Mac steers the URL.
    static std::optional<QUrl> unlockAddress(const std::optional<std::string>& localName);
    // An application icon a host sent: none when it is too large or does not decode.
    static std::optional<QImage> decodeIcon(const QByteArray& bytes);

    // An icon received from a host, shown for that bundle identifier when no local one exists.
    void receiveIcon(const std::string& bundleID, const QByteArray& bytes);

    // Asks before a paired Mac is forgotten: "Forget" goes on, anything else does nothing.
    void confirmForget(const QString& mac);

signals:
    // The forget confirmation is shown (for tests and the window owner).
    void confirmationShown(QObject* dialog);

private:
    void schedule();
    void connectSignals();
    void bindCallbacks();
    ViewerState viewerState() const;

    std::weak_ptr<HostController> host_;
    std::weak_ptr<ViewerController> viewer_;
    Shell shell_;
    ui::PickerModel model_{true};
    ui::Look look_;
    bool scheduled_ = false;
    bool started_ = false;
    std::map<QString, QImage> receivedIcons_;
};

}  // namespace duvo
