#pragma once

// What every fuzz target shares: the check that aborts on a broken property, and the input
// format of the targets that take a series of messages rather than one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace duvo::fuzz {

// A broken property is a finding like a crash: libFuzzer keeps the input that led here.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "Property broken: %s\n", what);
    std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A series of records, each a tag byte, a 16-bit big-endian length and that many bytes. A
// record cut short by the end of the input ends the series.
struct Record {
    std::uint8_t tag = 0;
    std::string_view bytes;
};

class Records {
public:
    explicit Records(std::string_view input) : rest_(input) {}

    std::optional<Record> next() {
        if (rest_.size() < 3) return std::nullopt;
        const auto tag = static_cast<std::uint8_t>(rest_[0]);
        const std::size_t length = static_cast<std::size_t>(static_cast<std::uint8_t>(rest_[1])) << 8 |
                                   static_cast<std::uint8_t>(rest_[2]);
        if (rest_.size() - 3 < length) return std::nullopt;
        Record record{tag, rest_.substr(3, length)};
        rest_.remove_prefix(3 + length);
        return record;
    }

private:
    std::string_view rest_;
};

inline void appendRecord(std::string& out, std::uint8_t tag, std::string_view bytes) {
    const std::size_t length = bytes.size() < 0xFFFF ? bytes.size() : 0xFFFF;
    out += static_cast<char>(tag);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out.append(bytes.substr(0, length));
}

}  // namespace duvo::fuzz
