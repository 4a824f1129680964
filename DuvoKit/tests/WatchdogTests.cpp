/*
 * Checks a marker file that holds a process id and a policy that limits how often a restart is
 * granted. The marker tests cover reading its text, finding its path from HOME and writing it in a
 * temporary folder. The policy is fed rising times by hand, so no test has to wait.
 */
#include "DuvoKit/Companions/RestartPolicy.h"
#include "DuvoKit/Companions/RunMarker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace duvo {
namespace {

TEST(RunMarker, Says) {
    struct Case {
        std::optional<std::string_view> text;
        std::int32_t pid;
        bool says;
    };
    // Surrounding blanks and one leading plus are accepted, but the number must fill the rest and
    // fit in 32 bits. 2147483648 cut to 32 bits would become -2147483648, so that row asks for
    // exactly this pid and expects false.
    const Case cases[] = {
        {std::nullopt, 123, false},
        {"", 123, false},
        {"   \n\t", 123, false},
        {"123", 123, true},
        {" 123\n", 123, true},
        {"+123", 123, true},
        {"123abc", 123, false},
        {"124", 123, false},
        {"-5", -5, true},
        {"+-5", -5, false},
        {"1 23", 123, false},
        {"0x7B", 123, false},
        {"2147483647", 2147483647, true},
        {"2147483648", -2147483648, false},
        {"2147483648", 0, false},
        {"-2147483648", -2147483648, true},
        {"-2147483649", 2147483647, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? std::string(*c.text) : "(nothing)");
        EXPECT_EQ(RunMarker::says(c.text, c.pid), c.says);
    }
}

TEST(RunMarker, LivesUnderHome) {
    // getenv's pointer may not survive setenv, so the old value is copied before HOME is changed
    // for the whole process.
    const char* old = std::getenv("HOME");
    const std::string saved = old ? old : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(RunMarker::url(), std::filesystem::path("/home/someone/Library/Application Support/Duvo/running"));
    setenv("HOME", "relative", 1);
    EXPECT_EQ(RunMarker::url(), std::nullopt);
    if (old) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

TEST(RunMarker, WriteCreatesFoldersAndReplacesWholeFile) {
    std::string folder = (std::filesystem::temp_directory_path() / "duvo-marker-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const auto file = std::filesystem::path(folder) / "Library" / "Application Support" / "Duvo" / "running";
    auto read = [&] {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    ASSERT_TRUE(RunMarker::write(file, 4242));
    EXPECT_EQ(read(), "4242");
    ASSERT_TRUE(RunMarker::write(file, 7));
    EXPECT_EQ(read(), "7");
    EXPECT_TRUE(RunMarker::says(read(), 7));
    // No temporaries are left beside the marker.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
    std::filesystem::remove_all(folder);
}

TEST(RunMarker, WriteFailsWhereNoFolderCanBeMade) {
    EXPECT_FALSE(RunMarker::write("/proc/duvo-cannot/running", 1));
}

TEST(RestartPolicy, AtMostThreeWithinTwoMinutes) {
    RestartPolicy policy;
    struct Step {
        double at;
        bool granted;
    };
    // At 30 the grants at 0, 10 and 20 fill the limit. At 120 the first still counts, being
    // exactly 120 seconds old; at 120.5 it has dropped out, leaving 10 and 20 plus the new grant.
    const Step steps[] = {{0, true}, {10, true}, {20, true}, {30, false}, {120, false}, {120.5, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        EXPECT_EQ(policy.shouldRestart(step.at), step.granted);
    }
    EXPECT_EQ(policy.restarts, (std::vector<double>{10, 20, 120.5}));
}

TEST(RestartPolicy, RefusalsAreNotRecorded) {
    RestartPolicy policy;
    for (double t : {0.0, 1.0, 2.0}) ASSERT_TRUE(policy.shouldRestart(t));
    // Were these refusals recorded, they would fill the window and 120.01 would be refused too.
    for (double t = 3; t <= 120; t += 1) EXPECT_FALSE(policy.shouldRestart(t));
    EXPECT_TRUE(policy.shouldRestart(120.01));
}

}  // namespace
}  // namespace duvo
