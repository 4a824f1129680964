#include "DuvoKit/Sound/MicrophoneInstall.h"

#include "DuvoKit/Core/NumericText.h"

namespace duvo::MicrophoneInstall {
namespace {

// The audio server is restarted so it loads (or drops) the driver; it runs per user and is
// started again on demand, and when none runs there is nothing to restart.
constexpr std::string_view restartAudio = "{ /usr/bin/pkill -x pulseaudio || :; }";

}  // namespace

Status status(const std::optional<std::string>& installed, const std::optional<std::string>& bundled) {
    if (!installed) return Status::notInstalled;
    if (!bundled) return Status::installed;
    return compareNumerically(*bundled, *installed) > 0 ? Status::outdated : Status::installed;
}

std::vector<std::string> script(const std::optional<std::string>& source) {
    std::string commands = "/bin/rm -rf -- \"$1\"";
    if (source) {
        commands += " && /bin/cp -R -- \"$2\" \"$1\"";
        commands += " && /bin/chown -R root:root -- \"$1\"";
    }
    commands += " && ";
    commands += restartAudio;
    std::vector<std::string> arguments = {"/usr/bin/pkexec", "/bin/sh", "-c", commands, "duvo-microphone",
                                          std::string(target)};
    if (source) arguments.push_back(*source);
    return arguments;
}

std::string prompt(bool installing) {
    return installing ? "Duvo wants to install Duvo Microphone and Duvo Speaker."
                      : "Duvo wants to remove Duvo Microphone and Duvo Speaker.";
}

bool wasCancelled(int exitStatus) { return exitStatus == 126; }

}  // namespace duvo::MicrophoneInstall
