#pragma once

#include <string>
#include <string_view>

// The arithmetic of pairing: the random values of the exchange, the digests the host keeps in
// place of tokens, and the six digits both people compare.
namespace duvo::PairingCode {

// 32 bytes from the system's secure random source as standard Base64: always 44 characters.
std::string nonce();

// SHA-256 of the UTF-8 bytes of the text as 64 lower-case hexadecimal characters.
std::string digest(std::string_view text);

// The six digits over the host certificate's fingerprint and both nonces. Throws
// RefusalError(unexpected) when either nonce is not the Base64 text of exactly 32 bytes or the
// host nonce does not hash to the commitment the host sent before it saw the viewer's nonce.
std::string code(std::string_view certificate, std::string_view hostNonce, std::string_view viewerNonce,
                 std::string_view commitment);

// Equality of two secrets (tokens, digests) in time that does not depend on where they differ.
// Lengths are not secret: texts of different length are unequal at once.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace duvo::PairingCode
