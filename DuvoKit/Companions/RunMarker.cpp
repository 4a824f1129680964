/*
 * Locates the marker, replaces it through a temporary file, and compares its text with a process
 * id. write stores what text produces, and says accepts that same form with some tolerance around
 * it.
 */
#include "DuvoKit/Companions/RunMarker.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace duvo::RunMarker {

std::optional<std::filesystem::path> url() {
    const char* home = std::getenv("HOME");
    // A relative HOME would make the marker's place depend on the working directory.
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / "Library" / "Application Support" / "Duvo" / "running";
}

std::string text(std::int32_t pid) { return std::to_string(pid); }

bool write(const std::filesystem::path& file, std::int32_t pid) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return false;

    // Write a private temporary beside the marker and rename it over the marker: a rename
    // within one folder is atomic, so a crash mid-write leaves the old marker or the new one.
    std::string temporary = (file.parent_path() / ".running.XXXXXX").string();
    // mkstemp replaces the X's in the string itself, so `temporary` then holds the real file name
    // for the rename.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    const std::string content = text(pid);
    // A short write counts as a failure.
    bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // The system call stands before `&& written`, so the file is still synced and closed after an
    // earlier failure. Syncing before the rename puts the content on disk before the marker's name
    // points to it.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool says(const std::optional<std::string_view>& text, std::int32_t pid) {
    if (!text) return false;
    std::string_view rest = *text;
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && isSpace(rest.back())) rest.remove_suffix(1);
    // from_chars takes a minus sign but no plus sign, so a plus is removed by hand.
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        // "+-5" is not a number.
        if (!rest.empty() && rest.front() == '-') return false;
    }
    if (rest.empty()) return false;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Trailing text such as "12a" stops the parse early, and a number too large for 32 bits sets
    // the error; both name nobody.
    if (error != std::errc() || end != rest.data() + rest.size()) return false;
    return value == pid;
}

}  // namespace duvo::RunMarker
