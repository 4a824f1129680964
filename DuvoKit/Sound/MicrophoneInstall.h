#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The plan for the system-wide virtual audio driver, a PipeWire module: where it goes,
// whether the installed copy is missing, current or older than the one the application
// carries, the privileged command that installs or removes it, and how to tell that the
// person dismissed the password prompt.
namespace duvo::MicrophoneInstall {

// The module, its version beside it, the configuration of the client process that runs it in
// the sound server, the user service that starts that process, and the privileged helper in the
// application's Library/Helpers.
inline constexpr std::string_view moduleFile = "libpipewire-module-duvo-microphone.so";
inline constexpr std::string_view versionFile = "duvo-microphone.version";
inline constexpr std::string_view configFile = "duvo-microphone.conf";
inline constexpr std::string_view unitFile = "duvo-microphone.service";
inline constexpr std::string_view helperFile = "duvo-microphone-helper";

// The sound server's system module folder, its system configuration folder, and the folder of
// user services enabled for everyone.
struct Places {
    std::string moduleFolder;
    std::string configFolder;
    std::string unitFolder;
};

enum class Status { notInstalled, installed, outdated };

// Versions compare numerically ("1.10" is newer than "1.9").
Status status(const std::optional<std::string>& installed, const std::optional<std::string>& bundled);

// The program and arguments that install the driver, or remove it, with administrator rights:
// pkexec running Duvo's own privileged helper with one word, "install" or "remove". The helper
// takes nothing else from us (where the module comes from, its SHA-256 and where it goes were
// fixed when Duvo was built), and pkexec matches the pair to Duvo's polkit action, whose
// message is `prompt`.
std::vector<std::string> script(const std::string& helper, bool installing);

// The configuration of the client process that loads the module in its own context and exports
// its devices to the running sound server. nofail: a missing or broken module costs the devices.
std::string_view clientConfig();

// The text that tells the person why Duvo asks for the password: the polkit actions' message.
std::string prompt(bool installing);

// True when pkexec ended because the person dismissed its prompt (exit status 126).
bool wasCancelled(int exitStatus);

}  // namespace duvo::MicrophoneInstall
