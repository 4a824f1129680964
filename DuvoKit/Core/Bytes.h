#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvo {

using Bytes = std::vector<std::uint8_t>;

namespace Base64 {

// Standard alphabet with "=" padding and no line breaks.
std::string encode(const std::uint8_t* data, std::size_t size);
inline std::string encode(const Bytes& bytes) { return encode(bytes.data(), bytes.size()); }

// Strict: the length must be a multiple of four, only the standard alphabet, padding only at
// the end, zero bits under the padding. Anything else gives no value, so every text that reads
// is exactly what encode writes for its bytes.
std::optional<Bytes> decode(std::string_view text);

}  // namespace Base64
}  // namespace duvo
