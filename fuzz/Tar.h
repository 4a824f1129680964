#pragma once

// A small ustar writer: the update archive target writes what it unpacked back into an
// archive with it, and the seed writer makes the kept archives.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace duvo::fuzz {

struct TarEntry {
    std::string name;
    char type = '0';  // '0' file, '5' folder, '2' symbolic link
    std::string content;
    std::string link;
    unsigned mode = 0644;
};

// The entry's header and content, or none when the name cannot be told in ustar's two fields.
inline std::optional<std::string> tarEntry(const TarEntry& entry) {
    std::string_view name = entry.name;
    std::string_view prefix;
    if (name.size() > 99) {
        // Split at a slash so the last part fits the name field and the rest the prefix.
        std::size_t slash = name.find('/', name.size() - 100);
        if (slash == std::string_view::npos || slash > 155) return std::nullopt;
        prefix = name.substr(0, slash);
        name.remove_prefix(slash + 1);
    }
    if (entry.link.size() > 99) return std::nullopt;
    char header[512] = {};
    std::copy(name.begin(), name.end(), header);
    std::snprintf(header + 100, 8, "%07o", entry.mode & 07777);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(entry.content.size()));
    std::snprintf(header + 136, 12, "%011o", 0);
    std::memset(header + 148, ' ', 8);
    header[156] = entry.type;
    std::copy(entry.link.begin(), entry.link.end(), header + 157);
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::copy(prefix.begin(), prefix.end(), header + 345);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(header + 148, 8, "%06o", sum);
    std::string out(header, sizeof header);
    out += entry.content;
    out.append((512 - entry.content.size() % 512) % 512, '\0');
    return out;
}

inline std::string tarEnd() { return std::string(1024, '\0'); }

}  // namespace duvo::fuzz
