/*
 * Checks how the watchdog decides about an ended instance and, separately, how the marker file is
 * read, how processes are matched to an executable and how the unit text quotes a path. A decision
 * test typically makes an instance known through poll() or appeared(), changes the world, reports
 * the end and then looks at the logged lines or the number of relaunches. The decision falls
 * inside ended() or poll() itself, so the marker, the running list and the clock must be set
 * before that call. The other tests work on real files and on the test process itself.
 */
#include "Watchdog/Watch/Processes.h"
#include "Watchdog/Watch/Watchdog.h"
#include "DuvoKit/Companions/WatchdogUnit.h"

#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace duvo {
namespace {

// The watchdog's decisions against a scripted world: which instances run, what the marker
// says, the clock, and whether a relaunch starts.
struct World {
    std::vector<Instance> running;
    std::optional<std::string> marker;
    // The clock stands still until a test moves it, so crashes without a new time all fall within
    // the same 120 s.
    double now = 1000.0;
    bool relaunchFails = false;
    // Advances only when a relaunch succeeds, so the id in the log tells how many did: 903 is the
    // fourth. A relaunched id isn't added to the running list.
    std::int64_t nextPid = 900;
    std::vector<std::string> lines;
    int relaunches = 0;
    // What the ended run held down; each release lets go of it.
    std::string held;
    int releases = 0;

    // The callbacks keep a pointer to this World and read its fields at each call. It must outlive
    // the watchdog and stay where it is, so tests declare it first.
    Watchdog make() {
        return Watchdog(Watchdog::World{
            .running = [this] { return running; },
            .marker = [this] { return marker; },
            .now = [this] { return now; },
            .relaunch = [this]() -> Watchdog::Relaunch {
                // Counted before the failure is looked at: relaunches is the number of tries, not
                // of successes.
                ++relaunches;
                if (relaunchFails) return {std::nullopt, "no such file"};
                return {nextPid++, {}};
            },
            .log = [this](const std::string& line) { lines.push_back(line); },
            .release =
                [this] {
                    ++releases;
                    // Hands the text over and empties it, so a second release returns "" and logs
                    // nothing.
                    return std::exchange(held, {});
                },
        });
    }
};

// Starts the watchdog with one instance running, then lets that instance crash with its own id
// in the marker; returns the lines logged for the crash.
std::vector<std::string> crash(World& world, Watchdog& watchdog, Instance instance) {
    world.running = {instance};
    // Makes the instance known while it is still listed; the end is reported after the list is
    // emptied.
    watchdog.poll();
    world.running = {};
    world.marker = std::to_string(instance.pid);
    world.lines.clear();
    watchdog.ended(instance);
    return world.lines;
}

TEST(WatchdogRules, StartLineNamesItselfAndTheFolder) {
    World world;
    auto watchdog = world.make();
    watchdog.start(512, "/opt/Duvo.app");
    EXPECT_EQ(world.lines, std::vector<std::string>{"started (512), watching /opt/Duvo.app"});
}

TEST(WatchdogRules, NormalQuitIsLoggedOnceAndNotRelaunched) {
    World world;
    world.running = {{40, 7}};
    auto watchdog = world.make();
    watchdog.start(1, "/a.app");
    world.lines.clear();
    world.running = {};
    watchdog.ended({40, 7});  // the marker was deleted
    // The notice moved {40, 7} from the known to the handled instances, so these polls have
    // nothing left to decide.
    watchdog.poll();
    watchdog.poll();
    EXPECT_EQ(world.lines, std::vector<std::string>{"Duvo (40) quit; not started again"});
    EXPECT_EQ(world.relaunches, 0);
}

TEST(WatchdogRules, CrashIsRelaunchedOnceThoughBothNoticeAndPollReportIt) {
    World world;
    auto watchdog = world.make();
    const auto lines = crash(world, watchdog, {41, 7});
    // The lines were copied before this poll, so the relaunch count is what shows that the poll
    // did nothing more.
    watchdog.poll();
    EXPECT_EQ(lines, (std::vector<std::string>{"Duvo (41) stopped without quitting: starting it again",
                                               "Duvo started again (900)"}));
    EXPECT_EQ(world.relaunches, 1);
}

TEST(WatchdogRules, FourCrashesWithin120sGiveThreeRelaunchesAndLaterOnesAgain) {
    World world;
    auto watchdog = world.make();
    for (int i = 0; i < 3; ++i) {
        // Restarts at 1000, 1030 and 1060 use up the three allowed. At 1100 the oldest is 100 s
        // old and still counts.
        world.now = 1000.0 + 30.0 * i;
        crash(world, watchdog, {50 + i, 1});
    }
    world.now = 1100.0;
    EXPECT_EQ(crash(world, watchdog, {60, 1}),
              std::vector<std::string>{"Duvo (60) stopped without quitting, 3 times within 120 s: not started again"});
    EXPECT_EQ(world.relaunches, 3);

    // The oldest restart (at 1000) is now more than 120 s old.
    world.now = 1120.5;
    // At 1120.5 the restart at 1000 is 120.5 s old and drops out, leaving two. The refused crash
    // at 1100 took no id and isn't counted as a restart: with it, 1030, 1060 and 1100 would fill
    // the limit again.
    EXPECT_EQ(crash(world, watchdog, {61, 1}).back(), "Duvo started again (903)");
    EXPECT_EQ(world.relaunches, 4);
}

TEST(WatchdogRules, CrashWhileAnotherInstanceRunsRelaunchesNothing) {
    World world;
    auto watchdog = world.make();
    world.running = {{70, 1}, {71, 1}};
    watchdog.poll();
    world.running = {{71, 1}};
    world.marker = "70";
    world.lines.clear();
    // Another running instance is looked for before the restart policy is asked, so this crash
    // uses up none of the three restarts.
    watchdog.ended({70, 1});
    EXPECT_EQ(world.lines,
              std::vector<std::string>{"Duvo (70) stopped without quitting; another Duvo is running"});
    EXPECT_EQ(world.relaunches, 0);
}

// What a run that ended without quitting held down comes up at once, whether or not it is
// started again; a run that quit let go itself, and another Duvo still running holds its own.
TEST(WatchdogRules, WhatAnEndedRunHeldIsLetGoStartedAgainOrNot) {
    World world;
    auto watchdog = world.make();
    for (int i = 0; i < 4; ++i) {
        world.held = "released what an earlier run held: keys [50]";
        const auto lines = crash(world, watchdog, {80 + i, 1});
        // A restarted crash logs three lines here, the refused fourth only two: the release and
        // the refusal. The assertion also guards the index below.
        ASSERT_GE(lines.size(), 2u) << i;
        EXPECT_EQ(lines[0], "released what an earlier run held: keys [50]") << i;
    }
    EXPECT_EQ(world.releases, 4);
    EXPECT_EQ(world.relaunches, 3);

    world.running = {{90, 1}, {91, 1}};
    watchdog.poll();
    world.running = {{91, 1}};
    world.marker = "90";
    // Instance 91 still runs, so the decision ends before the release.
    watchdog.ended({90, 1});
    world.running = {{92, 1}};
    // Instance 91 is gone now, but the marker names 90, so this poll logs it as quit and releases
    // nothing. It also makes 92 known.
    watchdog.poll();
    world.running = {};
    world.marker.reset();
    watchdog.ended({92, 1});
    EXPECT_EQ(world.releases, 4);
}

TEST(WatchdogRules, TheEndingInstanceItselfIsNotAnotherOne) {
    World world;
    auto watchdog = world.make();
    world.running = {{72, 1}};
    watchdog.poll();
    world.marker = "72";
    watchdog.ended({72, 1});  // still listed for a moment after its notice
    // The watchdog takes {72, 1} out of its copy of the list before checking whether it is empty;
    // otherwise the instance would pass for another Duvo and not be restarted.
    EXPECT_EQ(world.relaunches, 1);
}

TEST(WatchdogRules, MarkerTextDecidesWhoCrashed) {
    struct Case {
        std::optional<std::string> marker;
        bool relaunched;
    };
    // Blanks and line ends around the id are accepted. Text that is no number, another instance's
    // id, an empty marker and no marker all count as a quit.
    const Case cases[] = {
        {" 512\n", true}, {"512", true}, {"\t512 \r\n", true}, {"abc", false}, {"5l2", false},
        {"", false},      {"513", false}, {std::nullopt, false},
    };
    for (const auto& row : cases) {
        // Each row needs a new watchdog: one that has decided about {512, 3} would ignore it in
        // the next row.
        World world;
        auto watchdog = world.make();
        world.running = {{512, 3}};
        watchdog.poll();
        world.running = {};
        world.marker = row.marker;
        watchdog.ended({512, 3});
        EXPECT_EQ(world.relaunches, row.relaunched ? 1 : 0) << (row.marker ? *row.marker : "(none)");
    }
}

TEST(WatchdogRules, FailedRelaunchIsLoggedAndCounts) {
    World world;
    world.relaunchFails = true;
    auto watchdog = world.make();
    // The policy is asked before the relaunch is tried and isn't told how it went, so a failed try
    // uses up a restart like any other.
    EXPECT_EQ(crash(world, watchdog, {80, 1}).back(), "Duvo couldn\u2019t be started again: no such file");
    crash(world, watchdog, {81, 1});
    crash(world, watchdog, {82, 1});
    EXPECT_EQ(crash(world, watchdog, {83, 1}).back(),
              "Duvo (83) stopped without quitting, 3 times within 120 s: not started again");
    EXPECT_EQ(world.relaunches, 3);
}

TEST(WatchdogRules, NewInstanceReusingAHandledPidIsHandled) {
    World world;
    auto watchdog = world.make();
    // An instance is its pid together with its start, so {90, 100} and {90, 250} are decided
    // separately.
    crash(world, watchdog, {90, 100});
    // Same id, later start: a new instance.
    world.now += 1;
    crash(world, watchdog, {90, 250});
    EXPECT_EQ(world.relaunches, 2);
    // The very same instance again: nothing.
    world.marker = "90";
    // The marker names 90 again, so only the record of handled instances prevents a third
    // relaunch.
    watchdog.ended({90, 250});
    EXPECT_EQ(world.relaunches, 2);
}

TEST(WatchdogRules, ShortLivedInstanceSeenOnlyByItsNoticeIsHandled) {
    World world;
    auto watchdog = world.make();
    // The running list stays empty throughout: the decision doesn't depend on a poll having seen
    // the instance.
    watchdog.appeared({95, 1});  // started and ended between two polls
    world.marker = "95";
    watchdog.ended({95, 1});
    EXPECT_EQ(world.relaunches, 1);
}

TEST(WatchdogRules, PollFindsACrashWithoutNotice) {
    World world;
    auto watchdog = world.make();
    world.running = {{96, 1}};
    watchdog.poll();
    world.running = {};
    world.marker = "96";
    // The first poll only learned of the instance. This one misses it in the list and decides just
    // as a notice would.
    watchdog.poll();
    EXPECT_EQ(world.relaunches, 1);
}

// folder is initialised from temporary, so temporary has to be declared first.
class MarkerFile : public ::testing::Test {
protected:
    QTemporaryDir temporary;
    std::filesystem::path folder = temporary.path().toStdString();
};

TEST_F(MarkerFile, IsReadBoundedAndNeverThroughALink) {
    const auto marker = folder / "running";
    std::ofstream(marker) << " 512\n";
    // The text comes back as it stands, blank and newline included; trimming is left to the
    // comparison with the id.
    EXPECT_EQ(Processes::readMarker(marker), " 512\n");

    // A link to a real marker names nobody.
    const auto link = folder / "link";
    std::filesystem::create_symlink(marker, link);
    // Without marker text the watchdog takes an ending for a quit, so a refused file leads to no
    // restart.
    EXPECT_EQ(Processes::readMarker(link), std::nullopt);

    // 10 MB of text is not read at all.
    const auto huge = folder / "huge";
    std::ofstream(huge) << std::string(10 * 1024 * 1024, '1');
    EXPECT_EQ(Processes::readMarker(huge), std::nullopt);

    // A folder or a pipe in its place names nobody, and reading never blocks.
    std::filesystem::create_directory(folder / "folder");
    EXPECT_EQ(Processes::readMarker(folder / "folder"), std::nullopt);
    // Nobody writes to this pipe. An ordinary open for reading would wait for a writer and hold up
    // the watchdog's main thread.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(Processes::readMarker(folder / "pipe"), std::nullopt);
    EXPECT_EQ(Processes::readMarker(folder / "missing"), std::nullopt);
}

TEST(WatchdogProcesses, FindsThisProcessByItsExecutableOnly) {
    const auto self = std::filesystem::canonical("/proc/self/exe");
    const auto found = Processes::running(self);
    // Other processes may run the same executable, so this one is picked out by its id.
    const auto mine = std::find_if(found.begin(), found.end(), [](const Instance& i) { return i.pid == ::getpid(); });
    ASSERT_NE(mine, found.end());
    EXPECT_EQ(Processes::instance(::getpid(), self), *mine);
    EXPECT_GT(mine->started, 0u);
    // The id alone isn't enough: the same process is not found under another executable.
    EXPECT_EQ(Processes::instance(::getpid(), "/usr/bin/true"), std::nullopt);
    EXPECT_EQ(Processes::instance(1, self), std::nullopt);
}

TEST(WatchdogUnit, QuotesTheProgramPath) {
    struct Case {
        std::string path;
        std::optional<std::string> execStart;
    };
    // In a unit file "%" starts a specifier and "$" a variable, so both are doubled: /x/100%/$HOME
    // becomes /x/100%%/$$HOME. Quotes and backslashes get a backslash. A relative path, a line
    // break, which would begin a second ExecStart line, and a byte that isn't UTF-8 give no text
    // at all.
    const Case cases[] = {
        {"/opt/Duvo.app/Contents/MacOS/DuvoWatchdog", "ExecStart=\"/opt/Duvo.app/Contents/MacOS/DuvoWatchdog\"\n"},
        {"/home/a b/Duvo.app/W", "ExecStart=\"/home/a b/Duvo.app/W\"\n"},
        {"/x/100%/$HOME/\"q\"\\", "ExecStart=\"/x/100%%/$$HOME/\\\"q\\\"\\\\\"\n"},
        {"relative/DuvoWatchdog", std::nullopt},
        {"/x/line\nExecStart=/bin/sh", std::nullopt},
        {std::string("/x/\xff"), std::nullopt},
    };
    for (const auto& row : cases) {
        const auto text = WatchdogUnit::text(row.path);
        // Has to be an assertion: the lines below dereference execStart whenever there is a text.
        ASSERT_EQ(text.has_value(), row.execStart.has_value()) << row.path;
        if (!text) continue;
        EXPECT_NE(text->find(*row.execStart), std::string::npos) << *text;
        EXPECT_NE(text->find("\nRestart=no\n"), std::string::npos);
        // The fixed number of lines shows that the path added none of its own.
        EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 10);
    }
}

}  // namespace
}  // namespace duvo
