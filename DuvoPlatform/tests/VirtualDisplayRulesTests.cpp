// The pure rules under the stage monitors: their names and where they are placed.
#include "DuvoPlatform/VirtualDisplay/detail/MonitorName.h"
#include "DuvoPlatform/VirtualDisplay/detail/MonitorPlacement.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

// Checks two sets of pure rules by feeding them plain values, with no display server involved. A
// monitor's identity is written out as text and parsed back, and names of another shape must be
// refused. Placement takes the wanted size, the occupied rectangles, the present screen size and
// the largest size allowed, and yields a rectangle or nothing; shrinking works out the screen size
// once monitors are gone. The tests share only one constant rectangle, so their order does not
// matter.
TEST(MonitorName, TextReadsBack) {
    MonitorName name{0x4455, 0x5354, 0xABCD0123, 0x0000BEEF, "Duvo Stage Mail"};
    EXPECT_EQ(name.text(), "DUVO-4455-5354-ABCD0123-0000BEEF Duvo Stage Mail");
    auto parsed = MonitorName::parse(name.text());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->vendor, 0x4455u);
    EXPECT_EQ(parsed->model, 0x5354u);
    EXPECT_EQ(parsed->serial, 0xABCD0123u);
    EXPECT_EQ(parsed->ownerToken, 0xBEEFu);
    EXPECT_EQ(parsed->label, "Duvo Stage Mail");
}

// Serial and token are padded to eight hex digits, so 1 becomes 00000001. The separating space
// belongs to the label and goes with it.
TEST(MonitorName, WithoutLabelHasNoTrailingSpace) {
    MonitorName name{0x4455, 0x4844, 1, 2, ""};
    EXPECT_EQ(name.text(), "DUVO-4455-4844-00000001-00000002");
    EXPECT_TRUE(MonitorName::parse(name.text()));
}

// Each text breaks the format in its own way: too few or too many fields, a field that is not hex,
// nine digits where 32 bits hold eight, a lower-case prefix, or an empty field.
TEST(MonitorName, OtherMonitorsAreNotOurs) {
    for (const char* text : {"screen", "DP-1", "HDMI-A-0", "", "DUVO", "DUVO-4455-5354-1", "DUVO-4455-5354-1-2-3",
                             "DUVO-4455-5354-XYZ-2", "DUVO-4455-5354-123456789-2", "duvo-4455-5354-1-2",
                             "DUVO-4455--1-2 label"}) {
        EXPECT_FALSE(MonitorName::parse(text)) << text;
    }
}

TEST(MonitorName, LabelLosesControlCharactersAndIsCutOnACharacter) {
    MonitorName name{0x4455, 0x5354, 1, 2, "a\nb\tc\x7f"};
    EXPECT_EQ(MonitorName::parse(name.text())->label, "abc");

    // One byte is left below the limit and é takes two, so the whole character must go; half of it
    // would be invalid UTF-8.
    std::string longLabel(MonitorName::labelLimit - 1, 'x');
    longLabel += "\xC3\xA9\xC3\xA9";  // "éé": the first one straddles the limit
    name.label = longLabel;
    EXPECT_EQ(MonitorName::parse(name.text())->label, std::string(MonitorName::labelLimit - 1, 'x'));
}

const PixelRect realMonitor{0, 0, 1920, 1080};

TEST(MonitorPlacement, FirstMonitorGoesBesideTheRealOne) {
    auto rect = MonitorPlacement::place({1600, 1000}, {realMonitor}, {1920, 1080}, {8192, 4096});
    EXPECT_EQ(rect, (PixelRect{1920, 0, 1600, 1000}));
}

// At x = 5120 the screen widens to 6720 and keeps its height of 1080.
TEST(MonitorPlacement, NeverCoversAnotherMonitorAndPrefersLeastGrowth) {
    std::vector<PixelRect> occupied{realMonitor, {1920, 0, 1600, 1000}, {3520, 0, 1600, 1000}};
    auto rect = MonitorPlacement::place({1600, 1000}, occupied, {5120, 1080}, {8192, 4096});
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, (PixelRect{5120, 0, 1600, 1000}));

    // No room to the right any more: it goes below, where the screen grows least (under the
    // first stage monitor, not under the real one, which is taller).
    occupied.push_back(*rect);
    // Another 1600 to the right would need 8320, above the 7000 allowed. Below the first stage
    // monitor the screen ends at 1000 + 1000 = 2000; below the real one it would end at 2080.
    rect = MonitorPlacement::place({1600, 1000}, occupied, {6720, 1080}, {7000, 4096});
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, (PixelRect{1920, 1000, 1600, 1000}));
    for (const auto& other : occupied) EXPECT_FALSE(rect->intersects(other));
}

// The gap from 1920 to 3520 is exactly 1600 wide, so the screen need not grow.
TEST(MonitorPlacement, UsesAGapLeftByARemovedMonitor) {
    std::vector<PixelRect> occupied{realMonitor, {3520, 0, 1600, 1000}};
    auto rect = MonitorPlacement::place({1600, 1000}, occupied, {5120, 1080}, {8192, 4096});
    EXPECT_EQ(rect, (PixelRect{1920, 0, 1600, 1000}));
}

// In turn: a screen already full at its largest size, a width above the limit, and a width of
// zero.
TEST(MonitorPlacement, NothingWhenNoPlaceFits) {
    EXPECT_FALSE(MonitorPlacement::place({1600, 1000}, {realMonitor}, {1920, 1080}, {1920, 1080}));
    EXPECT_FALSE(MonitorPlacement::place({9000, 1000}, {realMonitor}, {1920, 1080}, {8192, 4096}));
    EXPECT_FALSE(MonitorPlacement::place({0, 1000}, {realMonitor}, {1920, 1080}, {8192, 4096}));
}

TEST(MonitorPlacement, ResizedMonitorStaysUnlessItWouldCoverANeighbour) {
    std::vector<PixelRect> others{realMonitor, {3520, 0, 1600, 1000}};
    PixelRect current{1920, 0, 1600, 1000};
    // Taller only: stays.
    EXPECT_EQ(MonitorPlacement::place({1600, 1200}, others, {5120, 1080}, {8192, 4096}, current),
              (PixelRect{1920, 0, 1600, 1200}));
    // Wider would cover the neighbour: moves clear of everything.
    auto moved = MonitorPlacement::place({2002, 1200}, others, {5120, 1080}, {8192, 4096}, current);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->x, 1920);
    for (const auto& other : others) EXPECT_FALSE(moved->intersects(other));
}

TEST(MonitorPlacement, ShrinksBackNoFurtherThanTheBaseOrWhatRemains) {
    EXPECT_EQ(MonitorPlacement::shrunk({5120, 1080}, {1920, 1080}, {realMonitor}), (PixelSize{1920, 1080}));
    EXPECT_EQ(MonitorPlacement::shrunk({5120, 2080}, {1920, 1080}, {realMonitor, {1920, 0, 1600, 1000}}),
              (PixelSize{3520, 1080}));
    // What remains reaches 4000, but the result stays at the present 3000: shrinking never
    // enlarges the screen.
    EXPECT_EQ(MonitorPlacement::shrunk({3000, 1080}, {1920, 1080}, {realMonitor, {0, 0, 4000, 500}}),
              (PixelSize{3000, 1080}));
}

// Right and bottom edges are exclusive: a width of 10 from 0 covers 0 to 9, so only the last pair
// shares a pixel, (9, 9).
TEST(PixelRect, EdgeSharingIsNotIntersecting) {
    EXPECT_FALSE((PixelRect{0, 0, 10, 10}).intersects({10, 0, 10, 10}));
    EXPECT_FALSE((PixelRect{0, 0, 10, 10}).intersects({0, 10, 10, 10}));
    EXPECT_TRUE((PixelRect{0, 0, 10, 10}).intersects({9, 9, 10, 10}));
}

}  // namespace
}  // namespace duvo
