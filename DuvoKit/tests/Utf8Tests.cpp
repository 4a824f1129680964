#include "DuvoKit/Core/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace duvo {
namespace {

// Each step as its code point, or "!" and the byte's value for a byte that starts nothing.
std::vector<std::string> stepsOf(std::string_view text) {
    std::vector<std::string> steps;
    std::string joined;
    Utf8::forEach(text, [&](const Utf8::Step& step) {
        joined.append(step.bytes);
        if (step.codePoint == Utf8::Step::invalid) {
            steps.push_back("!" + std::to_string(static_cast<unsigned char>(step.bytes[0])));
        } else {
            steps.push_back("U+" + std::to_string(step.codePoint) + "/" + std::to_string(step.bytes.size()));
        }
    });
    EXPECT_EQ(joined, text);  // the steps cover the text, byte for byte
    return steps;
}

TEST(Utf8, StepsThroughCodePointsAndLoneBadBytes) {
    struct Case {
        std::string text;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"", {}},
        {"a\x7f", {"U+97/1", "U+127/1"}},
        {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x91\x8b", {"U+233/2", "U+8232/3", "U+128075/4"}},
        {"\xf4\x8f\xbf\xbf", {"U+1114111/4"}},
        // Past U+10FFFF, overlong, a surrogate, a stray continuation, a cut sequence.
        {"\xf4\x90\x80\x80", {"!244", "!144", "!128", "!128"}},
        {"\xc0\xaf", {"!192", "!175"}},
        {"\xed\xa0\x80", {"!237", "!160", "!128"}},
        {"\x80" "a", {"!128", "U+97/1"}},
        {"\xe2\x82" "a", {"!226", "!130", "U+97/1"}},
        // A good sequence right after a cut one is still read.
        {"\xe2\xc3\xa9", {"!226", "U+233/2"}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(testing::PrintToString(example.text));
        EXPECT_EQ(stepsOf(example.text), example.steps);
    }
}

TEST(Utf8, PrefixEndsOnACodePointsEdge) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string prefix;
    };
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"a\xc3\xa9", 2, "a"},
        {"a\xf0\x9f\x91\x8b", 4, "a"},
        {"a\xf0\x9f\x91\x8b", 5, "a\xf0\x9f\x91\x8b"},
        {"\xe2\x80\xa8", 0, ""},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(testing::PrintToString(example.text));
        EXPECT_EQ(Utf8::prefix(example.text, example.limit), example.prefix);
    }
}

}  // namespace
}  // namespace duvo
