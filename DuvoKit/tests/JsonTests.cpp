/*
 * Pins how untrusted text becomes values: JSON numbers, Base64, UUIDs and names received from
 * another machine. The JSON tests expect a JsonError for what cannot be represented, while Base64
 * and Uuid answer with an empty optional. The character tests cover two separate treatments of a
 * name: Characters::name limits what is kept of it, and Characters::isolatedLine prepares it for
 * display inside a sentence.
 */
#include "DuvoKit/Core/Characters.h"
#include "DuvoKit/Core/Json.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

TEST(Json, IntegersMustBeWholeAndInRange) {
    struct Case {
        const char* text;
        bool int8, uint8, int32, uint32, int64;
    };
    // What counts is the value and not its spelling: 1e2 is the whole number 100 and reads
    // everywhere, while 1.5 reads nowhere. The rows sit on the edges of the types. 9.3e18 is whole
    // but above the largest 64-bit signed value, about 9.22e18, so converting it without a range
    // check would be undefined. Booleans and quoted digits are not turned into numbers.
    const Case cases[] = {
        {"0", true, true, true, true, true},
        {"-1", true, false, true, false, true},
        {"255", false, true, true, true, true},
        {"-129", false, false, true, false, true},
        {"4294967295", false, false, false, true, true},
        {"9223372036854775807", false, false, false, false, true},
        {"9223372036854775808", false, false, false, false, false},
        {"-9223372036854775808", false, false, false, false, true},
        {"-9223372036854775809", false, false, false, false, false},
        {"18446744073709551616", false, false, false, false, false},
        {"-99999999999999999999", false, false, false, false, false},
        {"1e2", true, true, true, true, true},
        {"1.5", false, false, false, false, false},
        {"1e300", false, false, false, false, false},
        {"9.3e18", false, false, false, false, false},
        {"true", false, false, false, false, false},
        {"\"3\"", false, false, false, false, false},
    };
    // The first argument only carries the type to read. JsonError alone means refused; any other
    // exception leaves the lambda and fails the test.
    auto reads = [](auto type, const char* text) {
        try {
            fromJson<decltype(type)>(parseJson(text));
            return true;
        } catch (const JsonError&) {
            return false;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(reads(std::int8_t{}, c.text), c.int8);
        EXPECT_EQ(reads(std::uint8_t{}, c.text), c.uint8);
        EXPECT_EQ(reads(std::int32_t{}, c.text), c.int32);
        EXPECT_EQ(reads(std::uint32_t{}, c.text), c.uint32);
        EXPECT_EQ(reads(std::int64_t{}, c.text), c.int64);
    }
}

TEST(Json, Base64IsStrict) {
    const Bytes bytes = {0, 1, 2, 250, 251, 252, 253};
    // Lengths 0 to 7 go through all three remainders modulo 3, so full groups and both kinds of
    // padding are written and read back.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_EQ(Base64::decode(Base64::encode(prefix)), prefix);
    }
    EXPECT_EQ(Base64::encode(Bytes{'M', 'a'}), "TWE=");
    // In order: missing padding, padding before data, too much padding, data after padding, a line
    // break, a character of the URL alphabet, and nothing but padding.
    for (const char* bad : {"TWE", "TW=E", "T===", "TWE=TWE=", "TW\nE", "TWE-", "===="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Base64::decode(bad));
    }
}

TEST(Json, Base64AcceptsOnlyWhatItWouldWrite) {
    // Decoding is the exact inverse of encoding: bits under the padding must be zero, so no
    // two texts stand for the same bytes.
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"", true},         {"QQ==", true},     {"QR==", false},    {"QS==", false},    {"QT==", false},
        {"Q/==", false},    {"QUE=", true},     {"QUF=", false},    {"QUG=", false},    {"QUH=", false},
        {"QU/=", false},    {"TWFu", true},     {"TWFuQQ==", true}, {"TWFuQR==", false}, {"AA==", true},
        {"AB==", false},    {"AAA=", true},     {"AAB=", false},    {"////", true},     {"//8=", true},
        {"//9=", false},    {"/w==", true},     {"/x==", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto bytes = Base64::decode(c.text);
        EXPECT_EQ(bytes.has_value(), c.accepted);
        if (bytes) {
            EXPECT_EQ(Base64::encode(*bytes), c.text);
        }
    }

    // The same over every padded final quantum: of all 4,096 and 262,144 texts, exactly one
    // per byte string reads, and each one that reads writes back identically.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t twoPadAccepted = 0;
    std::size_t onePadAccepted = 0;
    std::size_t writtenBackOtherwise = 0;
    // Mismatches are counted instead of checked one by one, so a broken decoder gives one wrong
    // total and not hundreds of thousands of failure messages.
    const auto check = [&](const std::string& text, std::size_t& accepted) {
        if (const auto bytes = Base64::decode(text)) {
            ++accepted;
            if (Base64::encode(*bytes) != text) ++writtenBackOtherwise;
        }
    };
    for (char a : alphabet) {
        for (char b : alphabet) {
            check({a, b, '=', '='}, twoPadAccepted);
            for (char c : alphabet) check({a, b, c, '='}, onePadAccepted);
        }
    }
    EXPECT_EQ(writtenBackOtherwise, 0u);
    // Four spare bits must be zero, so one text in 16 reads: 4,096 / 16 = 256, one for each byte
    // value. Below, two spare bits leave 262,144 / 4 = 65,536.
    EXPECT_EQ(twoPadAccepted, 256u);
    EXPECT_EQ(onePadAccepted, 65'536u);
}

TEST(Json, UuidText) {
    const auto id = Uuid::parse("6f1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    ASSERT_TRUE(id);
    // Lower case is read, but the text is written in upper case, so one identifier has one
    // spelling. The hyphens are required.
    EXPECT_EQ(id->text(), "6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_FALSE(Uuid::parse("6F1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D"));
    EXPECT_FALSE(Uuid::parse("6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G"));
    EXPECT_NE(Uuid::random(), Uuid::random());
    // Index 14 is the first digit of the third group, which holds the version; 4 marks a random
    // UUID.
    EXPECT_EQ(Uuid::random().text()[14], '4');
}

TEST(Json, NotJsonIsDataCorrupted) {
    // Besides broken syntax, the list has a byte that is not UTF-8, numbers beyond the range of a
    // double at the top level and nested, and surrogate escapes without their partner. A parser
    // that returned infinity for 1e400 would fail here.
    for (const char* bad : {"", "{", "{\"a\":}", "\"\xff\"", "1e400", "-1e999", "[0,1E309]", "{\"a\":1e400}",
                            "\"\\udc00\"", "\"\\ud800x\""}) {
        SCOPED_TRACE(bad);
        try {
            parseJson(bad);
            ADD_FAILURE();
        } catch (const JsonError& error) {
            EXPECT_EQ(error.kind(), JsonError::Kind::dataCorrupted);
        }
    }
}

TEST(Characters, CountsAndCutsUserPerceivedCharacters) {
    const std::string combining = "e\xCC\x81";                       // e + combining acute
    const std::string family = "👨\u200D👩\u200D👧";                  // one joined emoji
    // Four characters: the accented letter, the joined family, a and b. Counting bytes or code
    // points would give more.
    EXPECT_EQ(Characters::count(combining + family + "ab"), 4u);
    EXPECT_EQ(Characters::prefix(combining + family + "ab", 2), combining + family);
    EXPECT_EQ(Characters::prefix("abc", 10), "abc");
    EXPECT_EQ(Characters::prefix("abc", 0), "");

    // 81 characters whose 80th is a combining sequence: the cut keeps it whole.
    const std::string name = std::string(79, 'n') + combining + "x";
    ASSERT_EQ(Characters::count(name), 81u);
    EXPECT_EQ(Characters::prefix(name, 80), std::string(79, 'n') + combining);
}

// What another machine calls itself is kept without what draws nothing and without characters
// of any size: invisible names, look-alikes made with zero-width characters, and single
// characters of thousands of code points.
TEST(Characters, ARemoteNameKeepsOnlyWhatIsSeenAndNoCharacterSwells) {
    const std::string acute = "\xCC\x81", zwsp = "\u200B";
    const auto times = [](const std::string& piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += piece;
        return text;
    };
    struct Case {
        const char* name;
        std::string raw;
        std::string kept;
    };
    // Several limits act together. At most 80 characters are kept, at most three accents on a
    // letter, and at most eight code points in the Hangul case, which also loses its vowel. Only a
    // leading stretch of bytes is read: 6,000 zero-width spaces take 18,000 bytes, so Late is not
    // reached, nor is the x after 200,000 bytes of accents. With its joiners removed, the emoji
    // chain counts as separate characters, so 1 + 79 remain.
    const Case cases[] = {
        {"a plain name", "Studio", "Studio"},
        {"a zero-width space inside a look-alike", "Legit" + zwsp + " Viewer", "Legit Viewer"},
        {"eighty zero-width spaces", times(zwsp, 80), ""},
        {"joiners, marks of byte order, word joiners, variation selectors",
         "\uFEFFN\u200Da\u2060m\uFE0Fe\u00AD\u180E", "Name"},
        {"a letter with a hundred thousand acute accents", "e" + times(acute, 100'000) + "x", "e" + times(acute, 3)},
        {"a letter with three accents keeps them", "e" + times(acute, 3), "e" + times(acute, 3)},
        {"a joined chain of forty thousand emoji falls apart and is cut",
         "👨" + times("\u200D👩", 40'000), "👨" + times("👩", 79)},
        {"twenty leading consonants of Hangul make one character of eight",
         times("\u1100", 20) + "\u1161", times("\u1100", 8)},
        {"a flag stays whole", "🇫🇷 Mac", "🇫🇷 Mac"},
        {"a hundred letters", std::string(100, 'a'), std::string(80, 'a')},
        {"bytes that are not UTF-8 are left to be shown as such", "A\xFF" "B", "A\xFF" "B"},
        {"what comes after the bytes read is never seen", times(zwsp, 6000) + "Late", ""},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(Characters::name(example.raw, 80), example.kept) << example.name;
    }
    EXPECT_EQ(Characters::name("abc", 0), "");
}

// What another machine calls itself is drawn inside our own sentences: it must stay one line
// and must not turn the sentence around it.
TEST(Characters, ARemoteNameIsOneIsolatedLine) {
    const std::string fsi = "\u2068", pdi = "\u2069";
    // Line breaks, separators and control characters become spaces, and a run of them becomes one,
    // so \r\n leaves a single space. Direction controls vanish without a space, as ab and cd show.
    // Spaces at the ends are trimmed, and when nothing is left the isolating pair is left out too.
    // Of an escape sequence only the escape itself goes; [2J stays as harmless text. Each invalid
    // byte turns into one replacement character.
    const std::pair<std::string, std::string> cases[] = {
        {"Studio", fsi + "Studio" + pdi},
        {"", ""},
        {"Ana\nWants to pair:\r\nAllow", fsi + "Ana Wants to pair: Allow" + pdi},
        {"\u202Eriap ot stnaw", fsi + "riap ot stnaw" + pdi},                 // right-to-left override
        {"a\u2066b\u2069\u2069c\u200Fd\u061C", fsi + "abcd" + pdi},        // isolates, marks
        {"a\u2028b\u2029c\td\x1B[2Je\x7F", fsi + "a b c d [2Je" + pdi},    // separators, escape
        {"  \n\t ", ""},
        {" lead and trail \n", fsi + "lead and trail" + pdi},
        {"bad \xFF\xC0 bytes", fsi + "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes" + pdi},
        {"\u05E9\u05DC\u05D5\u05DD Mac", fsi + "\u05E9\u05DC\u05D5\u05DD Mac" + pdi},  // plain Hebrew stays
        {"👨\u200D👩\u200D👧", fsi + "👨\u200D👩\u200D👧" + pdi},  // joiners are no controls
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(Characters::isolatedLine(raw), shown) << raw;
}

}  // namespace
}  // namespace duvo
