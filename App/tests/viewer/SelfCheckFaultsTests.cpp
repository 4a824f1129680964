// The input and scroll checks run whole against a host that breaks one part of the path on
// purpose: each fault must fail the rows it touches, and only those, in the results file and in
// the closing line alike.

#include "App/Viewer/FrameMeter.h"
#include "App/Viewer/SelfChecks/InputCheck.h"
#include "App/Viewer/SelfChecks/ScrollCheck.h"
#include "App/Viewer/ViewerInput.h"
#include "App/Viewer/ViewerWindow.h"
#include "SelfCheckTesting.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

namespace duvo {
namespace {

using test::CheckTime;
using Kind = InputEvent::Mouse::Kind;

const char* const layout = R"({"items": {"text": [20, 50, 300, 30], "increment": [340, 50, 120, 30],
    "lastEvent": [20, 100, 400, 140], "scroll": [20, 300, 400, 190], "appkitScroll": [440, 100, 340, 390]}})";

bool inside(double x, double y, double left, double top, double width, double height) {
    return x >= left && x < left + width && y >= top && y < top + height;
}

// The fixture as its host shows it: the events a live viewer window sends act on a model of
// the fixture's text field, button and areas at once, and every 5 ms (as the checks ask) a
// picture carrying the fixture's barcode rows is decoded by the window's own frame meter and
// shown. A fault drops events on the way in, or leaves the rows of the pictures as they were.
struct FixtureHost {
    CheckTime time;
    test::FakeClock viewerClock;
    std::shared_ptr<ClockBox> clock = std::make_shared<ClockBox>();
    FrameMeter meter{WindowInfo(7, "Fixture", FrameMeter::fixtureBundleID, "Duvo Fixture", 800, 60), clock, nullptr,
                     [this] { return time.now; }, [this] { return time.wall + time.now; }};
    std::unique_ptr<ViewerWindow> window;
    YuvFrame picture = YuvFrame::make(800, 60);

    // The faults.
    std::function<bool(const InputEvent&)> drops = [](const InputEvent&) { return false; };
    bool countersFrozen = false;  // decoded pictures keep their first counter rows
    bool shownFrozen = false;     // the window's layer keeps showing the first picture

    // The fixture's state.
    FixtureInputState pointer;
    FixtureKeyState keys;
    FixtureScrollState scroll;
    QString text;
    bool textFocused = false;
    bool allSelected = false;
    bool command = false;
    std::optional<std::array<std::uint32_t, 3>> firstWords;
    double decodedAt = -1;

    FixtureHost() {
        test::application();
        std::filesystem::create_directories(test::home() / "Library/Logs/Duvo");
        QSettings().setValue(InputCheck::layoutKey, QString(layout));
        // The host's clock is this one's: row 0's draw time gives each picture's age.
        clock->clock.add(time.wall + time.now, time.wall + time.now, time.wall + time.now);
        WindowInfo info(7, "Fixture", FrameMeter::fixtureBundleID, "Duvo Fixture", 800, 600);
        window = std::make_unique<ViewerWindow>(info, "Studio", MacAccent::palette[3], FrameSink::make(info.width),
                                                [] {}, viewerClock.clock());
        window->sendInput = [this](const std::vector<InputEvent>& events) {
            for (const InputEvent& event : events) {
                if (!drops(event)) receive(event);
            }
        };
        window->live();
        keys.textHash = FixtureKeyState::hash("");
    }
    ~FixtureHost() { QSettings().remove(InputCheck::layoutKey); }

    void edited() {
        keys.textHash = FixtureKeyState::hash(text.toStdString());
        allSelected = false;
    }

    void receive(const InputEvent& event) {
        if (const auto* mouse = std::get_if<InputEvent::Mouse>(&event.value)) {
            const double x = mouse->x;
            const double y = mouse->y;
            if (mouse->kind == Kind::move && inside(x, y, 20, 100, 400, 140)) pointer.hovers += 1;
            if (mouse->kind == Kind::up && inside(x, y, 340, 50, 120, 30)) keys.increments += 1;
            if (mouse->kind != Kind::down) return;
            textFocused = inside(x, y, 20, 50, 300, 30);
            // A line edit: a click leaves the caret after the text, a triple click selects it all.
            if (textFocused) allSelected = mouse->clicks == 3;
            if (inside(x, y, 20, 100, 400, 140) && mouse->clicks == 2) pointer.doubleClicks += 1;
            if (inside(x, y, 20, 100, 400, 140) && mouse->clicks == 3) pointer.tripleClicks += 1;
        } else if (const auto* wheel = std::get_if<InputEvent::Scroll>(&event.value)) {
            if (inside(wheel->x, wheel->y, 20, 300, 400, 190)) pointer.scrolls += 1;
            if (inside(wheel->x, wheel->y, 440, 100, 340, 390)) {
                // A line is 40 pt; the page stops at its top.
                scroll.offset = std::max<std::int64_t>(0, scroll.offset - std::llround(wheel->dy * (wheel->precise ? 1 : 40)));
            }
        } else if (const auto* key = std::get_if<InputEvent::Key>(&event.value)) {
            if (key->code == 55) command = key->down;
            if (!key->down) return;
            if (key->code == 36) keys.keys += 1;
            if (!textFocused) return;
            if (key->code == 0 && command) allSelected = true;
            if (key->code == 51) {
                if (allSelected) {
                    text.clear();
                } else {
                    text.chop(1);
                }
                edited();
            }
        } else if (const auto* typed = std::get_if<InputEvent::Text>(&event.value)) {
            if (!textFocused) return;
            if (allSelected) text.clear();
            text += QString::fromStdString(typed->text);
            edited();
        }
    }

    // A picture drawn, decoded and shown every 5 ms, made when the checks look.
    void decode() {
        if (time.now < decodedAt + 0.005) return;
        decodedAt = time.now;
        const std::array<std::uint32_t, 3> words{pointer.encoded(), keys.encoded(), scroll.encoded()};
        if (!firstWords) firstWords = words;
        const auto drawn = std::fmod((time.wall + time.now) * 1000 - 8, 4294967296.0);
        test::stampBarcode(picture, 0, std::uint32_t(drawn));
        const auto& carried = countersFrozen ? *firstWords : words;
        for (int row = 1; row <= 3; ++row) test::stampBarcode(picture, row, carried[std::size_t(row - 1)]);
        meter.frame(picture);
        meter.shown(shownFrozen ? *firstWords : carried);
    }

    InputCheck::Source counters() {
        return [this]() -> std::optional<CheckFrame> {
            decode();
            const auto frame = meter.latestCounters();
            return frame ? std::optional(CheckFrame::from(*frame)) : std::nullopt;
        };
    }
    InputCheck::Source shown() {
        return [this]() -> std::optional<CheckFrame> {
            decode();
            const auto frame = meter.latestShown();
            return frame ? std::optional(CheckFrame::from(*frame)) : std::nullopt;
        };
    }
    std::shared_ptr<InputCheck> inputCheck() {
        return std::make_shared<InputCheck>(InputCheck::Target{&window->input(), nullptr}, counters(), shown(),
                                            time.clock());
    }
};

std::set<std::string> failedRows(const nlohmann::json& file) {
    std::set<std::string> failed;
    for (const auto& row : file["checks"]) {
        if (!row["pass"].get<bool>()) failed.insert(row["check"].get<std::string>());
    }
    return failed;
}

bool isKey(const InputEvent& event, std::uint16_t code) {
    const auto* key = std::get_if<InputEvent::Key>(&event.value);
    return key && key->code == code;
}

const std::string selectAll = "⌘A, then Unicode text replaces the text";
const std::string q2 = "Q2 click → on the window's layer p50 ≤ 70 ms";
const std::set<std::string> everyInputRow{"hover",        "click",   q2,       "double click",     "triple click",
                                          selectAll,      "a typed key", "Delete", "Return",      "scroll: wheel",
                                          "scroll: trackpad", "scroll: flick with momentum"};

TEST(InputCheckFaults, EachBrokenPartOfThePathFailsItsOwnRows) {
    struct Case {
        const char* fault;
        std::function<void(FixtureHost&)> breaks;
        std::set<std::string> failed;
    };
    const std::vector<Case> cases{
        {"nothing broken", [](FixtureHost&) {}, {}},
        // An earlier run left its text in the field: the check starts from its own seed anyway.
        {"a field holding an earlier run's text", [](FixtureHost& host) { host.text = "Grüße 日本語"; host.edited(); }, {}},
        {"the host drops the select-all key",
         [](FixtureHost& host) { host.drops = [](const InputEvent& event) { return isKey(event, 0); }; },
         {selectAll, "a typed key", "Delete"}},
        {"the host drops Return",
         [](FixtureHost& host) { host.drops = [](const InputEvent& event) { return isKey(event, 36); }; },
         {"Return"}},
        {"the host drops typed text",
         [](FixtureHost& host) {
             host.drops = [](const InputEvent& event) {
                 const auto* typed = std::get_if<InputEvent::Text>(&event.value);
                 return typed && typed->text == "!";
             };
         },
         {"a typed key", "Delete"}},
        {"the host drops the pointer's moves",
         [](FixtureHost& host) {
             host.drops = [](const InputEvent& event) {
                 const auto* mouse = std::get_if<InputEvent::Mouse>(&event.value);
                 return mouse && mouse->kind == Kind::move;
             };
         },
         {"hover"}},
        {"the host drops wheel events",
         [](FixtureHost& host) {
             host.drops = [](const InputEvent& event) { return std::holds_alternative<InputEvent::Scroll>(event.value); };
         },
         {"scroll: wheel", "scroll: trackpad", "scroll: flick with momentum"}},
        // The latency rows: pictures on the window's layer whose barcode is never updated.
        {"the layer keeps showing an old picture", [](FixtureHost& host) { host.shownFrozen = true; }, {q2}},
        {"the pictures keep their first counter rows", [](FixtureHost& host) { host.countersFrozen = true; },
         everyInputRow},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fault);
        FixtureHost host;
        test.breaks(host);
        test::ViewerLog log;
        std::filesystem::remove(test::home() / "Library/Logs/Duvo" / InputCheck::resultsFile);
        auto check = host.inputCheck();
        check->start();
        host.time.run();
        const auto file = test::results(InputCheck::resultsFile);
        ASSERT_TRUE(file.is_object());
        ASSERT_EQ(file["total"], 12);
        EXPECT_EQ(failedRows(file), test.failed) << file["checks"].dump();
        const auto passed = 12 - test.failed.size();
        EXPECT_EQ(file["passed"], passed);
        // The closing line says what the file says.
        EXPECT_TRUE(test::logged(log, "input check: " + std::to_string(passed) + " of 12 passed")) << log.last();
        if (!test.failed.contains("click")) {
            EXPECT_EQ(file["latencies"].size(), 20u);
            EXPECT_EQ(file["toDrawn"].size(), 20u);
        }
    }
}

TEST(ScrollCheckFaults, WheelLinesTheHostDropsFailTheWheelRow) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "wheel lines dropped" : "wheel lines arrive");
        FixtureHost host;
        host.drops = [dropped](const InputEvent& event) {
            const auto* wheel = std::get_if<InputEvent::Scroll>(&event.value);
            return dropped && wheel && !wheel->precise;
        };
        test::ViewerLog log;
        std::filesystem::remove(test::home() / "Library/Logs/Duvo" / ScrollCheck::resultsFile);
        auto check = std::make_shared<ScrollCheck>(host.inputCheck(), host.shown(), nullptr);
        check->start();
        host.time.run();
        const auto file = test::results(ScrollCheck::resultsFile);
        ASSERT_TRUE(file.is_object());
        ASSERT_EQ(file["checks"].size(), 5u);
        const auto& wheel = file["checks"][3];
        EXPECT_EQ(wheel["check"], "wheel: lines move the page");
        EXPECT_EQ(wheel["pass"], !dropped) << wheel["detail"];
        // The other rows cannot pass on X11 whatever arrives.
        EXPECT_EQ(file["passed"], dropped ? 0 : 1);
        EXPECT_TRUE(test::logged(log, dropped ? "scroll check: 0 of 5 passed" : "scroll check: 1 of 5 passed"))
            << log.last();
    }
}

}  // namespace
}  // namespace duvo
