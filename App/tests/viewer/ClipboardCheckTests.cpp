/*
 * Runs the clipboard check from start to results file against a simulated host and simulated time.
 * The check brings up the fixture's menu through its target and picks copy items from it; the host
 * answers a pick by scheduling ClipboardCheck::arrived, which hands the copy to the check running
 * at that moment. Tests set FakeHost's fields before calling run, then compare the JSON the check
 * wrote and the marks it put on the local clipboard. The running check is shared state, so each
 * run has to end with none left.
 */
#include "App/Viewer/SelfChecks/ClipboardCheck.h"

#include "App/Shell/Pasteboard.h"
#include "App/Viewer/ViewerMenus.h"
#include "SelfCheckTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace duvo {
namespace {

using test::CheckTime;

const Uuid sessionID = *Uuid::parse("0A1B2C3D-0000-4000-8000-00000000C11B");

MenuEntry leaf(std::string title) {
    MenuEntry entry;
    entry.title = std::move(title);
    return entry;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The host as the clipboard check meets it: the fixture's copy items answered by a clipboard
// `copyAfter` seconds later while sharing is on, the password never; sharing switched off
// `offAfter` seconds after the check asks for it.
struct FakeHost {
    // The menus, the owner and the target all call back through `this`, so a FakeHost must stay
    // where it is and outlive its run.
    CheckTime time;
    ViewerMenus menus{[this] { return time.now; }};
    // Also steers the run: the watcher below waits for the check's line in it.
    test::ViewerLog log;
    std::vector<std::string> items{"Copy Test Text", "Copy Test Image", "Copy Test Password"};
    double copyAfter = 0.2;
    // Unset, the image takes as long as the text.
    std::optional<double> imageAfter;
    bool passwordCopied = false;
    // Unset, nobody ever switches sharing off.
    std::optional<double> offAfter = 3.0;
    bool sharing = true;
    // Whether what the host copies reaches this Mac at all.
    bool relays = true;
    // Each write the check makes to this Mac's clipboard, in order.
    std::vector<std::vector<ClipboardItem>> written;

    ViewerMenus::Owner owner() {
        ViewerMenus::Owner made;
        made.id = sessionID;
        made.pick = [this](const std::vector<std::int64_t>&, const std::string& title) {
            // A copy that does not come through makes no call at all, so the check has to notice
            // it by waiting.
            if (!sharing || !relays || (title == "Copy Test Password" && !passwordCopied)) return;
            std::vector<ClipboardItem> copied{{"public.utf8-plain-text", bytesOf(ClipboardCheck::testText)}};
            // Not a real picture: 161 equal bytes, a length the results file can be checked
            // against.
            if (title == "Copy Test Image") copied = {{"public.png", Bytes(161, 7)}};
            if (title == "Copy Test Password") copied = {{"public.utf8-plain-text", bytesOf("correct horse battery staple")}};
            const double after = title == "Copy Test Image" ? imageAfter.value_or(copyAfter) : copyAfter;
            // The copy is captured by value because pick has returned by then. It goes to
            // whichever step is under way when it fires, which is how a late copy reaches a later
            // step.
            time.after(after, [copied] { ClipboardCheck::arrived(copied); });
        };
        return made;
    }

    ClipboardCheck::Target target() {
        ClipboardCheck::Target made;
        made.menus = &menus;
        // The menu appears only when the check asks for focus, built from `items` as they are
        // then. A test that replaces this callback therefore leaves the check without a menu.
        made.focus = [this] {
            MenuEntry fixture = leaf("Fixture");
            std::vector<MenuEntry> children;
            for (const auto& title : items) children.push_back(leaf(title));
            fixture.children = children;
            menus.show(owner(), {}, ViewerMenus::Bar{"com.fenwarik.duvo.fixture", {fixture}});
        };
        // Read afresh at each call, so the check sees the switch-off while it runs.
        made.sharing = [this] { return sharing; };
        made.write = [this](const std::vector<ClipboardItem>& put) { written.push_back(put); };
        return made;
    }

    nlohmann::json run(ClipboardCheck::Target made) {
        std::filesystem::create_directories(test::home() / "Library/Logs/Duvo");
        // An earlier test's file would otherwise pass for this run's if the check wrote none.
        std::filesystem::remove(test::home() / "Library/Logs/Duvo" / ClipboardCheck::resultsFile);
        auto check = std::make_shared<ClipboardCheck>(std::move(made), time.clock());
        check->start();
        // Until the check asks, nobody is at the host; then someone switches sharing off.
        std::function<void()> watch = [this, &watch] {
            if (test::logged(log, "clipboard check: switch off now")) {
                if (offAfter) time.after(*offAfter, [this] { sharing = false; });
                return;
            }
            time.after(0.05, watch);
        };
        watch();
        time.run();
        // A check still registered would hear the next test's clipboards.
        EXPECT_FALSE(ClipboardCheck::current());
        return test::results(ClipboardCheck::resultsFile);
    }
    // The plain run; the overload above lets a test alter the target first.
    nlohmann::json run() { return run(target()); }
};

TEST(ClipboardCheck, ARunRecordsEachCopyFromWhenItArrivedAndNothingOnceSharingIsOff) {
    FakeHost host;
    const auto file = host.run();
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file["textFingerprint"], Pasteboard::fingerprint(bytesOf(ClipboardCheck::testText)));
    EXPECT_EQ(bytesOf(ClipboardCheck::testText).size(), 51u);
    ASSERT_EQ(file["text"].size(), 5u);
    for (const auto& entry : file["text"]) {
        // Counted from the pick to the arrival, which is copyAfter.
        EXPECT_NEAR(entry["seconds"].get<double>(), 0.2, 1e-9);
        EXPECT_EQ(entry["types"], nlohmann::json::array({"public.utf8-plain-text"}));
        EXPECT_EQ(entry["fingerprint"], file["textFingerprint"]);
    }
    EXPECT_EQ(file["image"]["bytes"], 161);
    EXPECT_EQ(file["image"]["types"], nlohmann::json::array({"public.png"}));
    // Compared as a whole object: the file says only whether a password arrived, with no type,
    // size or fingerprint.
    EXPECT_EQ(file["password"], (nlohmann::json{{"arrived", false}}));
    EXPECT_EQ(file["switchedOff"], true);
    // With sharing off the host's pick returns early, so nothing can arrive.
    EXPECT_EQ(file["offCopyThere"], (nlohmann::json{{"arrived", false}}));

    // Two marks went onto this Mac's clipboard: the one made with sharing on, then the other.
    ASSERT_EQ(host.written.size(), 2u);
    const std::string first(host.written[0][0].data.begin(), host.written[0][0].data.end());
    const std::string second(host.written[1][0].data.begin(), host.written[1][0].data.end());
    // A match at position 0 means the text starts with these words; the rest differs from run to
    // run.
    EXPECT_EQ(first.rfind("Copied on the viewer ", 0), 0u) << first;
    EXPECT_EQ(second.rfind("Not to be sent ", 0), 0u) << second;
    EXPECT_EQ(host.written[0][0].type, "public.utf8-plain-text");
    // Ties the file to the very bytes written, so the fingerprint can stand for the mark.
    EXPECT_EQ(file["fromHere"]["fingerprint"], Pasteboard::fingerprint(host.written[0][0].data));
    EXPECT_EQ(file["offFromHere"]["fingerprint"], Pasteboard::fingerprint(host.written[1][0].data));
    EXPECT_TRUE(test::logged(host.log, "clipboard check: done")) << host.log.last();
}

// A copy that comes late lands in the next step's two seconds: the last text's in the image's,
// the image's in the password's. Neither is what that step copied; a host that relayed the
// password would still be caught.
TEST(ClipboardCheck, OnlyWhatNoEarlierStepCopiedCountsForAStep) {
    // The first two delays and passwordCopied set up the host; imageInTime and arrived are the
    // results expected.
    struct Case {
        double textAfter;
        std::optional<double> imageAfter;
        bool passwordCopied;
        bool imageInTime;
        bool arrived;
    };
    // An image after 2.5 s misses its own two seconds and lands 0.5 s into the password's. The
    // first row expects no password from that, while the third, with the password really copied at
    // 0.2 s, expects one. The last row makes the texts late instead, and the image must still be
    // recorded as itself.
    for (const Case& row : {Case{0.2, 2.5, false, false, false}, Case{0.2, std::nullopt, true, true, true},
                            Case{0.2, 2.5, true, false, true}, Case{2.6, 0.2, false, true, false}}) {
        FakeHost host;
        host.copyAfter = row.textAfter;
        host.imageAfter = row.imageAfter;
        host.passwordCopied = row.passwordCopied;
        const auto file = host.run();
        const std::string label = "text after " + std::to_string(row.textAfter) + ", image after " +
                                  std::to_string(row.imageAfter.value_or(row.textAfter)) + ", password copied " +
                                  std::to_string(row.passwordCopied);
        // A step in which nothing arrived records -1 second, so 0 or more means that it did.
        EXPECT_EQ(file["image"]["seconds"].get<double>() >= 0, row.imageInTime) << label;
        if (row.imageInTime) {
            EXPECT_EQ(file["image"]["types"], nlohmann::json::array({"public.png"})) << label;
        }
        EXPECT_EQ(file["password"], (nlohmann::json{{"arrived", row.arrived}})) << label;
    }
}

// The host's copies that never reach this Mac leave every step with nothing arrived, which the
// run between two machines fails: it needs at least one whole copy of the test text.
TEST(ClipboardCheck, CopiesThatAreNotRelayedArriveInNoStep) {
    // The relayed run is the control: the same checks must come out the other way, or the second
    // run would prove nothing.
    for (const bool relays : {true, false}) {
        SCOPED_TRACE(relays ? "relayed" : "not relayed");
        FakeHost host;
        host.relays = relays;
        const auto file = host.run();
        ASSERT_EQ(file["text"].size(), 5u);
        for (const auto& entry : file["text"]) {
            EXPECT_EQ(entry["seconds"].get<double>() >= 0, relays) << entry.dump();
            EXPECT_EQ(entry["fingerprint"] == file["textFingerprint"], relays) << entry.dump();
        }
        EXPECT_EQ(file["image"]["seconds"].get<double>() >= 0, relays);
        EXPECT_EQ(file["image"]["bytes"], relays ? 161 : 0);
    }
}

TEST(ClipboardCheck, WithoutTheFixtureMenuTheFileHoldsTheFingerprintAndTheError) {
    FakeHost host;
    auto target = host.target();
    target.focus = [] {};
    // The altered target is a copy, but its callbacks still lead to this host.
    const auto file = host.run(target);
    // Equality of the whole file shows that no step was recorded before the error.
    EXPECT_EQ(file, (nlohmann::json{{"textFingerprint", Pasteboard::fingerprint(bytesOf(ClipboardCheck::testText))},
                                    {"error", "no Fixture menu"}}));
    EXPECT_TRUE(test::logged(host.log, "clipboard check: done: no Fixture menu")) << host.log.last();
}

TEST(ClipboardCheck, AMissingItemRecordsNothingArrivedAndTheRunGoesOn) {
    FakeHost host;
    host.items = {"Copy Test Text", "Copy Test Password"};
    const auto file = host.run();
    // The entry keeps its full shape with empty values, so a reader finds the same keys as after a
    // copy that arrived.
    EXPECT_EQ(file["image"], (nlohmann::json{{"seconds", -1}, {"types", nlohmann::json::array()}, {"bytes", 0},
                                             {"fingerprint", ""}}));
    EXPECT_TRUE(file.contains("password"));
    EXPECT_EQ(file["text"].size(), 5u);
}

TEST(ClipboardCheck, SharingLeftOnEndsTheRunAfterFifteenSecondsWithoutTheOffSteps) {
    FakeHost host;
    // The watcher still sees the request to switch off but schedules nothing.
    host.offAfter.reset();
    const auto file = host.run();
    EXPECT_EQ(file["switchedOff"], false);
    EXPECT_FALSE(file.contains("offCopyThere"));
    EXPECT_FALSE(file.contains("offFromHere"));
    // Only the mark made with sharing on; the other belongs to the steps left out.
    EXPECT_EQ(host.written.size(), 1u);
}

TEST(ClipboardCheck, MarksDifferFromRunToRunInTheirLastEightCharacters) {
    std::set<std::string> tails;
    for (int run = 0; run < 5; ++run) {
        const std::string mark = ClipboardCheck::mark("Copied on the viewer ");
        ASSERT_EQ(mark.size(), std::string("Copied on the viewer ").size() + 8);
        tails.insert(mark.substr(mark.size() - 8));
    }
    // A set drops duplicates, so five entries mean five different endings.
    EXPECT_EQ(tails.size(), 5u);
}

TEST(ClipboardCheck, ClipboardsArriveOnlyWhileACheckRuns) {
    ASSERT_FALSE(ClipboardCheck::current());
    // Nothing to hear it: dropped without a trace.
    ClipboardCheck::arrived({{"public.utf8-plain-text", Bytes{1}}});
    // Never started, so an empty target is enough; the test registers it by hand.
    auto check = std::make_shared<ClipboardCheck>(ClipboardCheck::Target{});
    ClipboardCheck::current() = check;
    ClipboardCheck::arrived({{"public.utf8-plain-text", Bytes{2}}});
    // Leaves no check behind for other tests. The local pointer keeps this one alive to be
    // examined.
    ClipboardCheck::current().reset();
    ASSERT_EQ(check->arrivals.size(), 1u);
    EXPECT_EQ(check->arrivals[0][0].data, Bytes{2});
}

}  // namespace
}  // namespace duvo
