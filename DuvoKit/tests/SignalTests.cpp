/*
 * Fixes the JSON form of a signal: an object whose one known key names the case and whose value
 * holds the payload. Tests compare written text or read literal text back, and cover what is
 * tolerated as well as what throws a JsonError.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Protocol/Signal.h"
#include "SignalExamples.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

Signal read(const std::string& text) {
    return fromJson<Signal>(parseJson(text));
}

TEST(Signal, CasesWithoutPayloadAreEmptyObjects) {
    EXPECT_EQ(dumpJson(toJson(Signal(Signal::Confirm{}))), R"({"confirm":{}})");
    EXPECT_EQ(read(R"({"confirm":{}})"), Signal(Signal::Confirm{}));
    // Unknown keys inside a payload are passed over.
    EXPECT_EQ(read(R"({"confirm":{"anything":1}})"), Signal(Signal::Confirm{}));
}

TEST(Signal, OptionalLabelsAreLeftOutAndReadAbsentFromMissingOrNull) {
    const Signal authorized = Signal::Authorized{"Studio", std::nullopt, Permissions{true, true, false, false}};
    const Json written = toJson(authorized);
    EXPECT_FALSE(written["authorized"].contains("token"));
    // Shared by both texts below, so that they differ only in the token.
    const std::string permissions = R"("permissions":{"control":true,"clipboard":true,"files":false,"audio":false})";
    EXPECT_EQ(read(R"({"authorized":{"name":"Studio",)" + permissions + "}}"), authorized);
    EXPECT_EQ(read(R"({"authorized":{"name":"Studio","token":null,)" + permissions + "}}"), authorized);
}

TEST(Signal, UnlabelledPayloadIsUnderUnderscoreZero) {
    // A value without a label goes under "_0", whereas the labelled ones below keep their names.
    EXPECT_EQ(dumpJson(toJson(Signal(Signal::Refused{Refusal::busy}))), R"({"refused":{"_0":"busy"}})");
    const Json open = toJson(Signal(Signal::Open{test::sessionID(), 7}));
    EXPECT_EQ(open["open"]["session"], "6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(open["open"]["window"], 7);
}

TEST(Signal, CaseKeysMustBeExactlyOne) {
    // Only known keys are counted, with case: the first three texts have none, the last has two.
    const char* invalid[] = {
        R"({})",
        R"({"teleport":{}})",
        R"({"listwindows":{}})",
        R"({"listWindows":{},"forget":{}})",
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        try {
            read(text);
            ADD_FAILURE() << "read";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.kind(), JsonError::Kind::typeMismatch);
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    // One known key is enough; the unknown one beside it does not count.
    EXPECT_EQ(read(R"({"forget":{},"colour":"red"})"), Signal(Signal::Forget{}));
}

TEST(Signal, NumbersAreReadStrictly) {
    EXPECT_EQ(read(R"({"clockPong":{"sent":1.5,"host":2}})"), Signal(Signal::ClockPong{1.5, 2.0}));
    // 1e2 is a whole number however it is spelled, so it reads as 100.
    EXPECT_EQ(read(R"({"linkTest":{"index":1e2,"count":4,"filler":""}})"), Signal(Signal::LinkTest{100, 4, ""}));
    // In turn: a fraction for an integer, one above the largest signed 32-bit value, text for a
    // number, and a number for a flag.
    const char* invalid[] = {
        R"({"linkTest":{"index":1.5,"count":4,"filler":""}})",
        R"({"candidate":{"session":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sdp":"","line":2147483648}})",
        R"({"linkResult":{"megabitsPerSecond":"fast"}})",
        R"({"macSound":{"on":1}})",
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_THROW(read(text), JsonError);
    }
}

TEST(Signal, SenderOfEachDirection) {
    // The payloads are left at their defaults, since the direction depends on the case alone.
    EXPECT_EQ(Signal(Signal::Challenge{}).sender(), Signal::Sender::host);
    EXPECT_EQ(Signal(Signal::Pair{}).sender(), Signal::Sender::viewer);
    EXPECT_EQ(Signal(Signal::Candidate{}).sender(), Signal::Sender::both);
    // The key is not the type's name here.
    EXPECT_EQ(Signal(Signal::HostStateMessage{}).key(), "hostState");
}

}  // namespace
}  // namespace duvo
