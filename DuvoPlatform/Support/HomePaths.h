#pragma once

#include <filesystem>
#include <optional>

// The folders Duvo keeps under the user's home folder. Each is found from $HOME alone, and
// only when that is an absolute path: unset, empty or relative gives nothing, so no file ever
// lands in whatever folder the process was started from.
namespace duvo::HomePaths {

// $HOME when it is an absolute path.
std::optional<std::filesystem::path> home();

// "Library/Logs/Duvo": the event log, shared with the watchdog.
std::optional<std::filesystem::path> logFolder();

// "Library/Application Support/Duvo": the application's own files.
std::optional<std::filesystem::path> supportFolder();

// "Library/Application Support/Duvo/Secrets": the secret files when the keychain is not used.
std::optional<std::filesystem::path> secretsFolder();

}  // namespace duvo::HomePaths
