/*
 * Checks the helper's rules inside the test process, without a bus or a started program. HelperApp
 * receives its clock, URL opening, quit notice, termination and log as functions that work on a
 * World, so a test moves time by setting a number and then reads what was recorded. The entry
 * tests write desktop files to a temporary folder and pass them through HelperCopy::read, and the
 * last test fixes how bus names and object paths follow from copy ids.
 */
#include "AppHelper/Helper/HelperApp.h"
#include "AppHelper/Helper/HelperCopy.h"
#include "DuvoKit/Companions/DockApp.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace duvo {
namespace {

constexpr const char* calculatorCopy = "com.fenwarik.duvo.app.1f";

// The functions given to HelperApp hold a pointer to this object, so a World must outlive its
// helper and stay where it is; the tests declare it first for that reason.
struct World {
    double now = 100.0;
    std::vector<std::string> urls;
    std::vector<std::pair<std::string, std::string>> quits;
    int terminations = 0;
    std::vector<std::string> lines;

    // The default copy has no token, since the aggregate leaves the last field empty.
    HelperApp make(bool byDuvo, HelperCopy copy = {calculatorCopy, "H", "A"}) {
        return HelperApp(copy, byDuvo,
                         {
                             .now = [this] { return now; },
                             .open = [this](const std::string& url) { urls.push_back(url); },
                             .quit = [this](const std::string& host, const std::string& app) { quits.emplace_back(host, app); },
                             .terminate = [this] { ++terminations; },
                             .log = [this](const std::string& line) { lines.push_back(line); },
                         });
    }
};

TEST(HelperRules, ActivationsWithinHalfASecondMakeOneRequest) {
    struct Case {
        bool byDuvo;
        std::vector<double> activations;  // seconds after launch
        std::size_t urls;
    };
    // Only an activation that makes a request starts a new window. In the last row 1.0 asks, 1.4
    // is 0.4 s later and is absorbed, and 1.8 is 0.8 s after 1.0 and asks again: two URLs. Had 1.4
    // moved the window, 1.8 would be only 0.4 s after it and the count would be one.
    const Case cases[] = {
        {false, {}, 1},           // started by the person: one request at launch
        {true, {}, 0},            // started by Duvo: none
        {false, {0.3}, 1},        // the activation that follows the launch is absorbed
        {false, {0.5}, 1},        // not more than 0.5 s: absorbed
        {false, {0.6}, 2},
        {true, {1.0, 1.2}, 1},    // activation and click together
        {true, {1.0, 1.6}, 2},    // two activations 0.6 s apart
        {true, {1.0, 1.4, 1.8}, 2},   // an absorbed activation does not move the window
    };
    for (const auto& row : cases) {
        World world;
        auto helper = world.make(row.byDuvo);
        helper.launched();
        const double launch = world.now;
        // Times count from the launch, not from the previous activation. With the clock at 100.0,
        // the 0.5 row gives a difference of exactly 0.5 in binary, so the boundary does not hang
        // on rounding.
        for (const double at : row.activations) {
            world.now = launch + at;
            helper.activate();
        }
        EXPECT_EQ(world.urls.size(), row.urls) << "byDuvo " << row.byDuvo << ", " << row.activations.size()
                                               << " activations";
    }
}

TEST(HelperRules, RequestNamesHostAppAndCopyWithItsToken) {
    World world;
    auto helper = world.make(false, {calculatorCopy, "Studio Mac", "org.gnome.Calculator", "5f0c8e2a"});
    helper.launched();
    ASSERT_EQ(world.urls.size(), 1u);
    // The space in the host must be percent-encoded to survive in a URL; parsing below turns it
    // back.
    EXPECT_EQ(world.urls[0], "duvo-app://open?host=Studio%20Mac&app=org.gnome.Calculator&helper=" +
                                 std::string(calculatorCopy) + "&token=5f0c8e2a");
    EXPECT_EQ(DockApp::parse(world.urls[0]), (DockApp::Request{"Studio Mac", "org.gnome.Calculator"}));
}

TEST(HelperRules, CopyWithoutItsAppAsksForNothingAndSaysSo) {
    World world;
    auto helper = world.make(false, {calculatorCopy, "H", ""});
    helper.launched();
    EXPECT_TRUE(world.urls.empty());
    ASSERT_EQ(world.lines.size(), 1u);
    EXPECT_EQ(world.lines[0], std::string(calculatorCopy) + " names no host and application; no windows asked for");
}

TEST(HelperRules, LeaveEndsWithoutQuitNoticeAndQuitSendsOne) {
    {
        World world;
        auto helper = world.make(true);
        helper.leave();
        helper.quit();  // the signal of the ending process afterwards
        EXPECT_TRUE(world.quits.empty());
        // Both calls terminate, but leave() is remembered, so the later quit() sends no notice.
        EXPECT_EQ(world.terminations, 2);
    }
    {
        World world;
        auto helper = world.make(true, {calculatorCopy, "H", "A"});
        helper.quit();
        EXPECT_EQ(world.quits, (std::vector<std::pair<std::string, std::string>>{{"H", "A"}}));
        EXPECT_EQ(world.terminations, 1);
    }
}

class EntryFolder : public ::testing::Test {
protected:
    QTemporaryDir temporary;
    std::filesystem::path folder = temporary.path().toStdString();

    void write(const std::string& id, const std::string& text) { std::ofstream(folder / (id + ".desktop")) << text; }
};

TEST_F(EntryFolder, ReadsHostAndAppFromTheCopysOwnEntry) {
    // The doubled backslash puts "\s" into the file, the key file escape for a space, so the host
    // reads back as "Studio Mac".
    write(calculatorCopy,
          "[Desktop Entry]\nType=Application\nName=Calc (Studio)\nExec=duvo-app-helper com.fenwarik.duvo.app.1f\n"
          "X-Duvo-HostDevice=Studio\\sMac\nX-Duvo-AppBundleID=org.gnome.Calculator\nX-Duvo-Token=5f0c8e2a\n");
    // An entry with the desktop group but none of Duvo's keys still gives a copy, with empty
    // fields. The next one has no group header, fails to load and gives a message.
    write("com.fenwarik.duvo.app.2e", "[Desktop Entry]\nType=Application\nName=Bare\n");
    write("com.fenwarik.duvo.app.3d", "not an entry at all");

    const auto full = HelperCopy::read(calculatorCopy, folder);
    ASSERT_TRUE(std::holds_alternative<HelperCopy>(full));
    EXPECT_EQ(std::get<HelperCopy>(full).host, "Studio Mac");
    EXPECT_EQ(std::get<HelperCopy>(full).app, "org.gnome.Calculator");
    EXPECT_EQ(std::get<HelperCopy>(full).token, "5f0c8e2a");

    const auto bare = HelperCopy::read("com.fenwarik.duvo.app.2e", folder);
    ASSERT_TRUE(std::holds_alternative<HelperCopy>(bare));
    EXPECT_EQ(std::get<HelperCopy>(bare).host, "");
    EXPECT_EQ(std::get<HelperCopy>(bare).app, "");
    EXPECT_EQ(std::get<HelperCopy>(bare).token, "");

    EXPECT_TRUE(std::holds_alternative<std::string>(HelperCopy::read("com.fenwarik.duvo.app.3d", folder)));
}

TEST_F(EntryFolder, RefusesWhatIsNotACopyOfOurs) {
    // The rows cover a missing suffix, an uppercase digit, a letter beyond f, seventeen digits,
    // and slashes behind and before a valid id.
    const std::string refused[] = {
        "",
        "com.fenwarik.duvo.app.",
        "com.fenwarik.duvo.app.1F",
        "com.fenwarik.duvo.app.1g",
        "com.fenwarik.duvo.app.12345678901234567",
        "com.fenwarik.duvo.app.1f/../../x",
        "../com.fenwarik.duvo.app.1f",
        "com.fenwarik.duvo.app.9a",  // well formed, but there is no entry
    };
    // This entry exists on purpose: with the file in place, only the check of the id can refuse
    // the uppercase form.
    write("com.fenwarik.duvo.app.1F", "[Desktop Entry]\nType=Application\n");
    for (const auto& id : refused) {
        EXPECT_TRUE(std::holds_alternative<std::string>(HelperCopy::read(id, folder))) << id;
    }
}

// D-Bus does not allow an element of a well-known name to begin with a digit, as 1f does, hence
// the h in front.
TEST(HelperBusNames, CopyNamesStartWithALetter) {
    EXPECT_EQ(DockApp::busName("com.fenwarik.duvo.app.1f"), "com.fenwarik.duvo.app.h1f");
    // The digits of a generated id are not fixed here, so only the first 23 characters are
    // compared, the prefix up to and including the h.
    EXPECT_EQ(DockApp::busName(DockApp::helperID("app", "host")).substr(0, 23), "com.fenwarik.duvo.app.h");
    EXPECT_EQ(DockApp::busName("com.fenwarik.duvo.app.x"), "");
    EXPECT_EQ(DockApp::objectPath("com.fenwarik.duvo.app.h1f"), "/com/fenwarik/duvo/app/h1f");
    EXPECT_TRUE(DockApp::isHelperID(DockApp::helperID("app", "host")));
}

}  // namespace
}  // namespace duvo
