#pragma once

#include "DuvoKit/Pairing/MacAccent.h"
#include "DuvoUI/Picker/PickerLaunchable.h"
#include "DuvoUI/Picker/PickerWindow.h"

#include <QString>

#include <optional>
#include <vector>

namespace duvo::ui {

// One paired Mac as the picker shows it. Only an online Mac carries windows and launchable
// applications; the bridge leaves both empty otherwise.
struct PickerMac {
    enum class State { online, connecting, offline };

    PickerMac(QString id, QString name, int accent, State state, std::optional<double> latency,
              std::vector<PickerWindow> windows, bool canShare, bool viewOnly, bool stageManager, bool locked)
        : id(std::move(id)), name(std::move(name)), accent(accent), state(state), latency(latency),
          windows(std::move(windows)), canShare(canShare), viewOnly(viewOnly), stageManager(stageManager),
          locked(locked) {}

    QString id;  // unique among the model's Macs
    QString name;
    int accent = 0;  // index into MacAccent::palette
    State state = State::offline;
    std::optional<double> latency;  // milliseconds
    std::vector<PickerWindow> windows;
    bool canShare = true;
    bool viewOnly = false;
    std::optional<QString> model;
    std::optional<QString> viewOnlyReason;
    bool stageManager = false;
    bool locked = false;
    bool canUnlock = false;  // a locked Mac serves VNC: it can be unlocked from here
    std::vector<PickerLaunchable> launchable;
    std::optional<QString> microphone;  // uid of this Mac's input that feeds that Mac
    std::optional<int> sound;           // volume in percent while its sound plays here
    int lastSound = 100;
    bool microphoneInUse = false;

    // The accent's palette entry. The index wraps both ways, so a negative one never reads
    // before the palette.
    MacAccent::Colour colour() const;
    // The badge's letter: the first character of the name in upper case, "?" for no name.
    QString initial() const;

    friend bool operator==(const PickerMac& a, const PickerMac& b);
};

std::size_t hashValue(const PickerMac& mac);

// The palette index of any stored accent, wrapped into 0…7.
int paletteIndex(int accent);

}  // namespace duvo::ui
