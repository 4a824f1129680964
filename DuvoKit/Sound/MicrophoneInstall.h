#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The plan for the system-wide virtual audio driver, a PipeWire module: where it goes,
// whether the installed copy is missing, current or older than the one the application
// carries, the privileged commands that install or remove it, and how to tell that the
// person dismissed the password prompt.
namespace duvo::MicrophoneInstall {

// The module, its version beside it, and the fragment that makes the sound server load it.
inline constexpr std::string_view moduleFile = "libpipewire-module-duvo-microphone.so";
inline constexpr std::string_view versionFile = "duvo-microphone.version";
inline constexpr std::string_view fragmentFile = "duvo-microphone.conf";

// The sound server's system module folder and its system fragment folder.
struct Places {
    std::string moduleFolder;
    std::string fragmentFolder;
};

enum class Status { notInstalled, installed, outdated };

// Versions compare numerically ("1.10" is newer than "1.9").
Status status(const std::optional<std::string>& installed, const std::optional<std::string>& bundled);

// What an install copies: the module in the application's folder, the SHA-256 (lower-case
// hex) the application was built with, and its version.
struct Source {
    std::string folder;
    std::string sha256;
    std::string version;
};

// The program and arguments that install the driver from `source`, or remove it when there is
// no source, with administrator rights through pkexec. The shell text is fixed: paths, hash
// and version are passed as separate arguments and never become part of it. The privileged
// step copies the module to a private temporary name first and checks the hash of that copy,
// the file it then moves into place, so nothing can swap it between the check and the use;
// on any failure nothing is left behind.
std::vector<std::string> script(const Places& places, const std::optional<Source>& source);

// The fragment that loads the module. nofail: a missing or broken module must never keep the
// sound server from starting.
std::string_view fragment();

// The text that tells the person why Duvo asks for the password, shown beside the prompt.
std::string prompt(bool installing);

// True when pkexec ended because the person dismissed its prompt (exit status 126).
bool wasCancelled(int exitStatus);

}  // namespace duvo::MicrophoneInstall
