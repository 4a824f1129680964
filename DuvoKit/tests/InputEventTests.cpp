/*
 * Pins the JSON form of input events in both directions, and which of them count as actions. Text
 * passes through read, which chains parsing and conversion, so a JsonError from either stage
 * surfaces the same way. The round-trip table checks writing and reading against one literal,
 * while the rejection table checks that malformed input throws instead of yielding a default
 * event.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Input/InputEvent.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

InputEvent read(const std::string& text) {
    return fromJson<InputEvent>(parseJson(text));
}

TEST(InputEvent, WrittenForm) {
    const struct {
        InputEvent event;
        const char* json;
    } cases[] = {
        {InputEvent::Mouse{InputEvent::Mouse::Kind::move, 0, 1.5, 2, 0},
         R"({"mouse":{"_0":{"button":0,"clicks":0,"kind":"move","x":1.5,"y":2.0}}})"},
        {InputEvent::Key{36, false}, R"({"key":{"code":36,"down":false}})"},
        {InputEvent::Text{"e\xCC\x81 👍🏽"}, R"({"text":{"_0":"e\u0301 👍🏽"}})"},
        {InputEvent::ReleaseAll{}, R"({"releaseAll":{}})"},
        {InputEvent::Scroll{0, 0, 0, -1, false, 0, 0, -3},
         R"({"scroll":{"_0":{"dx":0.0,"dy":-1.0,"momentum":0,"phase":0,"precise":false,"time":-3.0,"x":0.0,"y":0.0}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Both sides are parsed before they are compared, so the whitespace chosen by dumpJson is
        // not pinned, only the content.
        EXPECT_EQ(parseJson(dumpJson(toJson(c.event))), parseJson(c.json));
        EXPECT_EQ(read(c.json), c.event);
    }
}

TEST(InputEvent, ActionsAreClicksKeyPressesAndText) {
    using K = InputEvent::Mouse::Kind;
    EXPECT_TRUE(InputEvent(InputEvent::Mouse{K::down, 0, 0, 0, 1}).isAction());
    EXPECT_TRUE(InputEvent(InputEvent::Mouse{K::up, 0, 0, 0, 1}).isAction());
    EXPECT_FALSE(InputEvent(InputEvent::Mouse{K::move, 0, 0, 0, 0}).isAction());
    EXPECT_FALSE(InputEvent(InputEvent::Mouse{K::drag, 0, 0, 0, 0}).isAction());
    EXPECT_FALSE(InputEvent(InputEvent::Scroll{}).isAction());
    EXPECT_TRUE(InputEvent(InputEvent::Key{1, true}).isAction());
    EXPECT_FALSE(InputEvent(InputEvent::Key{1, false}).isAction());
    EXPECT_TRUE(InputEvent(InputEvent::Text{"a"}).isAction());
    EXPECT_FALSE(InputEvent(InputEvent::ReleaseAll{}).isAction());
}

TEST(InputEvent, UnreadableEvents) {
    // An event must name exactly one known case, so none, an unknown one and two at once all fail.
    // Numbers must fit their fields: key code 65536 is one past 16 bits and phase 256 one past 8.
    // Missing fields and null are not replaced by zero.
    const char* invalid[] = {
        R"({})",
        R"({"other":{}})",
        R"({"mouse":{"_0":{"kind":"move","button":0,"x":0,"y":0,"clicks":0}},"key":{"code":1,"down":true}})",
        R"({"releaseAll":[]})",
        R"({"releaseAll":3})",
        R"({"mouse":{"_0":{"kind":"Move","button":0,"x":0,"y":0,"clicks":0}}})",
        R"({"mouse":{"_0":{"kind":"move","button":0,"x":0,"y":0}}})",
        R"({"mouse":{"_0":{"kind":"move","button":null,"x":0,"y":0,"clicks":0}}})",
        R"({"key":{"code":65536,"down":true}})",
        R"({"key":{"code":-1,"down":true}})",
        R"({"key":{"code":1}})",
        R"({"scroll":{"_0":{"x":0,"y":0,"dx":0,"dy":0,"precise":true,"phase":256,"momentum":0,"time":0}}})",
        R"({"text":{}})",
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_THROW(read(text), JsonError);
    }
    // Unknown names are tolerated, both beside the case and inside its payload; it is a second
    // known case, as in the table above, that makes an event ambiguous.
    EXPECT_EQ(read(R"({"releaseAll":{"x":1},"note":"ignored"})"), InputEvent(InputEvent::ReleaseAll{}));
}

}  // namespace
}  // namespace duvo
