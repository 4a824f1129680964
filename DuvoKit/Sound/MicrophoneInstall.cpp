#include "DuvoKit/Sound/MicrophoneInstall.h"

#include "DuvoKit/Core/NumericText.h"

namespace duvo::MicrophoneInstall {
namespace {

constexpr std::string_view fragmentText =
    "# Loads Duvo Microphone and Duvo Speaker. nofail: a missing or broken module must never\n"
    "# keep the sound server from starting.\n"
    "context.modules = [\n"
    "    { name = libpipewire-module-duvo-microphone\n"
    "      flags = [ nofail ]\n"
    "    }\n"
    "]\n";

}  // namespace

Status status(const std::optional<std::string>& installed, const std::optional<std::string>& bundled) {
    if (!installed) return Status::notInstalled;
    if (!bundled) return Status::installed;
    return compareNumerically(*bundled, *installed) > 0 ? Status::outdated : Status::installed;
}

std::vector<std::string> script(const std::string& helper, bool installing) {
    return {"/usr/bin/pkexec", helper, installing ? "install" : "remove"};
}

std::string_view fragment() { return fragmentText; }

std::string prompt(bool installing) {
    return installing ? "Duvo wants to install Duvo Microphone and Duvo Speaker."
                      : "Duvo wants to remove Duvo Microphone and Duvo Speaker.";
}

bool wasCancelled(int exitStatus) { return exitStatus == 126; }

}  // namespace duvo::MicrophoneInstall
