/*
 * Pins how an app and host pair becomes a label, a hashed helper ID and an open URL, and how that
 * URL is read back. The central rule is that openURL and parse accept the same pairs, and that a
 * pair comes back unchanged. Fixed tables are combined with a cross product whose URLs are encoded
 * here, so a mistake shared by both functions can still show. Calls to DockApp take the app first,
 * while Request holds the host first.
 */
#include "DuvoKit/Companions/DockApp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace duvo {
namespace {

TEST(DockApp, Label) {
    struct Case {
        std::string app, host, label;
    };
    // One unusable character gives one dash, whatever its length: the bytes c2 85 and the bytes e2
    // 80 a8 each become a single dash, while the stray bytes ff and fe become one each. Valid
    // accented text passes through. The NUL case states its length of 5, since a plain literal
    // would end at the NUL.
    const Case cases[] = {
        {"Notes", "Office", "Notes (Office)"},
        {"A/B: C", "X", "A-B- C (X)"},
        {"../..", "h/o:st", "..-.. (h-o-st)"},
        {"Tab\there", "New\nLine", "Tab-here (New-Line)"},
        {std::string("Nul\0x", 5), "\x7f\xc2\x85", "Nul-x (--)"},
        {"Caf\xc3\xa9", "\xe2\x80\xa8", "Caf\xc3\xa9 (-)"},
        {"bad\xff\xfe", "ok", "bad-- (ok)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DockApp::label(c.app, c.host), c.label);
    }
}

// FNV-1a 64 of a text, written out independently of the code under test.
TEST(DockApp, HelperID) {
    // FNV-1a 64 of "/" is 0xaf63d04c8601eb28 ... computed by hand from the basis below.
    std::uint64_t h = 14695981039346656037ull;
    // With an empty host and app the hashed text is just the slash, so one round is enough: XOR
    // the byte, then multiply modulo 2^64 through unsigned wraparound.
    h ^= '/';
    h *= 1099511628211ull;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(h));
    EXPECT_EQ(DockApp::helperID("", ""), std::string("com.fenwarik.duvo.app.") + digits);

    // The host comes first in the hashed text, so these two hash "b/a" and "a/b".
    EXPECT_NE(DockApp::helperID("a", "b"), DockApp::helperID("b", "a"));
    EXPECT_EQ(DockApp::helperID("org.gnome.Notes", "Office"), DockApp::helperID("org.gnome.Notes", "Office"));
    // "host/app" is what is hashed: moving the slash keeps the same text and the same hash.
    EXPECT_EQ(DockApp::helperID("b", "a/"), DockApp::helperID("/b", "a"));
    const std::string id = DockApp::helperID("Notes", "Office");
    EXPECT_TRUE(id.starts_with("com.fenwarik.duvo.app."));
    // The prefix is 22 characters long. The hash follows without zero padding, so its length can
    // vary from 1 to 16 digits and no fixed width may be assumed.
    const std::string hex = id.substr(22);
    EXPECT_GE(hex.size(), 1u);
    EXPECT_LE(hex.size(), 16u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(hex.front(), '0');
}

TEST(DockApp, OpenURLRoundTrips) {
    // These values contain characters that give a URL its structure, so they survive the trip just
    // when openURL escapes them and parse undoes it.
    const std::pair<std::string, std::string> pairs[] = {
        {"Office", "org.gnome.Notes"},
        {"My Mac & Co", "a=b?c#d"},
        {"K\xc3\xbc" "che", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"100% sure+", "/path/like"},
    };
    for (const auto& [host, app] : pairs) {
        SCOPED_TRACE(host);
        const auto url = DockApp::openURL(app, host, "com.fenwarik.duvo.app.1f");
        ASSERT_TRUE(url);
        EXPECT_TRUE(url->starts_with("duvo-app://open?host="));
        EXPECT_EQ(DockApp::parse(*url), (DockApp::Request{host, app}));
    }
    EXPECT_EQ(*DockApp::openURL("a", "h", "x"), "duvo-app://open?host=h&app=a&helper=x");
}

TEST(DockApp, OpenURLRefusesControlCharacters) {
    EXPECT_EQ(DockApp::openURL("a\nb", "h", "x"), std::nullopt);
    EXPECT_EQ(DockApp::openURL("a", "h\x01", "x"), std::nullopt);
    // A byte that is not valid UTF-8 is refused as well, even when it is in the helper.
    EXPECT_EQ(DockApp::openURL("a", "h", "\xff"), std::nullopt);
}

TEST(DockApp, OpenURLMakesOnlyWhatParseAccepts) {
    struct Case {
        std::string app, host, helper;
        std::optional<std::string> url;
        std::string token;
    };
    // The helper may be empty but the app and host may not, which matches parse. Rows without a
    // fifth value have an empty token, and then no token parameter is written.
    const Case cases[] = {
        {"a", "h", "x", "duvo-app://open?host=h&app=a&helper=x"},
        // A copy's token comes last; one that could not travel in a URL makes none.
        {"a", "h", "x", "duvo-app://open?host=h&app=a&helper=x&token=0f1e", "0f1e"},
        {"a", "h", "x", "duvo-app://open?host=h&app=a&helper=x&token=a%26b", "a&b"},
        {"a", "h", "x", std::nullopt, "t\nhost=other"},
        {"a", "h", "", "duvo-app://open?host=h&app=a&helper="},
        {"a b", "h&i=j", "x", "duvo-app://open?host=h%26i%3Dj&app=a%20b&helper=x"},
        {"", "h", "x", std::nullopt},
        {"a", "", "x", std::nullopt},
        {"", "", "", std::nullopt},
        {"a", "h	", "x", std::nullopt},
        {"aÂ", "h", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app + " | " + c.host + " | " + c.helper + " | " + c.token);
        const auto url = DockApp::openURL(c.app, c.host, c.helper, c.token);
        EXPECT_EQ(url, c.url);
        if (url) {
            EXPECT_EQ(DockApp::parse(*url), (DockApp::Request{c.host, c.app}));
        }
    }
}

// Every byte written as %XX: a URL built without the code under test.
std::string encodedURL(const std::string& host, const std::string& app) {
    std::string url = "duvo-app://open?host=";
    const auto encode = [&](const std::string& value) {
        char escape[4];
        for (const char c : value) {
            // The cast matters where char is signed: the byte c3 would widen to FFFFFFC3, and the
            // four-byte buffer would keep just "%FF" of it. With the cast, three characters and
            // the terminator fill the buffer exactly.
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            url += escape;
        }
    };
    encode(host);
    url += "&app=";
    encode(app);
    return url;
}

TEST(DockApp, ParseAndOpenURLAgreeOnEveryPair) {
    // Plain, structural and non-ASCII text; then controls, stray and cut bytes, a separator,
    // a surrogate.
    const std::string values[] = {
        "", "h", "Mac mini", "&=?#+%/", "K\xc3\xbc" "che", "\xf0\x9f\x91\x8b",
        "\n", "x\x7f", "\xff", "\xe2\x82", "\xe2\x80\xa8", "\xed\xa0\x80",
    };
    // Each of the 12 values is tried as host and as app, 144 pairs in total, so a check applied to
    // just one of the two fields shows up as a disagreement.
    for (const auto& host : values) {
        for (const auto& app : values) {
            SCOPED_TRACE(encodedURL(host, app));
            const auto parsed = DockApp::parse(encodedURL(host, app));
            const auto made = DockApp::openURL(app, host, "com.fenwarik.duvo.app.1f");
            // The pair is accepted by both or by neither.
            EXPECT_EQ(parsed.has_value(), made.has_value());
            if (parsed) {
                EXPECT_EQ(*parsed, (DockApp::Request{host, app}));
            }
            // This reads the URL that openURL escaped itself and that also carries a helper,
            // unlike the fully encoded one parsed above.
            if (made) {
                EXPECT_EQ(DockApp::parse(*made), (DockApp::Request{host, app}));
            }
        }
    }
}

TEST(DockApp, Parse) {
    struct Case {
        const char* url;
        std::optional<DockApp::Request> expected;
    };
    // Parameters may come in either order, the first of two hosts wins, a plus sign stays a plus,
    // and a trailing slash or a fragment does no harm. The scheme must match in case. A missing
    // equals sign, an empty value, a cut escape such as %2 or a raw space makes parse refuse the
    // URL as a whole.
    const Case cases[] = {
        {"duvo-app://open?host=h&app=a&helper=x", DockApp::Request{"h", "a"}},
        {"duvo-app://open?app=a&host=h", DockApp::Request{"h", "a"}},
        {"duvo-app://open?host=first&host=second&app=a", DockApp::Request{"first", "a"}},
        {"duvo-app://open/?host=h&app=a#frag", DockApp::Request{"h", "a"}},
        {"duvo-app://open?host=a%20b&app=c+d", DockApp::Request{"a b", "c+d"}},
        {"other://open?host=h&app=a", std::nullopt},
        {"//open?host=h&app=a", std::nullopt},
        {"DUVO-APP://open?host=h&app=a", std::nullopt},
        {"duvo-app://close?host=h&app=a", std::nullopt},
        {"duvo-app://open", std::nullopt},
        {"duvo-app://open?", std::nullopt},
        {"duvo-app://open?host&app=a", std::nullopt},
        {"duvo-app://open?host=&app=a", std::nullopt},
        {"duvo-app://open?host=h", std::nullopt},
        {"duvo-app://open?host=h&app=", std::nullopt},
        {"duvo-app://open?host=h%0Ax&app=a", std::nullopt},
        {"duvo-app://open?host=h%FF&app=a", std::nullopt},
        {"duvo-app://open?host=h%2&app=a", std::nullopt},
        {"duvo-app://open?host=h x&app=a", std::nullopt},
        {"duvo-app:open?host=h&app=a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(DockApp::parse(c.url), c.expected);
    }
}

}  // namespace
}  // namespace duvo
