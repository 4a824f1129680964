/*
 * Exercises the six-digit code that two people compare when pairing, and the gate that limits how
 * often pairing may be tried. The code tests build nonces from fixed bytes, hash the host's nonce
 * into a commitment and pass both nonces, the commitment and a certificate to PairingCode::code,
 * which throws a RefusalError when they do not fit together. The gate tests hand in each time as a
 * number and look straight at the stored attempts, so no test waits on a clock.
 */
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoKit/Pairing/PairingGate.h"

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Protocol/Refusal.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

// A nonce text with fixed bytes, so codes are the same on every run.
std::string fixedNonce(std::uint8_t seed, std::size_t size = 32) {
    Bytes bytes(size);
    // The sum is cut to one byte: seed 1 gives 31 to 62, seed 2 gives 62 to 93. As 31 is odd, no
    // two seeds share a first byte, so different seeds give different nonces.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return Base64::encode(bytes);
}

// An empty text passes too, so callers have to check the length as well.
bool isLowerHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(PairingCode, NonceIsBase64OfThirtyTwoFreshBytes) {
    const std::string first = PairingCode::nonce();
    // 32 bytes are ten groups of three and two left over, so 11 groups of four characters, the
    // last one ending in a single '='.
    EXPECT_EQ(first.size(), 44u);
    EXPECT_EQ(first.back(), '=');
    // This has to be an ASSERT, since the next line dereferences the decoded value.
    ASSERT_TRUE(Base64::decode(first));
    EXPECT_EQ(Base64::decode(first)->size(), 32u);
    EXPECT_NE(first, PairingCode::nonce());
}

TEST(PairingCode, DigestIsLowerHexSha256) {
    EXPECT_EQ(PairingCode::digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(PairingCode::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string digest = PairingCode::digest("Zoë's MacBook 👋");
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_TRUE(isLowerHex(digest));
}

TEST(PairingCode, CodeIsSixDigitsAndDependsOnEveryInput) {
    const std::string host = fixedNonce(1);
    const std::string viewer = fixedNonce(2);
    // The commitment is the digest of the nonce's Base64 text, not of the 32 bytes it stands for.
    const std::string commitment = PairingCode::digest(host);
    const std::string code = PairingCode::code("certificate-a", host, viewer, commitment);
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(PairingCode::code("certificate-a", host, viewer, commitment), code);

    // A Mac in the middle presents its own certificate: the people then see different digits.
    EXPECT_NE(PairingCode::code("certificate-b", host, viewer, commitment), code);
    EXPECT_NE(PairingCode::code("certificate-a", host, fixedNonce(3), commitment), code);
    const std::string otherHost = fixedNonce(4);
    // A new host nonce needs its own commitment; with the old one the call would throw and there
    // would be no code to compare.
    EXPECT_NE(PairingCode::code("certificate-a", otherHost, viewer, PairingCode::digest(otherHost)), code);
}

TEST(PairingCode, SmallRemaindersKeepTheirLeadingZeros) {
    const std::string host = fixedNonce(1);
    const std::string commitment = PairingCode::digest(host);
    // About one code in ten starts with a zero; the inputs are fixed, so this finds the same one each run.
    for (std::uint8_t seed = 0; seed < 200; ++seed) {
        const std::string code = PairingCode::code("certificate", host, fixedNonce(seed), commitment);
        // The length is checked before the first digit, so a value such as 42317 written without
        // its zero would fail here as five characters.
        ASSERT_EQ(code.size(), 6u);
        if (code.front() == '0') return;
    }
    FAIL() << "no code below 100000 among 200 fixed inputs";
}

TEST(PairingCode, MalformedInputsAreUnexpected) {
    const std::string host = fixedNonce(1);
    const std::string viewer = fixedNonce(2);
    const std::string commitment = PairingCode::digest(host);
    std::string upperCommitment = commitment;
    for (char& c : upperCommitment) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The break sits after the twentieth character, and the case below commits to this broken
    // text, so the commitment matches and only the nonce's form is left to refuse.
    const std::string withLineBreak = host.substr(0, 20) + "\n" + host.substr(20);

    struct Case {
        const char* what;
        std::string hostNonce, viewerNonce, commitment;
    };
    // Each malformed host nonce comes with a matching commitment, and each bad commitment with
    // good nonces, so a case has a single reason to be refused.
    const Case cases[] = {
        {"host nonce of 31 bytes", fixedNonce(1, 31), viewer, PairingCode::digest(fixedNonce(1, 31))},
        {"host nonce of 33 bytes", fixedNonce(1, 33), viewer, PairingCode::digest(fixedNonce(1, 33))},
        {"host nonce with a line break", withLineBreak, viewer, PairingCode::digest(withLineBreak)},
        {"viewer nonce not Base64", host, "not base64 at all!!!", commitment},
        {"viewer nonce of 31 bytes", host, fixedNonce(2, 31), commitment},
        {"commitment in upper case", host, viewer, upperCommitment},
        {"commitment to another nonce", host, viewer, PairingCode::digest(viewer)},
        {"empty commitment", host, viewer, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            PairingCode::code("certificate", c.hostNonce, c.viewerNonce, c.commitment);
            // Reached only if nothing was thrown. An exception of another type is not caught below
            // and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const RefusalError& error) {
            EXPECT_EQ(error.refusal(), Refusal::unexpected);
        }
    }
}

TEST(PairingCode, SameSecret) {
    EXPECT_TRUE(PairingCode::sameSecret("abc", "abc"));
    EXPECT_TRUE(PairingCode::sameSecret("", ""));
    EXPECT_FALSE(PairingCode::sameSecret("abc", "abd"));
    // A shared beginning is not enough: the lengths have to agree as well.
    EXPECT_FALSE(PairingCode::sameSecret("abc", "abcd"));
}

TEST(PairingGate, AdmitsFiveAtOneInstant) {
    PairingGate gate;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(gate.admit(100)) << i;
    EXPECT_FALSE(gate.admit(100));
    // The sixth call was turned away without being stored, so the count stays at five.
    EXPECT_EQ(gate.attempts.size(), 5u);
}

TEST(PairingGate, WindowSlidesAndRefusalsAreNotRecorded) {
    PairingGate gate;
    for (double t : {0.0, 10.0, 20.0, 30.0, 40.0}) ASSERT_TRUE(gate.admit(t));
    EXPECT_FALSE(gate.admit(50));
    // The first attempt is exactly 60 s old: it still counts.
    EXPECT_FALSE(gate.admit(60));
    EXPECT_EQ(gate.attempts, (std::vector<double>{0, 10, 20, 30, 40}));
    // The attempt at 0 is now 60.5 s old and is dropped, which leaves four and makes room for this
    // one.
    EXPECT_TRUE(gate.admit(60.5));
    EXPECT_EQ(gate.attempts, (std::vector<double>{10, 20, 30, 40, 60.5}));
}

TEST(PairingGate, RefusalOnlyDropsExpiredAttempts) {
    PairingGate gate;
    // Six attempts are more than admit stores by itself, so the list is set by hand. At 120 the
    // first is 120 s old and goes, while the five from 100 remain and still fill the gate.
    gate.attempts = {0, 100, 100, 100, 100, 100};
    EXPECT_FALSE(gate.admit(120));
    EXPECT_EQ(gate.attempts, (std::vector<double>{100, 100, 100, 100, 100}));
    // An instant later than now stays.
    PairingGate later;
    later.attempts = {500};
    EXPECT_TRUE(later.admit(400));
    // New attempts go at the end, so after a step back in time the list is no longer in ascending
    // order.
    EXPECT_EQ(later.attempts, (std::vector<double>{500, 400}));
}

}  // namespace
}  // namespace duvo
