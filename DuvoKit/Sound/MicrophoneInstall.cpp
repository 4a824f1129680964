/*
 * Supplies the decisions and texts for installing or removing the driver, without running anything
 * itself. status compares two versions, script builds the command, and wasCancelled interprets
 * that command's exit status.
 */
#include "DuvoKit/Sound/MicrophoneInstall.h"

#include "DuvoKit/Core/NumericText.h"

namespace duvo::MicrophoneInstall {
namespace {

// The literal lives as long as the program, so the view clientConfig returns stays valid.
constexpr std::string_view clientConfigText =
    "# Runs Duvo Microphone and Duvo Speaker in a client process of the sound server. nofail: a\n"
    "# missing or broken module costs the devices, nothing else.\n"
    "context.properties = { }\n"
    "context.spa-libs = {\n"
    "    audio.convert.* = audioconvert/libspa-audioconvert\n"
    "    support.*       = support/libspa-support\n"
    "}\n"
    "context.modules = [\n"
    "    { name = libpipewire-module-rt\n"
    "      args = { nice.level = -11 }\n"
    "      flags = [ ifexists nofail ]\n"
    "    }\n"
    "    { name = libpipewire-module-protocol-native }\n"
    "    { name = libpipewire-module-client-node }\n"
    "    { name = libpipewire-module-adapter }\n"
    "    { name = libpipewire-module-duvo-microphone\n"
    "      flags = [ nofail ]\n"
    "    }\n"
    "]\n";

}  // namespace

Status status(const std::optional<std::string>& installed, const std::optional<std::string>& bundled) {
    if (!installed) return Status::notInstalled;
    // Without a bundled version there is nothing to compare, so the installed copy counts as
    // current.
    if (!bundled) return Status::installed;
    // Only a strictly newer bundled version reports outdated; an installed 1.10 against a bundled
    // 1.9 stays installed.
    return compareNumerically(*bundled, *installed) > 0 ? Status::outdated : Status::installed;
}

std::vector<std::string> script(const std::string& helper, bool installing) {
    // The helper path is its own element, separate from the action word.
    return {"/usr/bin/pkexec", helper, installing ? "install" : "remove"};
}

std::string_view clientConfig() { return clientConfigText; }

std::string prompt(bool installing) {
    return installing ? "Duvo wants to install Duvo Microphone and Duvo Speaker."
                      : "Duvo wants to remove Duvo Microphone and Duvo Speaker.";
}

// pkexec uses 127 for failed authorization or an error, which does not count as a cancellation.
bool wasCancelled(int exitStatus) { return exitStatus == 126; }

}  // namespace duvo::MicrophoneInstall
