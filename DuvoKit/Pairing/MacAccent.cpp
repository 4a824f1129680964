/*
 * Gives each host a palette index, the lowest free one or else a hash of its certificate, and
 * turns stored indexes into colours.
 */
#include "DuvoKit/Pairing/MacAccent.h"

#include <algorithm>
#include <cstdint>

namespace duvo::MacAccent {

int assign(std::string_view certificate, const std::vector<int>& taken) {
    for (int index = 0; index < static_cast<int>(palette.size()); ++index) {
        if (std::find(taken.begin(), taken.end(), index) == taken.end()) return index;
    }
    return fallback(certificate);
}

int fallback(std::string_view certificate) {
    std::uint64_t hash = 14695981039346656037ull;
    // Read as unsigned, so that bytes above 127 do not sign-extend into the upper bits of the
    // hash.
    for (unsigned char byte : certificate) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return static_cast<int>(hash % palette.size());
}

Colour colour(std::optional<int> accent, std::string_view certificate) {
    const int index = accent ? *accent : fallback(certificate);
    // Stored accents are 0...7; a value from elsewhere, negative ones included, wraps round.
    const int size = static_cast<int>(palette.size());
    // The remainder of -3 is -3, which adding 8 makes 5; for 9 the steps are 1, 9 and 1.
    return palette[static_cast<std::size_t>(((index % size) + size) % size)];
}

}  // namespace duvo::MacAccent
