#include "Watchdog/Watch/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <system_error>

namespace duvo::Processes {

namespace {

std::optional<std::int32_t> parsePid(std::string_view name) {
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Field 22 of /proc/<pid>/stat. The command name (field 2) may hold blanks and parentheses, so
// fields are counted from the last ")".
std::optional<std::uint64_t> startTime(const std::string& folder) {
    std::ifstream in(folder + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::size_t position = close + 1;
    // After ")" come fields 3, 4, …; field 22 is the 20th of them.
    for (int field = 3; field < 22; ++field) {
        position = line.find(' ', position + 1);
        if (position == std::string::npos) return std::nullopt;
    }
    std::uint64_t started = 0;
    const char* begin = line.data() + position + 1;
    const auto [end, error] = std::from_chars(begin, line.data() + line.size(), started);
    if (error != std::errc()) return std::nullopt;
    return started;
}

std::optional<Instance> read(std::int32_t pid, const std::filesystem::path& program) {
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat owner {};
    // Another user's Duvo is none of this watchdog's business.
    if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid != ::getuid()) return std::nullopt;
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target.data(), target.size());
    // A process that has ended (a zombie) has no executable any more.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    if (std::string_view(target.data(), static_cast<std::size_t>(length)) != program.native()) return std::nullopt;
    const auto started = startTime(folder);
    if (!started) return std::nullopt;
    return Instance{pid, *started};
}

}  // namespace

std::vector<Instance> running(const std::filesystem::path& program) {
    std::vector<Instance> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = parsePid(entry->d_name);
        if (!pid) continue;
        if (auto instance = read(*pid, program)) found.push_back(*instance);
    }
    ::closedir(proc);
    return found;
}

std::optional<Instance> instance(std::int32_t pid, const std::filesystem::path& program) {
    if (pid <= 0) return std::nullopt;
    return read(pid, program);
}

std::map<std::string, std::string> desktop(const Instance& instance) {
    // Far more than any desktop session's environment; nothing is kept from a larger one.
    constexpr std::size_t limit = 1 << 20;
    const std::string folder = "/proc/" + std::to_string(instance.pid);
    std::ifstream in(folder + "/environ", std::ios::binary);
    std::string text;
    text.resize(limit + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto length = static_cast<std::size_t>(in.gcount());
    // The id may have been handed to another process meanwhile: its start time says.
    if (length == 0 || length > limit || startTime(folder) != instance.started) return {};
    text.resize(length);
    std::map<std::string, std::string> found;
    std::size_t position = 0;
    while (position < text.size()) {
        auto end = text.find('\0', position);
        if (end == std::string::npos) end = text.size();
        const std::string_view entry(text.data() + position, end - position);
        for (const std::string_view name : {"DISPLAY", "XAUTHORITY"}) {
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
                found[std::string(name)] = std::string(entry.substr(name.size() + 1));
            }
        }
        position = end + 1;
    }
    if (!found.contains("DISPLAY")) return {};
    return found;
}

std::optional<std::string> readMarker(const std::filesystem::path& file) {
    // A process id with blanks around it fits easily; anything longer names nobody anyway.
    constexpr std::size_t limit = 64;
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return std::nullopt;
    struct stat status {};
    std::optional<std::string> text;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= static_cast<off_t>(limit)) {
        std::array<char, limit + 1> buffer{};
        const ssize_t length = ::read(descriptor, buffer.data(), buffer.size());
        if (length >= 0 && static_cast<std::size_t>(length) <= limit) {
            text = std::string(buffer.data(), static_cast<std::size_t>(length));
        }
    }
    ::close(descriptor);
    return text;
}

}  // namespace duvo::Processes
