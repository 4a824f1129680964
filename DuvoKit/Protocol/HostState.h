#pragma once

#include "DuvoKit/Core/JsonFields.h"

#include <optional>
#include <string>

namespace duvo {

// The host's state as it concerns one viewer. Every field but `control` and `clipboard` is the
// same for all viewers; those two are that viewer's own permissions.
struct HostState {
    bool screenRecording = false;
    bool accessibility = false;
    bool stageManager = false;
    bool locked = false;
    std::optional<std::string> localName;  // host name followed by ".local"
    bool control = false;
    std::optional<std::string> model;
    bool clipboard = false;
    bool microphone = false;       // the virtual audio driver is installed
    bool microphoneInUse = false;  // an application records from the virtual microphone
    bool speaker = false;          // the virtual speaker is present

    static constexpr auto fields() {
        return std::tuple{field("screenRecording", &HostState::screenRecording),
                          field("accessibility", &HostState::accessibility),
                          field("stageManager", &HostState::stageManager),
                          field("locked", &HostState::locked),
                          field("localName", &HostState::localName),
                          field("control", &HostState::control),
                          field("model", &HostState::model),
                          field("clipboard", &HostState::clipboard),
                          field("microphone", &HostState::microphone),
                          field("microphoneInUse", &HostState::microphoneInUse),
                          field("speaker", &HostState::speaker)};
    }
    friend bool operator==(const HostState&, const HostState&) = default;
};

}  // namespace duvo
