#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The plan for the system-wide virtual audio driver: where it goes, whether the installed copy
// is missing, current or older than the one the application carries, the privileged commands
// that install or remove it, and how to tell that the person dismissed the password prompt.
namespace duvo::MicrophoneInstall {

inline constexpr std::string_view target = "/Library/Audio/Plug-Ins/HAL/DuvoMicrophone.driver";

enum class Status { notInstalled, installed, outdated };

// Versions compare numerically ("1.10" is newer than "1.9").
Status status(const std::optional<std::string>& installed, const std::optional<std::string>& bundled);

// The program and arguments that install the driver from `source`, or remove it when there is
// no source, with administrator rights through pkexec. The shell text is fixed: the paths are
// passed as separate arguments ("$1" the target, "$2" the source) and never become part of it,
// and each command runs only when the one before it succeeded.
std::vector<std::string> script(const std::optional<std::string>& source);

// The text that tells the person why Duvo asks for the password, shown beside the prompt.
std::string prompt(bool installing);

// True when pkexec ended because the person dismissed its prompt (exit status 126).
bool wasCancelled(int exitStatus);

}  // namespace duvo::MicrophoneInstall
