// The host controller's state watch: the host's own record read from this machine, the copy
// each viewer is told, the two loops that keep it fresh, and the settings a test harness may
// drive the host with when the application was started for it.

#include "App/Host/HostController.h"
#include "App/Host/HostLog.h"

#include "App/Input/InputBackend.h"
#include "DuvoKit/Protocol/Signal.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/MicrophoneInstaller.h"
#include "DuvoPlatform/Support/DesktopSession.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QSettings>

#include <charconv>

namespace duvo {
namespace {

using namespace std::chrono_literals;

constexpr auto microphoneInterval = 300ms;
constexpr auto stateInterval = 2s;
constexpr auto simulationStep = 100ms;

constexpr const char* harnessKey = "DuvoHarnessSetting";
constexpr const char* simulateKey = "DuvoSimulateLocal";
constexpr const char* simulateHereKey = "DuvoSimulateLocalHere";

// The shortest text that reads back as the same number, with at least one digit after the
// point: 5.0, 2.5.
std::string shortestSeconds(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string shown(text, end);
    if (shown.find_first_of(".e") == std::string::npos) shown += ".0";
    return shown;
}

// The length of the UTF-8 sequence a byte starts (1 for a stray byte, so cutting moves on).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// A harness command cut into its key and its argument: leading colons skipped, the key up to
// the next colon, the argument everything after it.
std::pair<std::string, std::string> harnessCommand(const std::string& text) {
    const auto start = text.find_first_not_of(':');
    if (start == std::string::npos) return {};
    const auto colon = text.find(':', start);
    if (colon == std::string::npos) return {text.substr(start), ""};
    return {text.substr(start, colon - start), text.substr(colon + 1)};
}

}  // namespace

HostState HostController::machineState() {
    HostState state;
    // X11 keeps no gate on reading windows, and Stage Manager does not exist here.
    state.screenRecording = true;
    state.accessibility = DesktopSession::accessibilityEnabled();
    state.stageManager = false;
    state.locked = DesktopSession::screenLocked();
    // The name a viewer unlocks this screen at over VNC: sent only where a VNC server runs,
    // so that no viewer offers an unlock that would reach nothing.
    if (DesktopSession::servesVNC()) state.localName = DesktopSession::localHostName();
    state.microphone = MicrophoneInstaller::status() != MicrophoneInstall::Status::notInstalled;
    state.microphoneInUse = AudioDevices::isInUse(AudioDevices::microphoneUID);
    state.speaker = AudioDevices::speakerInstalled();
    return state;
}

HostState HostController::currentState() const { return ownRecord(options_.machineState()); }

HostState HostController::ownRecord(HostState state) const {
    state.control = true;
    state.clipboard = false;
    // The model as the sharing switch's reads have found it so far.
    state.model = state_.model;
    return state;
}

HostState HostController::state(const Peer& peer) const {
    HostState told = state_;
    const auto permissions = peer.viewer ? peer.viewer->permissions : Permissions{};
    told.control = permissions.control && !QSettings().value(viewOnlyKey).toBool();
    told.clipboard = permissions.clipboard;
    return told;
}

std::string HostController::describe(const HostState& state) {
    return std::string("Screen Recording ") + (state.screenRecording ? "granted" : "missing") + ", Accessibility " +
           (state.accessibility ? "granted" : "missing") + ", Stage Manager " + (state.stageManager ? "on" : "off") +
           ", screen " + (state.locked ? "locked" : "unlocked");
}

void HostController::watchState() {
    if (watching_) return;
    watching_ = true;
    hostLog("state: " + describe(state_));
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(microphoneInterval, [weak] {
        if (auto self = weak.lock()) self->microphonePass();
    });
    options_.clock.after(stateInterval, [weak] {
        if (auto self = weak.lock()) self->statePass();
    });
}

// Each pass arms the next once its reading has answered: a pass never overlaps another, and a
// controller that is gone ends its loops at their next wake-up. The readings ask the sound
// server and the buses, which may hang: they run off the main thread.
void HostController::microphonePass() {
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.readOffMain([weak, read = options_.microphoneInUse]() -> std::function<void()> {
        const bool inUse = read();
        return [weak, inUse] {
            if (auto self = weak.lock()) self->microphoneRead(inUse);
        };
    });
}

void HostController::microphoneRead(bool inUse) {
    if (inUse != state_.microphoneInUse) {
        state_.microphoneInUse = inUse;
        emit stateChanged();
        hostLog(inUse ? "Duvo Microphone in use" : "Duvo Microphone no longer in use");
        tellState();
    }
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(microphoneInterval, [weak] {
        if (auto self = weak.lock()) self->microphonePass();
    });
}

void HostController::statePass() {
    simulateLocalPointer();
    applyHarnessSetting();
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.readOffMain([weak, read = options_.machineState]() -> std::function<void()> {
        HostState machine = read();
        return [weak, machine = std::move(machine)] {
            if (auto self = weak.lock()) self->stateRead(machine);
        };
    });
}

void HostController::stateRead(const HostState& machine) {
    const HostState now = ownRecord(machine);
    if (now != state_) {
        state_ = now;
        emit stateChanged();
        hostLog("state changed: " + describe(state_));
        for (const auto& [id, peer] : peers_) {
            for (const auto& [session, open] : peer->sessions) open->setLocked(state_.locked);
        }
        tellState();
    }
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(stateInterval, [weak] {
        if (auto self = weak.lock()) self->statePass();
    });
}

// Peers still in their handshake hear nothing: they get the state when they are let in.
void HostController::tellState() {
    for (const auto& [id, peer] : peers_) {
        if (peer->viewer) peer->connection->send(Signal::HostStateMessage{state(*peer)});
    }
}

// Test settings -----------------------------------------------------------------------------

void HostController::applyHarnessSetting() {
    if (!options_.testSettings) return;
    QSettings settings;
    // Written by another program: read what is on disk now.
    settings.sync();
    const QVariant stored = settings.value(harnessKey);
    if (!stored.isValid()) return;
    settings.remove(harnessKey);
    settings.sync();
    const std::string text = stored.toString().toStdString();
    hostLog("harness setting: " + text);
    const auto [key, argument] = harnessCommand(text);
    const bool on = argument == "on";
    const auto paired = viewers_;
    if (key == "control" || key == "sound" || key == "clipboard") {
        const std::optional<bool> value = on;
        for (const auto& viewer : paired) {
            setPermission(viewer.deviceID, key == "control" ? value : std::nullopt,
                          key == "sound" ? value : std::nullopt, key == "clipboard" ? value : std::nullopt);
        }
    } else if (key == "never") {
        // A sign and a bundle identifier: at least two characters, the sign possibly beyond ASCII.
        const std::size_t sign = sequenceLength(static_cast<unsigned char>(argument.empty() ? 0 : argument[0]));
        if (argument.size() > sign) neverShare(argument.substr(sign), argument[0] == '+');
    } else if (key == "revoke") {
        for (const auto& viewer : paired) revoke(viewer.deviceID);
    }
}

void HostController::simulateLocalPointer() {
    if (!options_.testSettings) return;
    QSettings settings;
    settings.sync();
    bool number = false;
    const double length = settings.value(simulateKey).toDouble(&number);
    // Zero, a negative number or no number at all leaves the preference where it is.
    if (!number || !(length > 0)) return;
    settings.remove(simulateKey);
    settings.sync();
    EventLog::write("input", "simulating a person here moving the pointer for " + shortestSeconds(length) + " s");
    const bool here = settings.value(simulateHereKey).toBool();
    simulateStep(options_.input(), options_.clock.now() + length, here, 0);
}

// Posted as a device would post them, so the rest of the host takes them for a person's.
void HostController::simulateStep(std::shared_ptr<InputBackend> input, double end, bool here, int step) {
    if (options_.clock.now() >= end) {
        EventLog::write("input", "the simulated person here stopped");
        return;
    }
    if (input) {
        const Point at = input->pointer().value_or(Point{0, 0});
        const Point target = here ? Point{at.x + (step % 2 == 0 ? 1 : -1), at.y + 1}
                                  : Point{200.0 + step % 20, 200};
        input->move(target);
        input->flush();
    }
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(simulationStep, [weak, input = std::move(input), end, here, step] {
        if (auto self = weak.lock()) self->simulateStep(input, end, here, step + 1);
    });
}

}  // namespace duvo
