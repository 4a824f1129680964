#include "DuvoKit/Sound/MicrophoneInstall.h"

#include "DuvoKit/Core/NumericText.h"

namespace duvo::MicrophoneInstall {
namespace {

// "$1" the module folder, "$2" the fragment folder, "$3" the application's folder, "$4" the
// expected SHA-256, "$5" the version, "$6" the fragment's text. The version is written once the
// module is in place, so it never names a module that is not there.
constexpr std::string_view installText =
    "umask 022 && /bin/mkdir -p -- \"$1\" \"$2\" && t=$(/bin/mktemp -- \"$1/.duvo-microphone.XXXXXX\") || exit 1; "
    "if /bin/cp -- \"$3/libpipewire-module-duvo-microphone.so\" \"$t\""
    " && [ \"$(/usr/bin/sha256sum < \"$t\")\" = \"$4  -\" ]"
    " && /bin/chmod 644 -- \"$t\""
    " && /bin/mv -f -- \"$t\" \"$1/libpipewire-module-duvo-microphone.so\""
    " && printf '%s\\n' \"$5\" > \"$1/duvo-microphone.version\""
    " && printf '%s' \"$6\" > \"$2/duvo-microphone.conf\"; then exit 0; fi; "
    "/bin/rm -f -- \"$t\"; exit 1";

constexpr std::string_view removeText =
    "/bin/rm -f -- \"$2/duvo-microphone.conf\" \"$1/libpipewire-module-duvo-microphone.so\""
    " \"$1/duvo-microphone.version\"";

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

std::vector<std::string> script(const Places& places, const std::optional<Source>& source) {
    std::vector<std::string> arguments = {"/usr/bin/pkexec", "/bin/sh", "-c",
                                          std::string(source ? installText : removeText), "duvo-microphone",
                                          places.moduleFolder, places.fragmentFolder};
    if (source) {
        arguments.insert(arguments.end(), {source->folder, source->sha256, source->version, std::string(fragmentText)});
    }
    return arguments;
}

std::string_view fragment() { return fragmentText; }

std::string prompt(bool installing) {
    return installing ? "Duvo wants to install Duvo Microphone and Duvo Speaker."
                      : "Duvo wants to remove Duvo Microphone and Duvo Speaker.";
}

bool wasCancelled(int exitStatus) { return exitStatus == 126; }

}  // namespace duvo::MicrophoneInstall
