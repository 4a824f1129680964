// The headless display's checks with the display list, the display and the clock held by the test.
#include "App/Stage/HostHeadless.h"
#include "HostFixture.h"

namespace duvo::test {
namespace {

// A display that is ready at once and only notes its removal. Its id, 77, and its frame's size
// come back in the log line the tests expect.
class FakeHeadlessDisplay : public HostHeadless::Display {
public:
    std::uint32_t id() const override { return 77; }
    double scale() const override { return 1; }
    // The callback runs before this returns and the waiting time is ignored, so the frame is known
    // without moving the clock.
    void frameWhenActive(double, std::function<void(std::optional<Rect>)> done) override {
        done(Rect{{1920, 0}, {1920, 1200}});
    }
    void remove() override { removed = true; }
    bool removed = false;
};

// One lit main monitor, which the tests use as it is or alter field by field.
OnlineDisplay monitor() {
    OnlineDisplay display;
    display.id = 63;
    display.vendor = 0x10AC;
    display.model = 0xA0C4;
    display.serial = 12345;
    display.bounds = {0, 0, 1920, 1080};
    display.scale = 1;
    display.millimetresWide = 508;
    display.millimetresHigh = 286;
    display.main = true;
    display.active = true;
    display.monitor = true;
    return display;
}

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // The preference is stored outside the test object, so it is cleared before and after each
        // test. Otherwise a value of false left by one test would keep the next from getting its
        // display.
        QSettings().remove("DuvoHeadless");
        HostHeadless::Options options;
        options.clock = clock.clock();
        // The host asks for the list when it checks, so counting the calls counts the checks. The
        // list is read afresh each time, which lets a test change it between two checks.
        options.online = [this] {
            ++checks;
            return displays;
        };
        // The test keeps its own share of the newest display, so it can still read the removed
        // flag after the host has let go of it.
        options.makeDisplay = [this](Size points) -> std::shared_ptr<HostHeadless::Display> {
            made.push_back(points);
            last = std::make_shared<FakeHeadlessDisplay>();
            return last;
        };
        options.log = [this](const std::string& line) { lines.push_back(line); };
        headless = HostHeadless::make(options);
    }
    void TearDown() override { QSettings().remove("DuvoHeadless"); }

    ManualClock clock;
    std::vector<OnlineDisplay> displays;
    std::vector<Size> made;
    std::shared_ptr<FakeHeadlessDisplay> last;
    std::vector<std::string> lines;
    int checks = 0;
    std::shared_ptr<HostHeadless> headless;
};

TEST_F(HeadlessTest, ABurstOfChangesGivesOneCheckASecondAfterTheLast) {
    headless->changed();
    clock.advance(0.5);
    headless->changed();
    // The second change, at 0.5, starts the second anew. At 1.49 nothing has run yet, and at 1.51
    // the check due at 1.5 has.
    clock.advance(0.99);
    EXPECT_EQ(checks, 0);
    clock.advance(0.02);
    EXPECT_EQ(checks, 1);
    clock.advance(5);
    EXPECT_EQ(checks, 2);  // the one after the display was made, for its closing line
}

TEST_F(HeadlessTest, TheDisplayLivesExactlyWhileNoMonitorIsLit) {
    headless->changed();
    clock.advance(2);
    ASSERT_EQ(made, (std::vector<Size>{Size{1920, 1200}}));
    // An empty list is what was last logged at the start, so it is not written.
    EXPECT_EQ(lines, (std::vector<std::string>{"no monitor: Duvo’s display 77 made, 1920×1200 pt at 1.0x, not main"}));

    // A monitor appears while Duvo's display exists, so the next check has to remove it. The
    // earlier lines are cleared to compare only what this check logs.
    displays = {monitor()};
    lines.clear();
    headless->changed();
    clock.advance(1.5);
    EXPECT_TRUE(last->removed);
    EXPECT_FALSE(headless->hasDisplay());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "displays: 63 vendor 0x10ac model 0xa0c4 serial 12345 1920×1080 pt @1x 508×286 mm main",
                         "a monitor is connected: Duvo’s display removed"}));

    // The same displays again: nothing to say.
    headless->changed();
    clock.advance(1.5);
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(HeadlessTest, OwnDisplaysNeverCountAsMonitorsAndThePreferenceCanForbidTheDisplay) {
    // Online and active, but marked as a stage and not as a monitor. It is listed in the log, yet
    // the host still counts no monitor as lit.
    OnlineDisplay stage = monitor();
    stage.id = 90;
    stage.monitor = false;
    stage.main = false;
    stage.stage = true;
    stage.vendor = 0x4455;
    stage.model = 0x5354;
    displays = {stage};
    QSettings().setValue("DuvoHeadless", false);
    headless->changed();
    clock.advance(2);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(lines, std::vector<std::string>{
                         "displays: 90 vendor 0x4455 model 0x5354 serial 12345 1920×1080 pt @1x 508×286 mm Duvo stage"});

    // The same host object picks up the new value at its next check. The displays have not
    // changed, so the preference alone brings the display into being.
    QSettings().setValue("DuvoHeadless", true);
    headless->changed();
    clock.advance(2);
    EXPECT_EQ(made.size(), 1u);
}

TEST(HeadlessDescribe, TagsFollowInTheirOrderAndEdidGivesTheIdentity) {
    OnlineDisplay display = monitor();
    display.builtIn = true;
    display.active = false;
    display.mirrored = true;
    // A scale of 0 is printed as it stands, "@0x".
    display.scale = 0;
    EXPECT_EQ(HostHeadless::describe(display),
              "63 vendor 0x10ac model 0xa0c4 serial 12345 1920×1080 pt @0x 508×286 mm main, built-in, inactive, mirrored");

    // These bytes carry the same identity as monitor(), as the three checks below show.
    std::vector<std::uint8_t> edid{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                   0x10, 0xAC, 0xC4, 0xA0, 0x39, 0x30, 0x00, 0x00};
    auto identity = DisplayConfiguration::identityFromEdid(edid);
    EXPECT_EQ(identity.vendor, 0x10ACu);
    EXPECT_EQ(identity.model, 0xA0C4u);
    EXPECT_EQ(identity.serial, 12345u);
    // With its first byte changed the block is no longer accepted, and the vendor comes back as 0
    // instead of being read from the bytes that are still there.
    edid[0] = 1;
    EXPECT_EQ(DisplayConfiguration::identityFromEdid(edid).vendor, 0u);
}

}  // namespace
}  // namespace duvo::test
