#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The run-marker file: the running application leaves its process id in it at launch and
// deletes it on a normal quit, so a marker that names a process that just ended tells the
// watchdog the application ended without quitting.
namespace duvo::RunMarker {

// "Library/Application Support/Duvo/running" under the home folder ($HOME); no value when
// HOME is unset or not an absolute path.
std::optional<std::filesystem::path> url();

// The marker's content for a process id: the decimal number, no line break.
std::string text(std::int32_t pid);

// Creates the marker's folder (and missing parents) and writes the marker for `pid` at `file`
// atomically: readers see the complete file or none. False when any step failed; the
// application ignores that, a missing marker only means no restart after a crash.
bool write(const std::filesystem::path& file, std::int32_t pid);

// Whether the marker's text (no value when reading it failed) names `pid`: white space and
// line breaks around the number are allowed, anything else makes it name nobody.
bool says(const std::optional<std::string_view>& text, std::int32_t pid);

}  // namespace duvo::RunMarker
