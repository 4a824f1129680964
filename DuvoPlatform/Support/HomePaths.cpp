/*
 * Builds each folder path from home(), passing its empty result on; nothing here creates a folder
 * or checks that it exists.
 */
#include "DuvoPlatform/Support/HomePaths.h"

#include <cstdlib>

namespace duvo::HomePaths {

namespace {

std::optional<std::filesystem::path> under(const char* relative) {
    auto folder = home();
    if (!folder) return std::nullopt;
    // `relative` must not begin with a slash: path's operator/ would then drop the home folder.
    return *folder / relative;
}

}  // namespace

std::optional<std::filesystem::path> home() {
    const char* value = std::getenv("HOME");
    // An empty value fails here too, its first character being the terminator.
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> logFolder() { return under("Library/Logs/Duvo"); }

std::optional<std::filesystem::path> supportFolder() { return under("Library/Application Support/Duvo"); }

std::optional<std::filesystem::path> secretsFolder() {
    auto folder = supportFolder();
    if (!folder) return std::nullopt;
    return *folder / "Secrets";
}

}  // namespace duvo::HomePaths
