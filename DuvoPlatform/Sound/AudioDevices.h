#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvo {

// The one place that asks the sound server about devices: the virtual audio driver's four
// devices, whether a device is in use, the default input and output, and the inputs a person
// may pick as a microphone. A device's UID is its sink or source name. Every call asks the
// server afresh and blocks until it answers (over libpulse, so PulseAudio and pipewire-pulse
// alike); without a server every answer is empty. Callable from any thread but a libpulse
// callback's.
class AudioDevices {
public:
    AudioDevices() = delete;

    // Hidden output of the driver into which the host plays the viewer's microphone.
    static constexpr std::string_view feedUID = "DuvoMicrophoneFeed_UID";
    // The virtual microphone that applications here record from.
    static constexpr std::string_view microphoneUID = "DuvoMicrophone_UID";
    // The virtual speaker that this Mac's sound is switched to.
    static constexpr std::string_view speakerUID = "DuvoSpeaker_UID";
    // Hidden input of the driver from which the host records what the speaker plays.
    static constexpr std::string_view speakerTapUID = "DuvoSpeakerTap_UID";

    // One input device a person may choose.
    struct Device {
        std::uint32_t id = 0;
        std::string uid;
        std::string name;  // the device's description; its UID when it has none

        bool operator==(const Device&) const = default;
    };

    // The server's index of the sink, else the source, with that name.
    static std::optional<std::uint32_t> device(std::string_view uid);
    // The device's own state says a stream plays into it or records from it now.
    static bool isInUse(std::string_view uid);
    static std::optional<std::string> defaultInput();
    // Linux has no separate alert output: `system` reads and sets the same default.
    static std::optional<std::string> defaultOutput(bool system = false);
    // False when no output has that UID; nothing is asked of the server then.
    static bool setDefaultOutput(std::string_view uid, bool system = false);
    // The driver answers by its tap and its feed.
    static bool speakerInstalled();
    static bool microphoneInstalled();
    // The sources in the server's order, without sinks' monitors and the driver's own devices.
    static std::vector<Device> inputs();
};

}  // namespace duvo
