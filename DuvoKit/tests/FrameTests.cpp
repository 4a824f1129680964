/*
 * Checks how a signal is wrapped in a versioned JSON frame, written out and read back, and how bad
 * input is refused. Decoding applies the size limit first, then parses the text, reads the signal
 * and compares the version, and the kind of error tells which step failed. versionOf is tested
 * beside decode because it can still name a sender's version when the signal itself cannot be
 * read.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Protocol/Frame.h"
#include "SignalExamples.h"

#include <gtest/gtest.h>

#include <set>

namespace duvo {
namespace {

TEST(Frame, EverySignalCaseRoundTrips) {
    const auto signals = test::everySignal();
    // A set drops repeated keys, so its final size counts distinct cases. Adding an alternative to
    // the variant without an example makes the last check fail.
    std::set<std::string_view> keys;
    for (const auto& signal : signals) {
        SCOPED_TRACE(std::string(signal.key()));
        const Frame frame(signal);
        EXPECT_EQ(frame.version, 17);
        const std::string body = frame.encoded();
        EXPECT_EQ(Frame::decode(body), signal);
        EXPECT_EQ(Frame::versionOf(body), 17);
        keys.insert(signal.key());
    }
    // One example per case: the examples cover the whole protocol.
    EXPECT_EQ(keys.size(), std::variant_size_v<Signal::Value>);
}

// A valid frame padded with spaces to exactly `size` bytes.
std::string paddedFrame(std::size_t size) {
    std::string body = Frame(Signal::ListWindows{}).encoded();
    // The spaces go in before the closing brace, so they lie inside the object and the text stays
    // valid JSON. The size must not be below the unpadded length, or the unsigned subtraction
    // would wrap to a huge count.
    body.insert(body.size() - 1, size - body.size(), ' ');
    return body;
}

TEST(Frame, SizeLimitIsAppliedBeforeParsing) {
    // The limit is inclusive: 1,048,576 bytes decode, and one more byte is refused.
    EXPECT_EQ(Frame::decode(paddedFrame(1'048'576)), Signal(Signal::ListWindows{}));
    EXPECT_THROW(Frame::decode(paddedFrame(1'048'577)), FrameError);
    // Over the limit, even text that is not JSON fails as too large, not as unreadable.
    try {
        Frame::decode(std::string(1'048'577, '{'));
        FAIL();
    } catch (const FrameError& error) {
        EXPECT_EQ(error.code(), FrameError::Code::tooLarge);
    }
}

TEST(Frame, AnotherVersionWithReadableSignalIsRefused) {
    // The signal is readable here, so decoding gets as far as the version and reports a mismatch
    // instead of a JSON error.
    const std::string body = Frame(18, Signal::ListWindows{}).encoded();
    try {
        Frame::decode(body);
        FAIL() << "decoded a frame of version 18";
    } catch (const RefusalError& error) {
        EXPECT_EQ(error.refusal(), Refusal::versionMismatch);
    }
    EXPECT_EQ(Frame::versionOf(body), 18);
}

TEST(Frame, AnotherVersionWithUnknownCaseFailsButTellsItsVersion) {
    const std::string body = R"({"version":16,"signal":{"teleport":{}}})";
    // The unknown signal fails before the version is compared, so the caller gets a JSON error and
    // no mismatch. versionOf is then the way to learn that the sender speaks version 16.
    EXPECT_THROW(Frame::decode(body), JsonError);
    EXPECT_EQ(Frame::versionOf(body), 16);
}

TEST(Frame, MalformedBodies) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<JsonError::Kind> kind;  // absent: any JsonError
        std::optional<std::int64_t> version;
    };
    using K = JsonError::Kind;
    // The last column is what versionOf must return for the same body. A fault inside the signal
    // leaves 17 readable, but a fault that stops the parser hides it, even when the version is
    // written correctly. So an index of 1e300, which fits a double, still yields 17, while a
    // window of 1E309 yields nothing. The window ID 4294967296 is 2^32, one past the 32-bit range.
    // The UTF-8 case uses an ordinary literal because a raw one would keep its escapes as plain
    // text.
    const Case cases[] = {
        {"empty body", "", K::dataCorrupted, std::nullopt},
        {"not JSON", "hello", K::dataCorrupted, std::nullopt},
        {"an array", "[17]", K::typeMismatch, std::nullopt},
        {"no version", R"({"signal":{"listWindows":{}}})", K::keyNotFound, std::nullopt},
        {"version as text", R"({"version":"17","signal":{"listWindows":{}}})", K::typeMismatch, std::nullopt},
        {"fractional version", R"({"version":17.5,"signal":{"listWindows":{}}})", K::dataCorrupted, std::nullopt},
        {"no signal", R"({"version":17})", K::keyNotFound, 17},
        {"null signal", R"({"version":17,"signal":null})", K::valueNotFound, 17},
        {"signal not an object", R"({"version":17,"signal":"listWindows"})", K::typeMismatch, 17},
        {"two cases", R"({"version":17,"signal":{"listWindows":{},"forget":{}}})", K::typeMismatch, 17},
        {"payload not an object", R"({"version":17,"signal":{"confirm":[]}})", K::typeMismatch, 17},
        {"window id negative", R"({"version":17,"signal":{"open":{"session":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","window":-1}}})", K::dataCorrupted, 17},
        {"window id too large", R"({"version":17,"signal":{"open":{"session":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","window":4294967296}}})", K::dataCorrupted, 17},
        {"session not a UUID", R"({"version":17,"signal":{"menus":{"session":"not-a-uuid"}}})", K::dataCorrupted, 17},
        {"bad Base64", R"({"version":17,"signal":{"clipboard":{"transfer":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","part":0,"parts":1,"bytes":"@@@"}}})", K::dataCorrupted, 17},
        {"linkTest index 1.5", R"({"version":17,"signal":{"linkTest":{"index":1.5,"count":4,"filler":""}}})", K::dataCorrupted, 17},
        {"huge number", R"({"version":17,"signal":{"linkTest":{"index":1e300,"count":4,"filler":""}}})", K::dataCorrupted, 17},
        {"unknown refusal", R"({"version":17,"signal":{"refused":{"_0":"Busy"}}})", K::dataCorrupted, 17},
        {"version beyond 64 bits", R"({"version":99999999999999999999,"signal":{"forget":{}}})", K::dataCorrupted, std::nullopt},
        // Numbers beyond a double's range and text that is not UTF-8 stop the parser itself.
        {"version beyond a double", R"({"version":1e400})", K::dataCorrupted, std::nullopt},
        {"version beyond a double with a signal", R"({"version":1e400,"signal":{"forget":{}}})", K::dataCorrupted, std::nullopt},
        {"ignored member beyond a double", R"({"version":17,"extra":-1e999,"signal":{"forget":{}}})", K::dataCorrupted, std::nullopt},
        {"clock beyond a double", R"({"version":17,"signal":{"clockPing":{"sent":1e400}}})", K::dataCorrupted, std::nullopt},
        {"window id beyond a double", R"({"version":17,"signal":{"open":{"session":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","window":1E309}}})", K::dataCorrupted, std::nullopt},
        {"text not UTF-8", "{\"version\":17,\"signal\":{\"viewerInfo\":{\"model\":\"\xC3\x28\"}}}", K::dataCorrupted, std::nullopt},
        {"escaped lone surrogate", R"({"version":17,"signal":{"viewerInfo":{"model":"\ud800"}}})", K::dataCorrupted, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Just JsonError is caught, so another exception type ends the test as a failure. A body
        // that decodes is recorded without stopping, and the version check and the remaining cases
        // still run.
        try {
            Frame::decode(c.body);
            ADD_FAILURE() << "decoded";
        } catch (const JsonError& error) {
            if (c.kind) {
                EXPECT_EQ(error.kind(), *c.kind) << error.what();
            }
        }
        EXPECT_EQ(Frame::versionOf(c.body), c.version);
    }
}

TEST(Frame, UnknownMembersAreIgnored) {
    // Member names are case-sensitive, so "listwindows" counts as unknown and not as a second
    // signal case. The version may also come last.
    const std::string body = R"({"extra":[1,2],"signal":{"listWindows":{"x":1},"listwindows":{}},"version":17})";
    EXPECT_EQ(Frame::decode(body), Signal(Signal::ListWindows{}));
}

TEST(Frame, NonFiniteNumbersCannotBeWritten) {
    // JSON has no form for NaN or infinity, so writing must fail instead of producing a body that
    // no reader accepts.
    const Signal stats = Signal::SessionStats{test::sessionID(), 1, 2, std::nan(""), 60};
    EXPECT_THROW(Frame(stats).encoded(), JsonError);
    const Signal ping = Signal::ClockPing{std::numeric_limits<double>::infinity()};
    EXPECT_THROW(Frame(ping).encoded(), JsonError);
}

TEST(Frame, DeepMenuTreeFailsCleanly) {
    // A menu nested far deeper than any application has, within the size limit.
    std::string menus;
    // Each level adds 8 characters, so the menus take 800,000 bytes and stay below the size limit.
    // The refusal must therefore come from the depth, which has to be bounded because a reader
    // that recursed this far could exhaust the stack.
    const int depth = 100'000;
    for (int i = 0; i < depth; ++i) menus += R"({"i":[)";
    for (int i = 0; i < depth; ++i) menus += "]}";
    const std::string body = R"({"version":17,"signal":{"menuBar":{"session":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","app":"A","menus":[)" +
                             menus + "]}}}";
    ASSERT_LE(body.size(), DuvoProtocol::maximumMessageBytes);
    EXPECT_THROW(Frame::decode(body), JsonError);

    // A tree as deep as the limit still reads.
    std::string shallow;
    // The loop starts at 1 because the innermost empty entry is a level too: maximumDepth - 1
    // wrappers and that entry make exactly maximumDepth.
    for (int i = 1; i < MenuEntry::maximumDepth; ++i) shallow += R"({"i":[)";
    shallow += "{}";
    for (int i = 1; i < MenuEntry::maximumDepth; ++i) shallow += "]}";
    const std::string ok = R"({"version":17,"signal":{"menuBar":{"session":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","app":"A","menus":[)" +
                           shallow + "]}}}";
    EXPECT_NO_THROW(Frame::decode(ok));
}

}  // namespace
}  // namespace duvo
