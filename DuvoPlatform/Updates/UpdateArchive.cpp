#include "DuvoPlatform/Updates/UpdateArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace duvo::UpdateArchive {
namespace {

constexpr std::size_t block = 512;

std::string field(std::string_view header, std::size_t offset, std::size_t length) {
    const std::string_view raw = header.substr(offset, length);
    return std::string(raw.substr(0, raw.find('\0')));
}

std::optional<std::uint64_t> octal(std::string_view header, std::size_t offset, std::size_t length) {
    std::uint64_t value = 0;
    bool digits = false;
    for (const char c : header.substr(offset, length)) {
        if (c == '\0' || c == ' ') {
            if (digits) break;
            continue;
        }
        if (c < '0' || c > '7') return std::nullopt;  // also refuses the base-256 form
        if (value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        digits = true;
    }
    return value;
}

bool checksumMatches(std::string_view header) {
    const auto stored = octal(header, 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < block; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    }
    return sum == *stored;
}

// The name's parts, without empty parts and ".". No value for an absolute name or one with "..".
std::optional<std::vector<std::string>> parts(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> out;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        out.emplace_back(part);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool isRealFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes every folder above the entry, refusing to pass through anything but a real folder.
std::optional<std::string> makeParents(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    std::filesystem::path path = folder;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        path /= names[i];
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return "cannot make " + names[i];
        if (!isRealFolder(path)) return "an entry passes through a link or a file";
    }
    return std::nullopt;
}

// Whether a relative link at `names` pointing to `target` stays, by its text, within the first
// `floor` parts of its own name (0: the target folder, 1: the application folder).
bool staysInside(const std::vector<std::string>& names, std::string_view target, long floor) {
    if (target.empty() || target.front() == '/') return false;
    long depth = static_cast<long>(names.size()) - 1;
    while (!target.empty()) {
        const auto slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        target.remove_prefix(slash == std::string_view::npos ? target.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        depth += part == ".." ? -1 : 1;
        if (depth < floor) return false;
    }
    return true;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<std::string> unpack(std::string_view archive, const std::filesystem::path& folder,
                                  const std::string& application) {
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    if (error) return "the target folder is missing";
    const std::filesystem::path applicationRoot = root / application;
    struct Link {
        std::filesystem::path path;
        const std::filesystem::path* within;  // the folder it must not leave
    };
    std::vector<Link> links;

    std::size_t offset = 0;
    bool ended = false;
    while (offset + block <= archive.size()) {
        const std::string_view header = archive.substr(offset, block);
        if (header.find_first_not_of('\0') == std::string_view::npos) {
            ended = true;
            break;
        }
        if (!checksumMatches(header)) return "a header is damaged";
        const bool ustar = header.substr(257, 5) == "ustar";
        std::string name = field(header, 0, 100);
        if (ustar) {
            const std::string prefix = field(header, 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        const auto size = octal(header, 124, 12);
        const auto mode = octal(header, 100, 8);
        const char type = header[156];
        if (!size || !mode) return "a header is damaged";
        offset += block;
        if (*size > archive.size() - offset) return "an entry runs past the end";
        const std::string_view content = archive.substr(offset, *size);
        offset += (*size + block - 1) / block * block;

        const auto names = parts(name);
        if (!names) return "an entry's name is absolute or climbs out: " + name;
        // Only the application folder is swapped in: a link in it must stay in it, and the folder
        // itself must be a real one, or the installed application would lead into the stage
        // that is deleted after the swap, or anywhere else.
        const bool inApplication = names->front() == application;
        if (inApplication && names->size() == 1 && type != '5') return "the application folder is not a folder";
        if (auto failed = makeParents(root, *names)) return failed;
        std::filesystem::path path = root;
        for (const auto& part : *names) path /= part;
        // Keep the owner's bits and read/execute for others: no set-id, sticky or shared write.
        const mode_t bits = static_cast<mode_t>(*mode & 0755);

        switch (type) {
        case '0':
        case '\0': {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits | 0600);
            if (fd < 0) return "an entry is repeated or cannot be written: " + name;
            const bool written = writeAll(fd, content);
            if (::close(fd) != 0 || !written) return "cannot write " + name;
            break;
        }
        case '5':
            if (::mkdir(path.c_str(), bits | 0700) != 0 && !(errno == EEXIST && isRealFolder(path))) {
                return "cannot make " + name;
            }
            break;
        case '2': {
            const std::string target = field(header, 157, 100);
            if (!staysInside(*names, target, inApplication ? 1 : 0)) return "a link leads out of the update: " + name;
            if (::symlink(target.c_str(), path.c_str()) != 0) return "an entry is repeated or cannot be made: " + name;
            links.push_back({path, inApplication ? &applicationRoot : &root});
            break;
        }
        default:
            return "an entry of an unsupported kind: " + name;
        }
    }
    if (!ended) return "the archive is cut short";

    // A link can stay inside by its text and still lead out through another link ("a" → ".",
    // "b" → "a/.."): resolve every link for real and check where it ends.
    for (const auto& link : links) {
        const auto resolved = std::filesystem::weakly_canonical(link.path, error);
        if (error) return "a link cannot be resolved: " + link.path.filename().string();
        if (resolved != *link.within && !resolved.string().starts_with(link.within->string() + "/")) {
            return "a link leads out of the update: " + link.path.filename().string();
        }
    }
    return std::nullopt;
}

}  // namespace duvo::UpdateArchive
