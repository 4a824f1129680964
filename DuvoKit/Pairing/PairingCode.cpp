#include "DuvoKit/Pairing/PairingCode.h"

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Protocol/Refusal.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace duvo::PairingCode {
namespace {

// Sets this use of SHA-256 apart from every other; both roles must use the same 13 bytes.
constexpr std::string_view codeLabel = "duvo-pairing:";
static_assert(codeLabel.size() == 13);

constexpr std::size_t nonceBytes = 32;

std::array<unsigned char, SHA256_DIGEST_LENGTH> sha256(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> hash{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash.data());
    return hash;
}

bool isNonce(std::string_view text) {
    const auto bytes = Base64::decode(text);
    return bytes && bytes->size() == nonceBytes;
}

}  // namespace

std::string nonce() {
    std::array<std::uint8_t, nonceBytes> bytes{};
    // Without secure random bytes no pairing or token can be safe; there is nothing to fall back on.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("The system could not make random bytes.");
    }
    return Base64::encode(bytes.data(), bytes.size());
}

std::string digest(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(SHA256_DIGEST_LENGTH * 2);
    for (unsigned char byte : sha256(text)) {
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

std::string code(std::string_view certificate, std::string_view hostNonce, std::string_view viewerNonce,
                 std::string_view commitment) {
    if (!isNonce(hostNonce)) throw RefusalError(Refusal::unexpected);
    if (!isNonce(viewerNonce)) throw RefusalError(Refusal::unexpected);
    if (!sameSecret(digest(hostNonce), commitment)) throw RefusalError(Refusal::unexpected);

    // The nonces enter as the Base64 texts that crossed the wire, not as their bytes.
    std::string input;
    input.reserve(codeLabel.size() + certificate.size() + hostNonce.size() + viewerNonce.size() + 2);
    input += codeLabel;
    input += certificate;
    input += '|';
    input += hostNonce;
    input += '|';
    input += viewerNonce;

    const auto hash = sha256(input);
    const std::uint32_t head = (std::uint32_t{hash[0]} << 24) | (std::uint32_t{hash[1]} << 16) |
                               (std::uint32_t{hash[2]} << 8) | std::uint32_t{hash[3]};
    char digits[7];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(head % 1'000'000u));
    return digits;
}

bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace duvo::PairingCode
