#pragma once

#include "Watchdog/Watch/Instance.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The running instances of one program, read from the proc file system.
namespace duvo::Processes {

// The instances of this user whose resolved executable is `program` (a canonical path).
std::vector<Instance> running(const std::filesystem::path& program);

// The instance with this process id, when it belongs to this user and runs `program`.
std::optional<Instance> instance(std::int32_t pid, const std::filesystem::path& program);

// The desktop an instance runs on: its DISPLAY and XAUTHORITY as its environment holds them
// (only those two names, each when present). Empty when the environment cannot be read or holds
// no DISPLAY. The environment is read up to a bound; one larger than that counts as unreadable.
std::map<std::string, std::string> desktop(const Instance& instance);

// The marker file's text, read without following a link and at most a few bytes: a link, a
// file that is not a regular one or one longer than any process id names nobody (no value).
std::optional<std::string> readMarker(const std::filesystem::path& file);

}  // namespace duvo::Processes
