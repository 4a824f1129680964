/*
 * Runs the input, resize and scroll checks piece by piece on a hand-moved clock, so waits of whole
 * seconds end at once. The input tests feed InputCheck made-up frames through its counter source,
 * or catch what it sends through a live window, and then read its result rows. The resize tests
 * put a model of window and host behind ResizeCheck's target callbacks and read back the results
 * file and the log. A check does its waiting in timers, so a test starts it, calls run() on the
 * clock to drain them, and looks at the outcome after that. The tests share the stored layout
 * setting, the logs folder and HOME, so those that change the layout or HOME put it back.
 */
#include "App/Viewer/SelfChecks/InputCheck.h"
#include "App/Viewer/SelfChecks/ResizeCheck.h"
#include "App/Viewer/SelfChecks/ScrollCheck.h"

#include "App/Viewer/ViewerInput.h"
#include "App/Viewer/ViewerWindow.h"
#include "SelfCheckTesting.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace duvo {
namespace {

using Kind = InputEvent::Mouse::Kind;

using test::CheckTime;
using test::logged;
using test::results;

// Stores the text as the layout setting, or removes the setting when there is none. QSettings
// outlives the test that wrote it, so tests finish with storeLayout(std::nullopt) to keep their
// layout from reaching later ones.
void storeLayout(const std::optional<std::string>& text) {
    QSettings settings;
    if (text) {
        settings.setValue(InputCheck::layoutKey, QString::fromStdString(*text));
    } else {
        settings.remove(InputCheck::layoutKey);
    }
    settings.sync();
}

// Holds all four items the check requires, plus appkitScroll. The third number of an item is its
// width, as the item test below shows.
const char* const fullLayout = R"({"items": {"text": [20, 50, 300, 30], "increment": [340, 50, 120, 30],
    "lastEvent": [20, 100, 400, 140], "scroll": [20, 300, 400, 190], "appkitScroll": [440, 100, 340, 390]}})";

TEST(InputCheck, EachLayoutErrorLeavesAResultsFileWithEmptyLists) {
    test::application();
    std::filesystem::create_directories(test::home() / "Library/Logs/Duvo");
    struct Case {
        std::optional<std::string> layout;
        const char* error;
    };
    // The cases go one gate further at a time: no setting, no JSON, no items, an item that is not
    // a list, a required item missing, and last a complete layout. That last one gets as far as
    // asking for counters, and the null source then gives its own error.
    const std::vector<Case> cases{
        {std::nullopt, "no DuvoInputLayout"},
        {"not json", "no DuvoInputLayout"},
        {"{}", "no DuvoInputLayout"},
        {R"({"items": {"text": "here"}})", "no DuvoInputLayout"},
        // Three numbers: skipped, so a required item is missing.
        {R"({"items": {"text": [1, 2, 3], "increment": [1, 2, 3, 4], "lastEvent": [1, 2, 3, 4], "scroll": [1, 2, 3, 4]}})",
         "the layout lacks an item"},
        {fullLayout, "no counters in the frames"},
    };
    for (const auto& [layout, error] : cases) {
        SCOPED_TRACE(error);
        storeLayout(layout);
        CheckTime time;
        test::ViewerLog log;
        // An empty target and null sources are enough here, because each case must end before the
        // check has anything to click or read.
        auto check = std::make_shared<InputCheck>(InputCheck::Target{}, nullptr, nullptr, time.clock());
        check->start();
        time.run();
        const auto file = results(InputCheck::resultsFile);
        ASSERT_TRUE(file.is_object());
        EXPECT_EQ(file["error"], error);
        EXPECT_EQ(file["checks"], nlohmann::json::array());
        EXPECT_EQ(file["passed"], 0);
        EXPECT_EQ(file["total"], 0);
        // The lists must be present and empty even on an error, so a reader of the file can take
        // their size without first testing for the key.
        for (const char* list : {"latencies", "shown", "toDrawn", "toDecoded"}) EXPECT_EQ(file[list], nlohmann::json::array());
        EXPECT_TRUE(logged(log, std::string("input check: ") + error)) << log.last();
    }
    storeLayout(std::nullopt);
}

// No InputCheck object is made: item() looks the setting up at each call, so the second
// storeLayout shows at once. Of [1, 2, 3, 4] the width is 3, the third number, and not the
// distance from 1 to 3.
TEST(InputCheck, ReadsALayoutItemAfreshAndSkipsListsOfOtherThanFourNumbers) {
    test::application();
    storeLayout(R"({"items": {"text": [1, 2, 3]}})");
    EXPECT_FALSE(InputCheck::item("text"));
    storeLayout(R"({"items": {"text": [1, 2, 3, 4]}})");
    const auto text = InputCheck::item("text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->width(), 3);
    storeLayout(std::nullopt);
}

// A step's counter moves from `from` to `to` in frames decoded 5 ms apart.
struct StepCase {
    unsigned from;
    // Empty when the action leaves no trace and the counter stays at `from`.
    std::optional<unsigned> to;
    bool pass;
    const char* detail;
};

TEST(InputCheck, AStepRowTellsTheChangeOrWhatStayed) {
    test::application();
    // The last case is the wrap of an 8-bit counter: 255 → 0 must pass, so a step has to look for
    // a different value and not for a larger one.
    const std::vector<StepCase> cases{{0, 1, true, "0 → 1"}, {3, std::nullopt, false, "still 3"},
                                      {255, 0, true, "255 → 0"}};
    for (const auto& [from, to, pass, detail] : cases) {
        SCOPED_TRACE(detail);
        CheckTime time;
        bool acted = false;
        double actedAt = 0;
        auto counters = [&, from = from, to = to]() -> std::optional<CheckFrame> {
            CheckFrame frame;
            // The new value appears more than 10 ms after the action, so frames decoded just after
            // it still carry the old one. The check has to keep looking instead of judging the
            // first fresh frame.
            frame.pointer.hovers = std::uint8_t(acted && to && time.now > actedAt + 0.01 ? *to : from);
            // A frame decoded every 5 ms.
            frame.at = std::floor(time.now * 200) / 200;
            return frame;
        };
        auto check = std::make_shared<InputCheck>(InputCheck::Target{}, counters, nullptr, time.clock());
        // This lambda is a coroutine, and its captures live in the lambda object, not in the task.
        // It must therefore stay a named variable that outlives time.run(); started as a
        // temporary, it would leave the resumed task with dangling references.
        auto run = [&]() -> CheckTask<> {
            co_await check->check("hover", [](const CheckFrame& f) { return unsigned(f.pointer.hovers); }, [&] {
                acted = true;
                actedAt = time.now;
            });
        };
        start(run());
        time.run();
        ASSERT_EQ(check->results.size(), 1u);
        EXPECT_EQ(check->results[0]["pass"], pass);
        EXPECT_EQ(check->results[0]["detail"], detail);
    }
}

// A text step passes only when the field showed the step's starting text and then its goal:
// a key that left no trace, or a field that already held the goal because an earlier key was
// lost, fails the row.
TEST(InputCheck, ATextStepNeedsItsStartingTextAndThenItsGoal) {
    test::application();
    struct Case {
        const char* name;
        // In the third case this already equals the goal. Comparing only the end state would pass
        // that row, which is why the starting text has to be seen first.
        std::string shownBefore;  // what the field holds when the step begins
        std::string shownAfter;   // what it holds after the key
        bool pass;
        // Just the beginning is compared, so the rest of the detail can change without breaking
        // the test.
        const char* detailStart;
    };
    const std::vector<Case> cases{
        {"the key acts", "Grüße 日本語!", "Grüße 日本語", true, "the text is"},
        {"the key is lost", "Grüße 日本語!", "Grüße 日本語!", false, "text hash"},
        {"an earlier key was lost", "Grüße 日本語", "Grüße 日本語", false, "before the key the text was not"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CheckTime time;
        bool acted = false;
        auto counters = [&]() -> std::optional<CheckFrame> {
            CheckFrame frame;
            // A frame carries a hash of the field's text and not the text itself, so the check can
            // tell whether two texts are equal but not what a wrong one says.
            frame.keys.textHash = FixtureKeyState::hash(acted ? test.shownAfter : test.shownBefore);
            // Rounds the time down to a 5 ms step: at 100.013, 20002.6 becomes 20002 and the frame
            // is stamped 100.01. Looks within the same 5 ms thus get the same frame time, as with
            // a real decoder.
            frame.at = std::floor(time.now * 200) / 200;
            return frame;
        };
        auto check = std::make_shared<InputCheck>(InputCheck::Target{}, counters, nullptr, time.clock());
        start(check->checkText("Delete", "Grüße 日本語!", "Grüße 日本語", [&] { acted = true; }));
        time.run();
        ASSERT_EQ(check->results.size(), 1u);
        EXPECT_EQ(check->results[0]["pass"], test.pass);
        EXPECT_TRUE(check->results[0]["detail"].get<std::string>().starts_with(test.detailStart))
            << check->results[0]["detail"];
    }
}

TEST(InputCheck, AFrameDecodedBeforeTheActionNeverPassesAStep) {
    test::application();
    CheckTime time;
    // Half a second later than the stamp of 100 that the frames below carry, so none of them can
    // count as fresh.
    time.now = 100.5;
    // Every frame is old: read before the step began.
    auto counters = [&]() -> std::optional<CheckFrame> {
        CheckFrame frame;
        // The value jumps to 9 at 101.5, when the 1 s wait for a baseline is over. A check that
        // compared values without looking at frame.at would take this for the step's effect and
        // pass.
        frame.pointer.hovers = time.now > 101.5 ? 9 : 1;
        frame.at = 100;
        return frame;
    };
    auto check = std::make_shared<InputCheck>(InputCheck::Target{}, counters, nullptr, time.clock());
    start(check->check("hover", [](const CheckFrame& f) { return unsigned(f.pointer.hovers); }, [] {}));
    time.run();
    ASSERT_EQ(check->results.size(), 1u);
    EXPECT_EQ(check->results[0]["pass"], false);
    // No baseline frame within 1 s: the no-frame value's 0.
    EXPECT_EQ(check->results[0]["detail"], "still 0");
}

TEST(InputCheck, PercentileIndexesOfTheSortedLatencies) {
    struct Case {
        std::size_t n;
        std::optional<std::size_t> p50;
        std::optional<std::size_t> p95;
    };
    // The indexes fit n times the fraction, rounded down: for 121 values 60.5 gives 60 and 114.95
    // gives 114, where rounding to nearest would give 115. With no values there is no index at
    // all.
    for (const auto& [n, p50, p95] : std::vector<Case>{{0, {}, {}}, {1, 0, 0}, {20, 10, 19}, {121, 60, 114}}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(CheckResults::index(n, 0.5), p50);
        EXPECT_EQ(CheckResults::index(n, 0.95), p95);
    }
    // An empty list yields -1, which cannot be mistaken for a measured latency, and no element is
    // read.
    const auto none = CheckResults::spread({});
    EXPECT_EQ(none.p50, -1);
    EXPECT_EQ(none.max, -1);
}

TEST(InputCheck, TheQ2DetailKeepsATenthSoAFailedMedianDoesNotReadAsSeventy) {
    // The values come unsorted on purpose. Sorted they are 68.2, 70.4, 90.6, so p50 is index 1 and
    // p95 is index 2, the same value as the maximum. Rounded whole, the median would read 70 ms
    // and seem to meet the 70 ms limit it misses.
    const auto spread = CheckResults::spread({70.4, 68.2, 90.6});
    EXPECT_EQ(InputCheck::q2Detail(spread, 3), "p50 70.4 ms, p95 91 ms, max 91 ms over 3 clicks");
    EXPECT_EQ(InputCheck::q2Detail(CheckResults::spread({}), 0), "p50 -1 ms, p95 -1 ms, max -1 ms over 0 clicks");
}

TEST(InputCheck, ClickScriptGrammar) {
    using Item = InputCheck::ScriptItem;
    using K = Item::Kind;
    // A step that cannot be read becomes this default item and keeps its place in the list, so the
    // steps after it are not shifted.
    const Item nothing{};
    struct Case {
        const char* script;
        std::vector<Item> items;
    };
    // Empty pieces between semicolons vanish, while malformed ones stay as `nothing`. In a click,
    // parts that are no number are dropped and two must remain: "100,x,200" still clicks at 100,
    // 200, but the space in "100, 200" spoils the second number and leaves one. 70000 is refused
    // because a key code has 16 bits. The fifth field of an item holds the seconds of a wait,
    // which may be written with an exponent.
    const std::vector<Case> cases{
        {"", {}},
        {";;100,200;;", {{K::click, 100, 200, 0, 0}}},
        {"100, 200", {nothing}},
        {"100,x,200", {{K::click, 100, 200, 0, 0}}},
        {"cmd:;cmd:70000;wait:abc", {nothing, nothing, nothing}},
        {"400,300;wait:2;cmd:0", {{K::click, 400, 300, 0, 0}, {K::wait, 0, 0, 0, 2}, {K::command, 0, 0, 0, 0}}},
        {"wait:1e-1;wait:0.5", {{K::wait, 0, 0, 0, 0.1}, {K::wait, 0, 0, 0, 0.5}}},
    };
    for (const auto& [script, items] : cases) EXPECT_EQ(InputCheck::script(script), items) << script;
}

// A live viewer window whose relayed events are kept.
struct LiveWindow {
    test::FakeClock viewerClock;
    // Filled by the sendInput callback, in the order the window relays the events.
    std::vector<InputEvent> sent;
    std::unique_ptr<ViewerWindow> window;

    LiveWindow() {
        WindowInfo info(7, "Fixture", FrameMeter::fixtureBundleID, "Duvo Fixture", 800, 600);
        window = std::make_unique<ViewerWindow>(info, "Studio", MacAccent::palette[3], FrameSink::make(info.width),
                                                [] {}, viewerClock.clock());
        // The callback captures `this`, so a LiveWindow must stay where it was built; a copied or
        // moved one would still fill the old object's list.
        window->sendInput = [this](const std::vector<InputEvent>& events) {
            sent.insert(sent.end(), events.begin(), events.end());
        };
        window->live();
    }
};

TEST(InputCheck, ClicksAndKeysReachTheWindowsInputAsTheHostWantsThem) {
    test::application();
    LiveWindow live;
    CheckTime time;
    InputCheck check(InputCheck::Target{&live.window->input(), nullptr}, nullptr, nullptr, time.clock());
    // A double click goes out as down, up, down, up, with the click count rising per pair: 1, 1,
    // 2, 2. A host that saw 2 from the first press would miss the single click that comes before a
    // double one.
    check.click({100, 200}, 2);
    std::vector<std::int64_t> counts;
    for (const auto& event : live.sent) counts.push_back(std::get<InputEvent::Mouse>(event.value).clicks);
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 1, 2, 2}));
    live.sent.clear();

    // Shows both ways a press can travel. Between the down and up of key 55, "a" goes out as key 0
    // down and up. "!" goes out as text alone with no key events, and the control character 0x7F
    // goes out as key 51 again.
    check.modifier(55, true);
    check.press(0, "a", 0x100000);
    check.modifier(55, false);
    check.press(18, "!", 0x20000);
    check.press(51, QString(QChar(0x7F)), 0);
    check.modifier(0, true);  // not a modifier: nothing
    const std::vector<InputEvent> expected{
        InputEvent(InputEvent::Key{55, true}),  InputEvent(InputEvent::Key{0, true}),
        InputEvent(InputEvent::Key{0, false}),  InputEvent(InputEvent::Key{55, false}),
        InputEvent(InputEvent::Text{"!"}),      InputEvent(InputEvent::Key{51, true}),
        InputEvent(InputEvent::Key{51, false}),
    };
    EXPECT_EQ(live.sent, expected);
    live.sent.clear();

    // Wheel lines and trackpad pixels differ in the `precise` flag. Neither amount is scaled on
    // the way, so the receiver has to turn lines into points itself.
    check.wheelLines({50, 60}, -2);
    check.wheelPixels({50, 60}, -4, 1, 0);
    ASSERT_EQ(live.sent.size(), 2u);
    const auto lines = std::get<InputEvent::Scroll>(live.sent[0].value);
    EXPECT_FALSE(lines.precise);
    EXPECT_EQ(lines.dy, -2);
    const auto pixels = std::get<InputEvent::Scroll>(live.sent[1].value);
    EXPECT_TRUE(pixels.precise);
    EXPECT_EQ(pixels.dy, -4);
    EXPECT_EQ(pixels.phase, 1);
}

TEST(InputCheck, HeldKeysGoDownAndNeverUp) {
    test::application();
    LiveWindow live;
    CheckTime time;
    test::ViewerLog log;
    auto check = std::make_shared<InputCheck>(InputCheck::Target{&live.window->input(), nullptr}, nullptr, nullptr,
                                              time.clock());
    check->hold({55, 38});
    // Drains every timer, so a key-up scheduled for later would turn up in live.sent and break the
    // comparison.
    time.run();
    const std::vector<InputEvent> expected{InputEvent(InputEvent::Key{55, true}), InputEvent(InputEvent::Key{38, true})};
    EXPECT_EQ(live.sent, expected);
    EXPECT_TRUE(logged(log, "holding keys [55, 38]")) << log.last();
}

TEST(ResizeCheck, TargetsFromTheStartSizeAndAgreementWithinAPoint) {
    // Measured from the start size of 800 by 600, the targets are +200, -140, -140 with +200 in
    // height, -140 with +40, +120 with +60, and the start size again. The last one puts the window
    // back as it was.
    const std::vector<std::pair<double, double>> targets{{1000, 600}, {660, 600}, {660, 800},
                                                         {660, 640},  {920, 660}, {800, 600}};
    const auto steps = ResizeCheck::steps({800, 600});
    ASSERT_EQ(steps.size(), targets.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].target.width, targets[i].first) << steps[i].label;
        EXPECT_EQ(steps[i].target.height, targets[i].second) << steps[i].label;
    }
    using Size = ResizeCheck::Size;
    // Each size is compared with the first one and not with each other: 801 and 799 are two apart,
    // yet both lie within a point of 800. One point off still agrees, two do not, and a missing
    // second size never agrees.
    EXPECT_TRUE(ResizeCheck::agree({800, 600}, Size{801, 599}, {799, 601}));
    EXPECT_FALSE(ResizeCheck::agree({800, 600}, Size{802, 600}, {800, 600}));
    EXPECT_FALSE(ResizeCheck::agree({800, 600}, Size{800, 600}, {800, 598}));
    EXPECT_FALSE(ResizeCheck::agree({800, 600}, std::nullopt, {800, 600}));
    // Drag frames round halves away from zero and end on the target.
    EXPECT_EQ(ResizeCheck::frame({800, 600}, {1000, 600}, 30).width, 1000);
    // A drag takes 30 frames, so 15 points make half a point per frame: frame 1 is at 800.5 and
    // rounds to 801.
    EXPECT_EQ(ResizeCheck::frame({800, 600}, {815, 600}, 1).width, 801);
}

// The viewer window and its host as the resize check meets them: the host answers the final
// size 50 ms after it is asked, and the picture then takes the size the host accepted. A fault
// keeps the host from answering, has it take another size, or leaves the picture as it was.
struct ResizeHost {
    using Size = ResizeCheck::Size;
    CheckTime time;
    Size content{800, 600};
    // Empty until the host first answers, then keeps the last answer until the next one arrives.
    std::optional<Size> accepted;
    bool dragging = false;
    bool answers = true;
    std::function<Size(Size)> takes = [](Size asked) { return asked; };
    bool pictureFollows = true;
    // Empty until a picture follows an answer; target() reports 800 by 600 in the meantime.
    std::optional<Size> picture;

    ResizeCheck::Target target() {
        ResizeCheck::Target made;
        made.content = [this] { return std::optional(content); };
        // The window itself takes a new size at once. Only the host's answer, and the picture with
        // it, comes later.
        made.resize = [this](Size size) { content = size; };
        made.simulateDrag = [this](bool on) { dragging = on; };
        made.sendFinal = [this] {
            if (!answers) return;
            // `asked` is copied when the request is sent, so a resize within the next 50 ms cannot
            // change what this answer refers to.
            time.due.emplace(time.now + 0.05, [this, asked = content] {
                accepted = takes(asked);
                if (pictureFollows) picture = accepted;
            });
        };
        made.picture = [this] { return picture.value_or(Size{800, 600}); };
        made.accepted = [this] { return accepted; };
        return made;
    }

    // Runs the whole check and returns its results file. The old file is removed first, so a run
    // that writes none gives a discarded value instead of the previous run's steps. `then`, if
    // given, is set once the check calls its completion callback.
    nlohmann::json run(bool* then = nullptr) {
        std::filesystem::create_directories(test::home() / "Library/Logs/Duvo");
        std::filesystem::remove(test::home() / "Library/Logs/Duvo" / ResizeCheck::resultsFile);
        auto check = std::make_shared<ResizeCheck>(target(), [then] {
            if (then) *then = true;
        }, time.clock());
        check->start();
        time.run();
        return results(ResizeCheck::resultsFile);
    }
};

TEST(ResizeCheck, AHostThatTakesEverySizeSettlesEveryStep) {
    test::application();
    ResizeHost host;
    bool then = false;
    const auto file = host.run(&then);
    EXPECT_TRUE(then);
    // The check switches drag simulation on through the target and must have switched it off by
    // the end, or the window would go on acting as if dragged.
    EXPECT_FALSE(host.dragging);
    ASSERT_EQ(file["steps"].size(), 6u);
    for (const auto& step : file["steps"]) {
        EXPECT_EQ(step["asked"], step["accepted"]) << step.dump();
        EXPECT_EQ(step["window"], step["asked"]);
        EXPECT_GE(step["settledSeconds"].get<double>(), 0.02);
        EXPECT_LT(step["settledSeconds"].get<double>(), 2);
    }
}

// Each fault leaves the steps it touches unsettled, in the results file and in their log lines.
TEST(ResizeCheck, AHostThatBreaksTheResizePathLeavesItsStepsUnsettled) {
    test::application();
    using Size = ResizeCheck::Size;
    struct Case {
        const char* fault;
        std::function<void(ResizeHost&)> breaks;
        // In the order of ResizeCheck::steps.
        std::vector<bool> settled;  // per step
    };
    // In the last case the picture stays at 800 by 600. The five steps with another target cannot
    // settle, while the sixth asks for just that size and does.
    const std::vector<Case> cases{
        {"nothing broken", [](ResizeHost&) {}, {true, true, true, true, true, true}},
        {"the host never applies a resize", [](ResizeHost& host) { host.answers = false; },
         {false, false, false, false, false, false}},
        {"the host takes no width over 900", [](ResizeHost& host) {
             // Of the target widths 1000, 660, 660, 660, 920 and 800, the first and fifth exceed
             // 900. The host answers those with 900, more than a point off, so they stay
             // unsettled.
             host.takes = [](Size asked) { return Size{std::min(asked.width, 900.0), asked.height}; };
         },
         {false, true, true, true, false, true}},
        {"the picture keeps its first size", [](ResizeHost& host) { host.pictureFollows = false; },
         {false, false, false, false, false, true}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fault);
        ResizeHost host;
        test.breaks(host);
        test::ViewerLog log;
        const auto file = host.run();
        ASSERT_EQ(file["steps"].size(), test.settled.size());
        const auto lines = log.lines();
        for (std::size_t i = 0; i < test.settled.size(); ++i) {
            const auto& step = file["steps"][i];
            // A negative settledSeconds marks a step that did not settle in time.
            EXPECT_EQ(step["settledSeconds"].get<double>() >= 0, test.settled[i]) << step.dump();
            const std::string label = step["step"].get<std::string>();
            // Lines are found by the step's label because the log may hold others in between. The
            // colon and space after the label keep one that begins another from matching the wrong
            // line.
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
                return text.starts_with("resize check: " + label + ": ");
            });
            ASSERT_NE(line, lines.end()) << label;
            EXPECT_EQ(line->ends_with("settled not in 2 s"), !test.settled[i]) << *line;
        }
    }
}

TEST(ScrollCheck, RecordsEverySecondShownPictureWhileALabelIsSet) {
    test::application();
    const auto folder = test::home() / "Library/Logs/Duvo" / ScrollCheck::framesFolder;
    // Pictures left by an earlier run would otherwise be listed along with this one's.
    std::filesystem::remove_all(folder);
    const VideoFrame picture = VideoFrame::make(40, 30);
    ScrollCheck::record(picture);  // no label: not counted
    ScrollCheck::setRecording("flick");
    ScrollCheck::record(picture);
    ScrollCheck::record(picture);
    ScrollCheck::setRecording(std::nullopt);
    ScrollCheck::record(picture);
    // The number is padded to four digits but not cut to them, so long recordings keep distinct
    // names.
    EXPECT_EQ(ScrollCheck::frameName("bounce", 12345), "bounce-12345.png");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Two pictures were recorded under the label, and the second alone was saved. Its number 2
    // shows that the pictures before and after the label did not count.
    EXPECT_EQ(names, std::vector<std::string>{"flick-0002.png"});
}

TEST(ScrollCheck, Q3TakesTheFirstTraceEntryThatShowsEachEvent) {
    const std::vector<double> sent{1.0, 1.1, 1.2};
    // Each entry is a time and the offset shown then. Each event adds 4 to the offset and is seen
    // once the page is within 1 of it, so the three need 3, 7 and 11. They are met at 1.03, 1.15
    // and 1.30, which is 30, 50 and 100 ms after sending.
    const std::vector<ScrollCheck::TraceEntry> trace{{0.9, 0}, {1.03, 3}, {1.15, 8}, {1.30, 20}};
    const auto latencies = ScrollCheck::q3Latencies(sent, trace, 0);
    ASSERT_EQ(latencies.size(), 3u);
    EXPECT_NEAR(latencies[0], 30, 1e-6);   // 3 reaches 4 − 1
    EXPECT_NEAR(latencies[1], 50, 1e-6);
    EXPECT_NEAR(latencies[2], 100, 1e-6);
    // Without a trace there are no latencies at all, rather than zeros that would look like very
    // fast ones.
    EXPECT_TRUE(ScrollCheck::q3Latencies(sent, {}, 0).empty());
}

TEST(CheckResults, AFileThatCannotBeWrittenIsSaidInTheClosingLine) {
    test::application();
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string home = std::getenv("HOME");
    const auto blocked = test::home() / "blocked-results";
    std::filesystem::create_directories(blocked / "Library/Logs");
    // A plain file where the logs folder belongs makes the write fail whatever rights the user
    // has.
    std::ofstream(blocked / "Library/Logs/Duvo") << "not a folder";
    setenv("HOME", blocked.c_str(), 1);
    const auto failed = CheckResults::write("input-check.json", "{}");
    // Restored before the first assertion, since a failing ASSERT leaves the test at once and
    // later tests would run with the blocked home.
    setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(failed);
    // With a failure given, the closing line reports it in place of "12 of 12 passed". The text
    // inside the parenthesis is left unchecked, as the reason may differ between systems.
    const std::string line = CheckResults::closing("input check", "12 of 12 passed", failed);
    EXPECT_TRUE(line.starts_with("input check: the results file was not written (")) << line;
    EXPECT_EQ(CheckResults::closing("input check", "12 of 12 passed", std::nullopt), "input check: 12 of 12 passed");
    // The program makes its logs folder at start; a test run alone has none yet.
    std::filesystem::create_directories(std::filesystem::path(home) / "Library/Logs/Duvo");
    // No value means the write succeeded.
    EXPECT_FALSE(CheckResults::write("input-check.json", "{}"));
}

}  // namespace
}  // namespace duvo
