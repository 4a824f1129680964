/*
 * Checks the text of log lines and the handling of the log file on disk. The formatting tests call
 * EventLog in this process under a temporary TZ. The file tests start helper programs, nearly all
 * with HOME in a temporary folder, wait for them to exit and look at what they left there. Helpers
 * come back as raw pointers, so each has to end up in finishedWell, which deletes it, or in a
 * smart pointer.
 */
#include "DuvoPlatform/Support/EventLog.h"
#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace duvo {
namespace {

using namespace std::chrono;

// 2026-03-14 08:26:53.589 UTC.
const system_clock::time_point exampleTime = system_clock::time_point(seconds(1773476813)) + milliseconds(589);

// Puts the process in another time zone for one scope. TZ belongs to the whole process, so scopes
// have to nest: each object puts back the value it found.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // The value is copied because setenv may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        // The C library need not reread TZ by itself, so tzset follows each change.
        tzset();
    }
    ~TimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

struct ZoneCase {
    const char* zone;
    const char* stamp;
};

TEST(EventLog, LineHasLocalTimeWithMillisecondsAndOffset) {
    // POSIX zones give the hours to add to local time to reach UTC, so their signs are the reverse
    // of the printed offset: CET-1 is an hour ahead, and NST3:30 turns 08:26 into 04:56 with
    // -0330.
    const ZoneCase cases[] = {
        {"UTC0", "2026-03-14T08:26:53.589Z"},
        {"CET-1", "2026-03-14T09:26:53.589+0100"},
        {"EST5", "2026-03-14T03:26:53.589-0500"},
        {"IST-5:30", "2026-03-14T13:56:53.589+0530"},
        {"NST3:30", "2026-03-14T04:56:53.589-0330"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.zone);
        TimeZone zone(example.zone);
        EXPECT_EQ(EventLog::line(exampleTime, "host", "listening on port 9743 as Mac mini"),
                  std::string(example.stamp) + " host: listening on port 9743 as Mac mini\n");
    }
}

TEST(EventLog, MillisecondsAreCutNotRounded) {
    TimeZone zone("UTC0");
    // 999,999 microseconds are 999.999 ms; rounding would carry into the next second and print
    // 08:26:54.000.
    EXPECT_EQ(EventLog::line(system_clock::time_point(seconds(1773476813)) + microseconds(999'999), "app", ""),
              "2026-03-14T08:26:53.999Z app: \n");
}

TEST(EventLog, ControlCharactersInTheMessageCannotStartALine) {
    struct Case {
        std::string message;
        std::string written;
    };
    // Backslashes are doubled, so a typed backslash and n stay distinct from an escaped line feed.
    // Encoded C1 controls, line separators and broken UTF-8 are written byte by byte. The explicit
    // length 8 keeps the text after the NUL, and the split literal stops the 2 from joining the
    // hex escape before it.
    const Case cases[] = {
        {"", ""},
        {"plain text, ünïcode and 👋", "plain text, ünïcode and 👋"},
        {"first\n2026-01-01T00:00:00.000Z app: forged", "first\\n2026-01-01T00:00:00.000Z app: forged"},
        {"carriage\rreturn\ttab", "carriage\\rreturn\\ttab"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "2J", "c1 \\xc2\\x9b2J"},
        {"separator \xe2\x80\xa8 here", "separator \\xe2\\x80\\xa8 here"},
        {"not utf-8 \xff\xfe", "not utf-8 \\xff\\xfe"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
    };
    TimeZone zone("UTC0");
    for (const auto& example : cases) {
        SCOPED_TRACE(example.written);
        EXPECT_EQ(EventLog::escaped(example.message), example.written);
        const std::string line = EventLog::line(exampleTime, "viewer", example.message);
        EXPECT_EQ(line, "2026-03-14T08:26:53.589Z viewer: " + example.written + "\n");
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
}

// Starts a helper with the given environment (the test's own, with HOME as given, or without
// HOME when it is nothing).
QProcess* startHelper(const std::string& helper, const std::optional<QString>& home, const QStringList& arguments,
                      const QString& workingFolder = {}) {
    // The caller owns the result, which may not be running yet; a failed start shows up later,
    // when the caller waits.
    auto* process = new QProcess;
    auto environment = QProcessEnvironment::systemEnvironment();
    if (home) {
        environment.insert("HOME", *home);
    } else {
        environment.remove("HOME");
    }
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!workingFolder.isEmpty()) process->setWorkingDirectory(workingFolder);
    process->start(QString::fromStdString(test::helperPath(helper)), arguments);
    return process;
}

// Runs the writer helper under the given home folder and waits for it.
QProcess* startWriter(const QString& home, const QStringList& arguments) {
    return startHelper("EventLogWriter", home, arguments);
}

// Waits at most 60 seconds and deletes the process, so the pointer is dead afterwards. The exit
// code means something only after a normal exit, hence the order of the checks. Deleting a
// QProcess that still runs kills it.
bool finishedWell(QProcess* process) {
    const bool done = process->waitForFinished(60'000);
    const bool well = done && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    delete process;
    return well;
}

// Returns the lines without their feeds; a missing or empty file gives none. A last line without a
// feed fails the test but is still returned, so the callers' counts include it.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty()) {
        EXPECT_EQ(text.back(), '\n');
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Group 1 is the whole stamp, 2 its zone, 3 the category and 4 the message. The tests pick 3 and 4
// by number, so a new group before them would shift both.
const std::regex stampedLine(R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{4})) (\w+): (.*))");

TEST(EventLog, FirstWriteMakesTheFolderAndFileWithOneLine) {
    test::application();
    QTemporaryDir home;
    ASSERT_TRUE(finishedWell(startWriter(home.path(), {"app", "1", "first line\nwith a feed"})));
    const auto file = std::filesystem::path(home.path().toStdString()) / "Library/Logs/Duvo/events.log";
    const auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, stampedLine)) << lines[0];
    EXPECT_EQ(match[3], "app");
    EXPECT_EQ(match[4], "first line\\nwith a feed");
}

TEST(EventLog, AnUnwritableLogFolderLosesTheLineQuietly) {
    test::application();
    QTemporaryDir home;
    // A plain file where the folder belongs: neither the folder nor the log can be made.
    std::filesystem::create_directories(std::filesystem::path(home.path().toStdString()) / "Library/Logs");
    std::ofstream(std::filesystem::path(home.path().toStdString()) / "Library/Logs/Duvo") << "in the way";
    // Losing the lines must not fail the writer: it still exits with code 0.
    EXPECT_TRUE(finishedWell(startWriter(home.path(), {"app", "3"})));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home.path().toStdString()) / "Library/Logs/Duvo/events.log"));
}

TEST(EventLog, TwoProcessesAppendingLoseAndTearNoLine) {
    test::application();
    QTemporaryDir home;
    // Both writers' lines together have to stay under the log's cap: only events.log is read, so
    // lines moved aside would count as lost.
    constexpr int perWriter = 10'000;
    QProcess* first = startWriter(home.path(), {"alpha", QString::number(perWriter)});
    // Both are started before either is waited for, so that their writes can overlap.
    QProcess* second = startWriter(home.path(), {"bravo", QString::number(perWriter)});
    ASSERT_TRUE(finishedWell(first));
    ASSERT_TRUE(finishedWell(second));

    const auto lines = linesOf(std::filesystem::path(home.path().toStdString()) / "Library/Logs/Duvo/events.log");
    ASSERT_EQ(lines.size(), 2u * perWriter);
    // Holds the index expected next from each writer. Lines of the two may interleave freely, as
    // only the order within a category is checked.
    std::map<std::string, int> nextIndex{{"alpha", 0}, {"bravo", 0}};
    const std::regex body(R"(line (\d+) x+)");
    for (const auto& line : lines) {
        std::smatch match, numbered;
        ASSERT_TRUE(std::regex_match(line, match, stampedLine)) << line;
        const std::string category = match[3];
        const std::string message = match[4];
        ASSERT_TRUE(nextIndex.contains(category)) << line;
        ASSERT_TRUE(std::regex_match(message, numbered, body)) << line;
        // Each writer's lines arrive whole and in the order written.
        EXPECT_EQ(std::stoi(numbered[1]), nextIndex[category]) << line;
        // Going on from the number read keeps one gap from failing every later line.
        nextIndex[category] = std::stoi(numbered[1]) + 1;
    }
    EXPECT_EQ(nextIndex["alpha"], perWriter);
    EXPECT_EQ(nextIndex["bravo"], perWriter);
}

// A log that reaches its cap moves aside to ".1", the one before to ".2", and the oldest is
// dropped: two full files and the current one at most, with the newest lines in the current.
TEST(EventLog, AFullLogMovesAsideAndKeepsTwoOlderFiles) {
    test::application();
    QTemporaryDir home;
    const auto folder = std::filesystem::path(home.path().toStdString()) / "Library/Logs/Duvo";
    std::filesystem::create_directories(folder);
    // The payload alone is as long as the cap, so the file starts out over it. The mark in its
    // first line tells which file it was after the moves.
    auto fill = [&](const std::string& mark) {
        std::ofstream file(folder / "events.log", std::ios::binary | std::ios::trunc);
        file << mark << '\n' << std::string(EventLog::maxFileBytes, 'x') << '\n';
    };
    auto firstLine = [&](const std::string& name) {
        std::ifstream file(folder / name);
        std::string line;
        std::getline(file, line);
        return line;
    };
    // After the first round "first" is in .1; after the second it is in .2 with "second" in .1;
    // the third drops "first" and leaves "second" in .2 and "third" in .1.
    for (const char* mark : {"first", "second", "third"}) {
        SCOPED_TRACE(mark);
        fill(mark);
        ASSERT_TRUE(finishedWell(startWriter(home.path(), {"app", "3"})));
        // The line that crossed the cap went with the full file; the next two start anew.
        const auto lines = linesOf(folder / "events.log");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("line 1"), std::string::npos) << lines[0];
        EXPECT_EQ(firstLine("events.log.1"), mark);
    }
    EXPECT_EQ(firstLine("events.log.2"), "second");
    EXPECT_FALSE(std::filesystem::exists(folder / "events.log.3"));
}

TEST(EventLog, WithoutAHomeFolderNothingLandsInTheWorkingFolder) {
    test::application();
    // Each of these could turn the log path into a relative one, which would resolve against the
    // working folder.
    for (const std::optional<QString>& home : {std::optional<QString>(), std::optional<QString>(""),
                                               std::optional<QString>("relative/home")}) {
        SCOPED_TRACE(home ? "HOME=\"" + home->toStdString() + "\"" : "no HOME");
        QTemporaryDir working;
        EXPECT_TRUE(finishedWell(startHelper("EventLogWriter", home, {"app", "1"}, working.path())));
        EXPECT_TRUE(std::filesystem::is_empty(working.path().toStdString()));
    }
}

TEST(EventLog, ThreadsStillWritingWhileTheProcessEndsDoNoHarm) {
    test::application();
    QTemporaryDir home;
    const auto file = std::filesystem::path(home.path().toStdString()) / "Library/Logs/Duvo/events.log";
    // All runs share one home, so the log grows across them. A race at exit need not show in a
    // single run, hence the many.
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        // Dropping the process object ends a helper that hangs.
        const std::unique_ptr<QProcess> process(startHelper("EventLogAtExit", home.path(), {"4"}));
        ASSERT_TRUE(process->waitForFinished(20'000)) << "the helper hangs at exit";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
    }
    // What main wrote before it returned was still written out at exit, every time (the
    // threads write megabytes, so the log has moved aside on the way).
    int mainLines = 0;
    // linesOf also fails on a part that ends in the middle of a line. The count reaches 40 only if
    // no file holding such a line was dropped, so the runs together must fit in these three.
    for (const char* suffix : {"", ".1", ".2"}) {
        std::filesystem::path part = file;
        part += suffix;
        for (const auto& line : linesOf(part)) {
            if (line.ends_with(" app: main is done")) ++mainLines;
        }
    }
    EXPECT_EQ(mainLines, 40);
}

}  // namespace
}  // namespace duvo
