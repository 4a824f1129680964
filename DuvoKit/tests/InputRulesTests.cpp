/*
 * Pins the rules that decide which input is let through, how it is routed and timed, and what is
 * remembered as held, along with the pacing of window resize requests. Stateful objects are driven
 * through a sequence of calls, so an expected result often depends on the calls before it, and
 * reordering rows changes their meaning. Pure mappings use tables of independent rows. Times are
 * passed in as plain seconds, so no test waits or reads a real clock.
 */
#include "DuvoKit/Input/Delivery.h"
#include "DuvoKit/Input/InputAllowance.h"
#include "DuvoKit/Input/DuvoTag.h"
#include "DuvoKit/Input/EventClock.h"
#include "DuvoKit/Input/HeldInput.h"
#include "DuvoKit/Input/KeyLedger.h"
#include "DuvoKit/Input/PointerMap.h"
#include "DuvoKit/Input/PointerOwner.h"
#include "DuvoKit/Windows/ResizePacer.h"
#include "DuvoKit/Input/ScrollPhase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace duvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Step = KeyLedger::Step;

TEST(InputAllowance, BoundsEventsPerMessageAndWorkPerSecond) {
    const auto keys = [](std::size_t count) {
        return std::vector<InputEvent>(count, InputEvent(InputEvent::Key{12, true}));
    };
    const auto text = [](std::size_t bytes) { return InputEvent(InputEvent::Text{std::string(bytes, 'a')}); };
    // The three text costs fit one unit plus one for every 20 bytes begun: 0 bytes cost 1, 20 cost
    // 2 and 21 cost 3. An empty text still costs a unit, so a stream of them is bounded too.
    EXPECT_EQ(InputAllowance::cost(text(0)), 1);
    EXPECT_EQ(InputAllowance::cost(text(20)), 2);
    EXPECT_EQ(InputAllowance::cost(text(21)), 3);
    EXPECT_EQ(InputAllowance::cost(InputEvent(InputEvent::ReleaseAll{})), 1);

    struct Step {
        const char* name;
        double at;
        std::vector<InputEvent> events;
        std::size_t passing;
    };
    // One allowance sees all the rows in order. In the row of texts, 20,000 bytes cost 1,001 units
    // and do not fit in the 598 left; the 19-byte text behind it costs 2 and would fit, yet
    // nothing passes. What passes is thus a leading run of the message, and no later event
    // overtakes a refused one.
    const std::vector<Step> steps = {
        {"a person's key", 10.0, keys(2), 2},
        {"20,000 keys in one message", 10.1, keys(20'000), InputAllowance::perMessage},
        {"the rest of the second", 10.2, keys(900), InputAllowance::perMessage},
        {"more in the same second", 10.3, keys(20'000), InputAllowance::perMessage},
        {"still the same second", 10.9, keys(20'000), InputAllowance::perMessage},
        // 2 + 4 × 100 so far; 598 left.
        {"texts cost by their length", 10.95, {text(20'000), text(19)}, 0},
        {"a new second", 11.0, {text(19)}, 1},
        {"the clock going back starts again", 5.0, keys(3), 3},
    };
    InputAllowance allowance;
    for (const auto& step : steps) {
        EXPECT_EQ(allowance.admit(step.events, step.at), step.passing) << step.name;
    }
    // A second holds at most perSecond units however the messages come.
    InputAllowance flood;
    std::size_t passed = 0;
    // The 1,000 messages span 0.8991 s, inside a single second, and offer 100,000 keys. Each
    // message is within the per-message limit, so it is the limit per second that stops them.
    for (int i = 0; i < 1000; ++i) passed += flood.admit(keys(100), 100.0 + i * 0.0009);
    EXPECT_EQ(passed, std::size_t(InputAllowance::perSecond));
}

TEST(DuvoTag, SpellsTheProductName) {
    EXPECT_EQ(DuvoTag::field, 42u);
    // The first letter sits in the highest byte, which gives 0x4455564F.
    EXPECT_EQ(DuvoTag::value, ('D' << 24) | ('U' << 16) | ('V' << 8) | 'O');
}

TEST(KeyLedger, PressRepeatReleaseAndStrayRelease) {
    KeyLedger ledger;
    EXPECT_EQ(ledger.apply(0, true), Step::post);
    // A second press without a release between is reported as a repeat, so the ledger still holds
    // the key once and a single release clears it.
    EXPECT_EQ(ledger.apply(0, true), Step::autorepeat);
    EXPECT_EQ(ledger.apply(0, false), Step::post);
    // A release with no matching press must change nothing and must not be posted.
    EXPECT_EQ(ledger.apply(0, false), Step::ignore);
    EXPECT_THAT(ledger.held(), IsEmpty());
}

TEST(KeyLedger, FlagsFollowTheHeldModifiers) {
    struct Case {
        std::vector<std::uint16_t> held;
        std::uint64_t flags;
    };
    const Case cases[] = {
        {{}, 0},
        {{55, 8}, 0x100000},      // Command and an ordinary key
        {{56, 60}, 0x20000},      // both Shifts share one flag
        {{57}, 0},                // Caps Lock is not a modifier here
        {{54, 58, 62, 63}, 0x100000 | 0x80000 | 0x40000 | 0x800000},
    };
    for (const auto& c : cases) {
        KeyLedger ledger;
        // The flags are derived from the set of held keys, each modifier adding its bit by OR. The
        // last row gives 0x9C0000, and two keys sharing a bit do not add it twice.
        for (auto code : c.held) ledger.apply(code, true);
        EXPECT_EQ(ledger.flags(), c.flags) << ::testing::PrintToString(c.held);
    }
}

TEST(KeyLedger, ModifierKeyDownCarriesItsFlagAndKeyUpDoesNot) {
    KeyLedger ledger;
    ledger.apply(59, true);
    // Flags are read after apply, so the press of a modifier already includes its own bit and its
    // release no longer does.
    EXPECT_EQ(ledger.flags(), 0x40000u);
    ledger.apply(59, false);
    EXPECT_EQ(ledger.flags(), 0u);
}

TEST(KeyLedger, ModifierTableHasNineRows) {
    EXPECT_EQ(KeyLedger::modifiers().size(), 9u);
    EXPECT_TRUE(KeyLedger::isModifier(63));
    EXPECT_FALSE(KeyLedger::isModifier(57));
}

TEST(KeyLedger, ReleaseAllLetsOrdinaryKeysGoBeforeModifiers) {
    KeyLedger ledger;
    for (std::uint16_t code : {63, 8, 55, 0, 56}) ledger.apply(code, true);
    // Neither group keeps the order of pressing: ordinary keys come first in ascending code, then
    // modifiers in ascending code. Letting a modifier go first would leave ordinary keys down
    // without it for a moment.
    EXPECT_THAT(ledger.releaseAll(), ElementsAre(0, 8, 55, 56, 63));
    EXPECT_THAT(ledger.held(), IsEmpty());
    // Releasing empties the ledger, so a second call cannot produce the same key releases again.
    EXPECT_THAT(ledger.releaseAll(), IsEmpty());
}

TEST(PointerMap, ScalesAndKeepsInsideTheFrame) {
    struct Case {
        Point point;
        Size view;
        Rect frame;
        Point expected;
    };
    const Rect frame{{10, 20}, {200, 100}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A point is scaled by frame size over view size and then moved by the frame's origin: 50 ×
    // 200/100 + 10 = 110 and 25 × 100/50 + 20 = 70. The upper bound is one point inside the far
    // edge, 10 + 200 - 1 = 209 and 20 + 100 - 1 = 119. With a width of 1 both bounds meet at 10. A
    // coordinate that is not a number falls back to the origin.
    const Case cases[] = {
        {{50, 25}, {100, 50}, frame, {110, 70}},
        {{-5, -5}, {100, 50}, frame, {10, 20}},
        {{500, 500}, {100, 50}, frame, {209, 119}},
        {{50, 25}, {0, 0}, frame, {60, 45}},               // no view size: scale 1
        {{50, 25}, {100, 50}, {{10, 20}, {1, 100}}, {10, 70}},  // one point wide: pinned left
        {{nan, nan}, {100, 50}, frame, {10, 20}},
    };
    for (const auto& c : cases) {
        const Point p = PointerMap::host(c.point, c.view, c.frame);
        EXPECT_EQ(p, c.expected) << c.point.x << "," << c.point.y << " → " << p.x << "," << p.y;
    }
}

TEST(Delivery, RoutesByTheTopmostWindow) {
    struct Case {
        std::optional<std::int32_t> top;
        std::optional<std::uint32_t> topWindow;
        std::optional<std::string> topBundle;
        std::optional<std::uint32_t> targetWindow;
        Delivery expected;
        const char* what;
    };
    const std::int32_t target = 300;
    const std::string panel(Delivery::panelService);
    // When the topmost owner is the target, window delivery needs both window numbers known and
    // equal; any doubt falls back to hid. When the owner is someone else or unknown, process is
    // used, except that an exact match with the panel's bundle is refused. A prefix match would
    // also refuse the lookalike row.
    const Case cases[] = {
        {300, 7, "org.example.Editor", 7, Delivery::window, "the shared window itself"},
        {300, 9, "org.example.Editor", 7, Delivery::hid, "a sheet of the same application"},
        {300, std::nullopt, std::nullopt, 7, Delivery::hid, "window number unknown"},
        {300, 7, std::nullopt, std::nullopt, Delivery::hid, "shared window number unknown"},
        {412, 3, panel, 7, Delivery::refuse, "open and save panel"},
        {412, 3, panel + ".x", 7, Delivery::process, "a lookalike bundle"},
        {412, 3, "org.example.Other", 7, Delivery::process, "another application"},
        {412, 3, std::nullopt, 7, Delivery::process, "another application, no bundle"},
        {std::nullopt, std::nullopt, std::nullopt, 7, Delivery::process, "no owner known"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Delivery::route(c.top, c.topWindow, c.topBundle, target, c.targetWindow), c.expected) << c.what;
    }
}

TEST(ScrollPhase, MapsPhaseBitsInOrder) {
    struct Case {
        std::uint64_t bits;
        std::uint8_t scroll;
        std::uint8_t momentum;
    };
    // When several bits are set the lowest one decides: 1 | 4 reads as 1, and 8 | 32 as 8. Bits 2
    // and 4 give the same pair. Bit 32 alone has a scroll phase but no momentum.
    const Case cases[] = {
        {0, 0, 0},   {1 | 4, 1, 1}, {2, 2, 2},  {4, 2, 2},   {8, 4, 3},
        {16, 8, 3},  {32, 128, 0},  {8 | 32, 4, 3}, {16 | 32, 8, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScrollPhase::scroll(c.bits), c.scroll) << c.bits;
        EXPECT_EQ(ScrollPhase::momentum(c.bits), c.momentum) << c.bits;
    }
}

TEST(EventClock, KeepsTheViewerSpacingWithinABurst) {
    EventClock clock;
    // A viewer time of 0 yields the host's own time and must not set a base, or the first real
    // event would be placed against a meaningless offset.
    EXPECT_EQ(clock.stamp(0, 5), 5);
    EXPECT_FALSE(clock.base());

    struct Row {
        double viewer, now, result, base;
    };
    // The base is the smallest now minus viewer seen in the burst, and the result is viewer plus
    // base. Row two offers 400.375, keeps 400.25 and gives 100.125 + 400.25 = 500.375, so the
    // viewer's spacing of 0.125 s survives a host delay of 0.25 s. In the last row the old base of
    // 400.125 would give 501.125; starting afresh gives 501.25.
    const Row rows[] = {
        {100.0, 500.25, 500.25, 400.25},
        {100.125, 500.5, 500.375, 400.25},  // a longer delay keeps the base
        {100.5, 500.625, 500.625, 400.125}, // a shorter one lowers it
        {101.0, 501.25, 501.25, 400.25},    // 0.625 s later: a new burst
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(clock.stamp(r.viewer, r.now), r.result) << r.viewer;
        ASSERT_TRUE(clock.base());
        EXPECT_DOUBLE_EQ(*clock.base(), r.base) << r.viewer;
    }
}

TEST(EventClock, NeverStampsLaterThanNow) {
    EventClock clock;
    clock.stamp(100, 500);
    // The viewer's clock ran ahead (its next event claims a later time than the host allows).
    EXPECT_DOUBLE_EQ(clock.stamp(100.4, 500.1), 500.1);
    EXPECT_EQ(clock.stamp(std::numeric_limits<double>::quiet_NaN(), 7), 7);
}

TEST(PointerOwner, LocalMoveTakesThePointerForThreeSeconds) {
    PointerOwner owner;
    // Before anything has been posted there is no position to compare with, and the pointer counts
    // as Duvo's.
    EXPECT_TRUE(owner.isDuvos({0, 0}, 100));
    owner.posted({10, 10});
    EXPECT_TRUE(owner.isDuvos({10.3, 10}, 101));  // drift under half a point
    owner.posted({10, 10});
    EXPECT_FALSE(owner.isDuvos({11, 10}, 102));   // a person moved it
    EXPECT_FALSE(owner.isDuvos({11, 10}, 105));   // exactly 3 s: still theirs
    // The pointer has not moved since 102, so seeing it again at 105 did not restart the three
    // seconds. It becomes Duvo's again although it is still a whole point from the last posted
    // position.
    EXPECT_TRUE(owner.isDuvos({11, 10}, 105.01));
}

TEST(ResizePacer, RoundsAndPacesRequests) {
    ResizePacer pacer;
    EXPECT_EQ(pacer.send({100.4, 99.5}, 1.0, false), (Size{100, 100}));
    // The number counts requests actually sent; the refused ones below leave it at 1. Answers are
    // later matched by it.
    EXPECT_EQ(pacer.number(), 1);
    EXPECT_EQ(pacer.send({100, 100}, 2.0, false), std::nullopt);
    EXPECT_EQ(pacer.send({100, 100}, 2.0, true), std::nullopt);  // final but unchanged
    // Only 0.01 s after the last request, so it is held back. The same size marked final goes out
    // at once, because no later request would carry it, and 0.05 s after that an ordinary request
    // passes again.
    EXPECT_EQ(pacer.send({120, 100}, 1.01, false), std::nullopt);
    EXPECT_EQ(pacer.send({120, 100}, 1.01, true), (Size{120, 100}));
    EXPECT_EQ(pacer.number(), 2);
    EXPECT_EQ(pacer.send({130, 100}, 1.06, false), (Size{130, 100}));
    EXPECT_EQ(pacer.send({-0.5, 0.5}, 9, false), (Size{-1, 1}));  // halves away from zero
}

TEST(ResizePacer, LearnsTheApplicationsMinimumFromLatestAnswers) {
    ResizePacer pacer;
    // With nothing sent there is no request the answer could belong to, even though both numbers
    // are 0.
    EXPECT_EQ(pacer.learn({300, 200}, 0), std::nullopt);
    pacer.send({400, 400}, 0, true);
    pacer.send({300, 300}, 1, true);
    pacer.send({250, 200}, 2, true);
    ASSERT_EQ(pacer.number(), 3);
    EXPECT_EQ(pacer.learn({300, 200}, 2), std::nullopt);  // an older request
    // The answer is 0.4 points wider than the 250 requested, which is taken as rounding and not as
    // a refusal to shrink.
    EXPECT_EQ(pacer.learn({250.4, 200}, 3), std::nullopt);
    // Asked for 250 × 200 and answered 300 × 200, the width stopped short, so 300 is learned. The
    // height was granted in full and stays 0, meaning no minimum known. The next request goes
    // below both and fills in the height.
    EXPECT_EQ(pacer.learn({300, 200}, 3), (Size{300, 0}));
    pacer.send({250, 150}, 3, true);
    EXPECT_EQ(pacer.learn({300, 180}, 4), (Size{300, 180}));
    EXPECT_EQ(pacer.minimum(), (ResizePacer::Minimum{300, 180}));
}

TEST(ResizePacer, SnapsOnlyToTheAnswerOfTheLatestRequest) {
    ResizePacer pacer;
    pacer.send({400, 300}, 0, true);
    pacer.send({500, 300}, 1, true);
    EXPECT_EQ(pacer.snap({600, 300}, 1, {500, 300}), std::nullopt);
    // The answer counts when it carries the latest request number and differs enough from the size
    // in the last argument. Half a point, as in the next check, is too little, while one point is
    // enough.
    EXPECT_EQ(pacer.snap({600, 300}, 2, {500, 300}), (Size{600, 300}));
    EXPECT_EQ(pacer.snap({500.5, 300}, 2, {500, 300}), std::nullopt);
    EXPECT_EQ(pacer.snap({500, 299}, 2, {500, 300}), (Size{500, 299}));
}

}  // namespace
}  // namespace duvo

namespace duvo {
namespace {

TEST(HeldInput, ReadsBackWhatItWrites) {
    HeldInput held;
    held.keys = {50, 255};
    held.buttons = {1, 9};
    held.bindings = {{200, 0x10020ac}, {8, 0xe9}};
    // Records come out grouped by kind and in ascending order, although binding 200 was given
    // before 8. Codes are decimal and the bound values hexadecimal with a 0x prefix, which is the
    // form parse expects.
    EXPECT_EQ(held.text(), "key 50\nkey 255\nbutton 1\nbutton 9\nbind 8 0xe9\nbind 200 0x10020ac\n");
    EXPECT_EQ(HeldInput::parse(held.text()), held);
    EXPECT_TRUE(HeldInput::parse("").empty());
}

TEST(HeldInput, LeavesOutLinesItCannotRead) {
    const struct {
        const char* text;
        HeldInput read;
    } cases[] = {
        {"key 50\nkey 5\nkey 256\nkey -1\nkey x\nkey 50 51\n", {.keys = {50}}},
        {"button 0\nbutton 3\nbutton 300\n", {.buttons = {3}}},
        {"bind 200 0x41\nbind 201 65\nbind 202 0x0\nbind 203 0x41 extra\nbind 204\n", {.bindings = {{200, 0x41}}}},
        // A record torn mid-line keeps what comes before the tear.
        {"key 50\nbutton 1\nbind 20", {.keys = {50}, .buttons = {1}}},
        {"kez 50\n\n  key   62  \n", {.keys = {62}}},
    };
    for (const auto& c : cases) EXPECT_EQ(HeldInput::parse(c.text), c.read) << c.text;
}

TEST(HeldInput, LivesBesideTheRunMarker) {
    const char* before = std::getenv("HOME");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    setenv("HOME", "/home/someone", 1);
    // These checks are EXPECT and not ASSERT, so a failure still reaches the lines that restore
    // HOME for the tests that follow in the same process.
    EXPECT_EQ(HeldInput::url(), std::filesystem::path("/home/someone/Library/Application Support/Duvo/held-input"));
    setenv("HOME", "relative", 1);
    // A relative home would make the location depend on the working directory, so no path is given
    // at all.
    EXPECT_EQ(HeldInput::url(), std::nullopt);
    if (before) setenv("HOME", saved.c_str(), 1);
    else unsetenv("HOME");
}

}  // namespace
}  // namespace duvo
