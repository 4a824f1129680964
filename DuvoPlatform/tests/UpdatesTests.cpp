/*
 * Tests the updater from feed to installed application, and the archive unpacker on its own. The
 * update tests write an installed bundle at build 10, serve a feed and an archive over local
 * HTTPS, then create an Updates object, start it and ask for a check. Results are read from the
 * "updates" log lines, the files on disk and the relaunch count. The bundle, settings and limits
 * must be in place before makeUpdates(), and time moves only when a test advances the clock. The
 * unpacking tests feed hand-made tar archives straight to UpdateArchive::unpack and look at the
 * folder afterwards.
 */
#include "DuvoKit/Core/Bytes.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Updates/UpdateArchive.h"
#include "DuvoPlatform/Updates/Updates.h"
#include "TestSupport.h"
#include "UpdateFeed.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>

namespace duvo {
namespace {

namespace fs = std::filesystem;
using test::appcast;
using test::authority;
using test::HttpsServer;
using test::infoPlist;
using test::SigningKey;
using test::tar;
using test::TarEntry;

// Services that hand out weak pointers to themselves are made only through make().
static_assert(!std::is_constructible_v<Updater, fs::path, UpdaterSettings>);
static_assert(!std::is_constructible_v<Updates, fs::path, UpdaterSettings, std::function<double()>>);

// Lets the event loop run a while, for checking that something does not happen.
void settle() { test::runFor(std::chrono::milliseconds(300)); }

// A missing file reads as an empty string, so a comparison with the expected content fails instead
// of throwing.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of the statement, so the data can be read back on return.
void writeFile(const fs::path& path, std::string_view data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A new private folder in the system's temporary folder.
fs::path makeTemporaryFolder(const std::string& prefix) {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the same
    // string then holds the real path.
    std::string path = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    EXPECT_NE(mkdtemp(path.data()), nullptr);
    return path;
}

// Names made directly in a folder (created or moved in) from construction on.
class FolderWatch {
public:
    // Non-blocking, so that reading stops when no event is left instead of waiting for the next
    // one. The folder must already exist, and only its direct entries are reported.
    explicit FolderWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Reading removes events from the queue, so a second call returns only names made since the
    // first. Unlike a listing, this also shows entries that were created and removed again.
    std::vector<std::string> made() const {
        std::vector<std::string> names;
        // The kernel packs events of varying length into the buffer; it is aligned because the
        // event headers are read in place.
        alignas(inotify_event) char buffer[4096];
        ssize_t length = 0;
        while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (const char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                names.emplace_back(event->len ? event->name : "");
                // The name's length includes its padding zeros, so header plus length lands
                // exactly on the next event.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

// Each test gets its own folder, server, signing key and clock, so no state passes from one to the
// next.
class UpdatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before any connection: it makes the process trust the test CA that signed the
        // server's certificate.
        authority();
        folder = makeTemporaryFolder("duvo-updates");
        // Only the path is set here; makeBundle() creates the folder and its contents.
        bundle = folder / "Apps" / "Duvo.app";
        downloads = folder / "downloads";
        fs::create_directory(downloads);
        server = std::make_unique<HttpsServer>();
        // Installed before any Updates object exists, so the very first line from start() is
        // captured too.
        EventLog::setObserver([this](std::string_view category, std::string_view message) {
            if (category != "updates") return;
            lines.emplace_back(message);
            // Called while the line is being logged, which lets a test inspect the disk at that
            // exact point of an update.
            if (onLine) onLine(lines.back());
        });
    }

    void TearDown() override {
        // The updater goes first: it may still log through the observer or hold a download, and
        // both are dealt with below.
        if (updates) updates.reset();
        EventLog::setObserver({});
        // Whatever became of it, no download outlives its check.
        EXPECT_TRUE(fs::is_empty(downloads));
        fs::remove_all(folder);
    }

    // The installed application: build 10, showing 1.0.
    void makeBundle(std::optional<std::string> feed) {
        std::map<std::string, std::string> info = {{"CFBundleShortVersionString", "1.0"},
                                                   {"CFBundleVersion", "10"},
                                                   {"CFBundleExecutable", "Duvo"},
                                                   {"SUPublicEDKey", key.publicText()}};
        // Without a feed the key is left out of the property list altogether.
        if (feed) info["SUFeedURL"] = *feed;
        writeFile(bundle / "Contents" / "Info.plist", infoPlist(info));
        writeFile(bundle / "Contents" / "MacOS" / "Duvo", "old");
    }

    // An archive of the application folder at another build.
    static std::string release(const std::string& build, const std::string& display) {
        const std::string plist = infoPlist({{"CFBundleShortVersionString", display},
                                             {"CFBundleVersion", build},
                                             {"CFBundleExecutable", "Duvo"}});
        // The inner Contents and MacOS folders have no entries of their own, so the unpacker has
        // to create them.
        return tar({{"Duvo.app/", '5', "", "", 0755},
                    {"Duvo.app/Contents/Info.plist", '0', plist},
                    {"Duvo.app/Contents/MacOS/Duvo", '0', "new " + build, "", 0755}});
    }

    // Serves a feed offering `archive` as build `build`, signed with `signature`.
    void offer(const std::string& build, const std::string& display, const std::string& archive,
               const std::string& signature) {
        // Archive and signature are passed separately so that a test can pair an archive with the
        // signature of another. Calling it again replaces what the next check sees.
        server->files["/Duvo.tar"] = QByteArray::fromStdString(archive);
        server->files["/appcast.xml"] =
            QByteArray::fromStdString(appcast(build, display, server->url("/Duvo.tar"), signature));
    }

    // The settings are filled in and handed over here, so largestArchive has to be set beforehand.
    // The clock is read through the lambda, so later changes to it reach the running updater.
    void makeUpdates() {
        UpdaterSettings settings;
        // Stands in for starting the application again: it only counts the calls and checks the
        // path.
        settings.relaunch = [this](const fs::path& relaunched) {
            ++relaunches;
            EXPECT_EQ(relaunched, bundle);
        };
        settings.downloads = downloads;
        if (largestArchive) settings.largestArchive = *largestArchive;
        updates = Updates::make(bundle, settings, [this] { return clock; });
    }

    // Another check past the once-a-minute throttle, run until a line with one of these starts
    // is logged; the log then holds only this check's lines.
    bool checkAgainUntil(std::initializer_list<std::string> starts) {
        // Cleared first, so a line from an earlier check cannot satisfy the wait. Adding 120
        // seconds puts this check well past the minute since the last one.
        lines.clear();
        clock += 120;
        updates->checkNow("--check-updates");
        return test::runUntil([&] { return std::any_of(starts.begin(), starts.end(), [&](const std::string& start) {
            return hasLineStarting(start);
        }); });
    }
    // Matches a whole line exactly; the variant below matches only the beginning, for lines whose
    // ending varies.
    bool hasLine(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool hasLineStarting(const std::string& start) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    }
    std::string installedBinary() const { return readFile(bundle / "Contents" / "MacOS" / "Duvo"); }
    // Nothing but the application is left beside it: no stage, no previous copy.
    std::vector<std::string> besideBundle() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(bundle.parent_path())) names.push_back(entry.path().filename());
        return names;
    }
    std::string allLines() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }

    fs::path folder;
    fs::path bundle;
    fs::path downloads;
    // Unset keeps the limit that UpdaterSettings starts with.
    std::optional<std::int64_t> largestArchive;
    std::function<void(const std::string&)> onLine;  // each line as it is logged
    std::unique_ptr<HttpsServer> server;
    SigningKey key;
    std::vector<std::string> lines;
    std::shared_ptr<Updates> updates;
    // Seconds as the updater sees them; they advance only where a test adds to them.
    double clock = 1000;
    int relaunches = 0;
};

// Follows one update through its whole life: found, downloaded, held back while busy, installed
// when idle, and then gone.
TEST_F(UpdatesTest, NewerSignedUpdateWaitsWhileBusyAndInstallsWhenIdle) {
    makeBundle(server->url("/appcast.xml"));
    const std::string archive = release("11", "1.1");
    offer("11", "1.1", archive, key.sign(archive));
    makeUpdates();
    bool idle = false;
    int changes = 0;
    updates->isIdle = [&] { return idle; };
    updates->onChange = [&] { ++changes; };

    updates->start();
    // start() logs before it returns, so the line is there without running the event loop.
    EXPECT_EQ(lines.at(0), "checking " + server->url("/appcast.xml") + " every 24 h; this is 1.0 (10)");
    updates->checkNow("--check-updates");
    ASSERT_TRUE(test::runUntil([&] { return updates->waiting().has_value(); })) << allLines();

    EXPECT_EQ(updates->waiting(), "1.1 (11)");
    // Becoming ready is announced exactly once, not at each stage of the check and download.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(hasLine("checking now: --check-updates"));
    EXPECT_TRUE(hasLine("found 1.1 (11) after: --check-updates"));
    EXPECT_TRUE(hasLine("downloaded 1.1 (11); its signature is checked next"));
    EXPECT_EQ(lines.back(), "1.1 (11) ready: installs when no window from another Mac is open, or on quit");
    EXPECT_EQ(installedBinary(), "old");

    // Still busy: nothing installs, and background checks are skipped while it waits.
    updates->idleChanged();
    // Moves past the one-minute throttle, so that only the waiting update can be what holds the
    // next check back.
    clock += 120;
    updates->checkNow("a newer peer");
    settle();
    EXPECT_EQ(installedBinary(), "old");
    EXPECT_EQ(relaunches, 0);
    EXPECT_FALSE(hasLine("checking now: a newer peer"));

    idle = true;
    // The install finishes inside this call: the checks below run without the event loop turning
    // in between.
    updates->idleChanged();
    EXPECT_TRUE(hasLine("installing 1.1 (11) now: no window from another Mac is open"));
    EXPECT_TRUE(hasLine("installing 1.1 (11); Duvo starts again"));
    EXPECT_EQ(installedBinary(), "new 11");
    EXPECT_EQ(Updates::version(bundle), "1.1 (11)");
    EXPECT_EQ(relaunches, 1);
    // The new copy has taken the old one's place under the same name, and nothing used on the way
    // is left behind.
    EXPECT_EQ(besideBundle(), std::vector<std::string>{"Duvo.app"});
    EXPECT_EQ(updates->waiting(), std::nullopt);

    // Once installed, nothing is left to run.
    updates->idleChanged();
    updates->installWaiting();
    EXPECT_EQ(relaunches, 1);
}

// isIdle is never set here, and the updater is expected to treat that as idle.
TEST_F(UpdatesTest, UpdateReadyWhileIdleInstallsAtOnce) {
    makeBundle(server->url("/appcast.xml"));
    const std::string archive = release("12", "1.2");
    offer("12", "1.2", archive, key.sign(archive));
    makeUpdates();
    updates->start();
    updates->checkNow("--check-updates");
    // Waits for the relaunch rather than for waiting(), since an update that installs at once need
    // not be seen waiting.
    ASSERT_TRUE(test::runUntil([&] { return relaunches == 1; })) << allLines();
    EXPECT_FALSE(hasLineStarting("1.2 (12) ready"));
    EXPECT_TRUE(hasLine("installing 1.2 (12) now: no window from another Mac is open"));
    EXPECT_EQ(installedBinary(), "new 12");
}

TEST_F(UpdatesTest, InstallWaitingFromTheMenu) {
    makeBundle(server->url("/appcast.xml"));
    const std::string archive = release("11", "1.1");
    offer("11", "1.1", archive, key.sign(archive));
    makeUpdates();
    // Busy throughout, so the install further down can come only from the explicit request, which
    // does not ask whether the application is idle.
    updates->isIdle = [] { return false; };
    updates->installWaiting();  // nothing waits yet: nothing happens
    EXPECT_TRUE(lines.empty());
    updates->start();
    updates->checkNow("--check-updates");
    ASSERT_TRUE(test::runUntil([&] { return updates->waiting().has_value(); })) << allLines();
    updates->installWaiting();
    EXPECT_TRUE(hasLine("installing 1.1 (11) now: asked from the menu"));
    EXPECT_EQ(installedBinary(), "new 11");
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(updates->waiting(), std::nullopt);
}

// Quitting installs the waiting update even while busy, but must not start the application again.
TEST_F(UpdatesTest, WaitingUpdateInstallsAtQuitWithoutRestarting) {
    makeBundle(server->url("/appcast.xml"));
    const std::string archive = release("11", "1.1");
    offer("11", "1.1", archive, key.sign(archive));
    makeUpdates();
    updates->isIdle = [] { return false; };
    updates->start();
    updates->checkNow("--check-updates");
    ASSERT_TRUE(test::runUntil([&] { return updates->waiting().has_value(); })) << allLines();
    // The application quits: its event loop ends and announces it.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    // This line reads the same as for an install that restarts; the relaunch count of 0 tells the
    // two apart.
    EXPECT_TRUE(hasLine("installing 1.1 (11); Duvo starts again"));
    EXPECT_EQ(installedBinary(), "new 11");
    EXPECT_EQ(relaunches, 0);
    EXPECT_EQ(besideBundle(), std::vector<std::string>{"Duvo.app"});
}

TEST_F(UpdatesTest, TamperedArchiveIsRefusedAndNothingInstalls) {
    makeBundle(server->url("/appcast.xml"));
    const std::string archive = release("11", "1.1");
    std::string tampered = archive;
    // Changes one byte of the file's content, "new 11" to "New 11". Tar checksums cover only the
    // headers, so the archive format stays valid, while the signature made from the untouched
    // archive no longer fits.
    tampered[tampered.find("new 11")] = 'N';
    offer("11", "1.1", tampered, key.sign(archive));
    makeUpdates();
    // The tampered archive would unpack cleanly: only the signature check stops it, and it
    // must come before anything is unpacked beside the application.
    const FolderWatch beside(bundle.parent_path());
    updates->start();
    updates->checkNow("--check-updates");
    ASSERT_TRUE(test::runUntil([&] { return hasLineStarting("stopped: "); })) << allLines();
    EXPECT_TRUE(hasLine("downloaded 1.1 (11); its signature is checked next"));
    EXPECT_TRUE(hasLine("stopped: The update is improperly signed and was not installed."));
    // Gives a late install or relaunch time to show itself before the checks that nothing
    // happened.
    settle();
    EXPECT_EQ(updates->waiting(), std::nullopt);
    EXPECT_EQ(installedBinary(), "old");
    EXPECT_EQ(relaunches, 0);
    EXPECT_EQ(besideBundle(), std::vector<std::string>{"Duvo.app"});
    // The listing above shows only what is left at the end; the watch also rules out a folder that
    // was made beside the application and then removed.
    EXPECT_EQ(beside.made(), std::vector<std::string>{});
}

TEST_F(UpdatesTest, DownloadWaitsInAPrivateFileUntilItIsUnpacked) {
    makeBundle(server->url("/appcast.xml"));
    const std::string archive = release("11", "1.1");
    offer("11", "1.1", archive, key.sign(archive));
    largestArchive = archive.size();  // exactly at the limit is still taken
    makeUpdates();
    updates->isIdle = [] { return false; };
    // What the downloads folder holds when the download is announced as complete.
    std::vector<std::pair<std::string, fs::perms>> held;
    std::string saved;
    // The folder must be inspected at this moment: once the update is waiting, the download has
    // already been deleted.
    onLine = [&](const std::string& line) {
        if (!line.starts_with("downloaded ")) return;
        for (const auto& entry : fs::recursive_directory_iterator(downloads)) {
            held.emplace_back(fs::relative(entry.path(), downloads).string(), entry.symlink_status().permissions());
            if (entry.is_regular_file()) saved = readFile(entry.path());
        }
    };
    updates->start();
    updates->checkNow("--check-updates");
    ASSERT_TRUE(test::runUntil([&] { return updates->waiting().has_value(); })) << allLines();

    // Directory order is unspecified. The folder's name is a prefix of the file's path, so sorting
    // puts the folder first.
    std::sort(held.begin(), held.end());
    ASSERT_EQ(held.size(), 2u);
    EXPECT_TRUE(held[0].first.starts_with("duvo-download-")) << held[0].first;
    // Only the owner can enter the folder (0700) or read and write the archive in it (0600).
    EXPECT_EQ(held[0].second, fs::perms::owner_all);
    EXPECT_EQ(held[1].first, held[0].first + "/archive");
    EXPECT_EQ(held[1].second, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(saved, archive);
    EXPECT_TRUE(fs::is_empty(downloads));

    updates->installWaiting();
    EXPECT_EQ(installedBinary(), "new 11");
}

TEST_F(UpdatesTest, DownloadOverTheLimitIsRefusedAndLeavesNothing) {
    makeBundle(server->url("/appcast.xml"));
    std::string archive = release("11", "1.1");
    archive.append(64 * 1024, '\0');  // more end blocks: still a whole, properly signed archive
    offer("11", "1.1", archive, key.sign(archive));
    // The padding alone is 65536 bytes, four times this limit of 16384, so the archive is too
    // large whatever the rest adds.
    largestArchive = 16 * 1024;
    makeUpdates();
    updates->start();
    // With a Content-Length the size is known before the body; without one it shows only by
    // counting bytes as they arrive. Both ways must end in the same error.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "size announced" : "size only counted");
        server->announceSize = announced;
        // Also accepts "stopped: ", so that another outcome ends the wait at once and fails on the
        // checks below instead of timing out.
        ASSERT_TRUE(checkAgainUntil({"downloading 11 failed", "stopped: "})) << allLines();
        EXPECT_TRUE(hasLine("downloading 11 failed: The download failed: it is too large.")) << allLines();
        EXPECT_FALSE(hasLineStarting("downloaded "));
        EXPECT_TRUE(fs::is_empty(downloads));
    }
    // One request per round: a refused download is not tried again within the same check.
    EXPECT_EQ(server->requests["/Duvo.tar"], 2);
    EXPECT_EQ(installedBinary(), "old");
    EXPECT_EQ(besideBundle(), std::vector<std::string>{"Duvo.app"});
}

// A feed that cannot be read must never look like "no update", or a broken server would hide new
// releases without a word.
TEST_F(UpdatesTest, DamagedFeedIsAFailedCheckNotUpToDate) {
    makeBundle(server->url("/appcast.xml"));
    makeUpdates();
    updates->start();
    // A whole feed offering build 11, newer than the installed 10; the first case serves only its
    // first half.
    const std::string valid = appcast("11", "1.1", server->url("/Duvo.tar"), "");
    const struct {
        const char* name;
        std::string feed;
    } cases[] = {
        {"cut short", valid.substr(0, valid.size() / 2)},
        {"not XML", "Service Unavailable"},
        {"empty", ""},
        {"another document", "<?xml version=\"1.0\"?><html><body><item/></body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->files["/appcast.xml"] = QByteArray::fromStdString(c.feed);
        // Waits for either outcome, so a damaged feed wrongly taken as up to date fails quickly.
        ASSERT_TRUE(checkAgainUntil({"stopped: ", "up to date"})) << allLines();
        EXPECT_TRUE(hasLine("stopped: The update feed could not be read: it is not a valid feed.")) << allLines();
        EXPECT_FALSE(hasLineStarting("up to date"));
    }
    // count() is used because operator[] would add an entry for the path.
    EXPECT_EQ(server->requests.count("/Duvo.tar"), 0u);
}

// The signature covers the archive but not the number in the feed, so an old, genuinely signed
// release could be offered as new. The build inside the archive, 9, must match the offered 11.
TEST_F(UpdatesTest, OlderBuildUnderANewerNumberIsRefused) {
    makeBundle(server->url("/appcast.xml"));
    const std::string archive = release("9", "0.9");  // properly signed, but an old build
    offer("11", "1.1", archive, key.sign(archive));
    makeUpdates();
    updates->start();
    updates->checkNow("--check-updates");
    ASSERT_TRUE(test::runUntil([&] { return hasLineStarting("stopped: "); })) << allLines();
    EXPECT_TRUE(hasLine("stopped: The update holds another build than the feed offers."));
    EXPECT_EQ(installedBinary(), "old");
    EXPECT_EQ(besideBundle(), std::vector<std::string>{"Duvo.app"});
}

TEST_F(UpdatesTest, PlainHTTPFeedIsRefused) {
    // The address never needs to answer: the scheme alone is refused when the updater starts.
    makeBundle("http://127.0.0.1:1/appcast.xml");
    makeUpdates();
    updates->start();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "updater didn't start: The update feed must be an HTTPS address.");
    // After a refused start, a check does nothing and logs nothing, so the line count stays at 1.
    updates->checkNow("--check-updates");
    settle();
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(server->requests.empty());
    EXPECT_EQ(installedBinary(), "old");
}

// The feed's build 9 is below the installed 10, so the check ends without fetching the archive.
TEST_F(UpdatesTest, OlderItemIsUpToDate) {
    makeBundle(server->url("/appcast.xml"));
    const std::string archive = release("9", "0.9");
    offer("9", "0.9", archive, key.sign(archive));
    makeUpdates();
    updates->start();
    updates->checkNow("--check-updates");
    ASSERT_TRUE(test::runUntil([&] { return hasLineStarting("up to date"); })) << allLines();
    EXPECT_EQ(lines.back(), "up to date (1.0 (10)) after: --check-updates");
    settle();
    // The "no update" abort writes no line, and nothing was downloaded.
    EXPECT_EQ(lines.back(), "up to date (1.0 (10)) after: --check-updates");
    EXPECT_EQ(server->requests.count("/Duvo.tar"), 0u);

    // The next result has no reason attached: the user's check is not a checkNow.
    updates->checkWithWindow();
    ASSERT_TRUE(test::runUntil([&] { return lines.back() == "up to date (1.0 (10))"; })) << allLines();
}

// The clock reads 1000 at the first check. At 1030 the second is dropped; at 1060 the third runs,
// so exactly 60 seconds is enough and the dropped request did not restart the minute.
TEST_F(UpdatesTest, CheckNowIsThrottledToOncePerMinute) {
    makeBundle(server->url("/appcast.xml"));
    offer("9", "0.9", "", "");
    makeUpdates();
    updates->start();
    auto checks = [&] {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("checking now: "); });
    };
    updates->checkNow("first");
    // Lets the first check finish, so the second is held back by the clock and not by a check
    // still running.
    ASSERT_TRUE(test::runUntil([&] { return hasLineStarting("up to date"); }));
    clock += 30;
    updates->checkNow("second");
    // An accepted check logs its line before checkNow() returns, so it can be counted straight
    // away.
    EXPECT_EQ(checks(), 1);
    clock += 30;
    updates->checkNow("third");
    EXPECT_EQ(checks(), 2);
    EXPECT_TRUE(hasLine("checking now: third"));
}

// Every way into the updater is called, yet the single line from start() is all that is logged and
// the server is never contacted.
TEST_F(UpdatesTest, NoFeedMeansUpdatesOff) {
    for (const std::optional<std::string>& feed : {std::optional<std::string>(), std::optional<std::string>("")}) {
        lines.clear();
        makeBundle(feed);
        // Replaces the previous round's updater, which had read the earlier property list.
        makeUpdates();
        updates->start();
        updates->checkNow("--check-updates");
        updates->checkWithWindow();
        updates->idleChanged();
        updates->installWaiting();
        EXPECT_EQ(lines, std::vector<std::string>{"no feed in this build: updates off"});
    }
    EXPECT_TRUE(server->requests.empty());
}

// The text has the form "shown version (build)". Each missing value is replaced on its own, and a
// bundle that does not exist gives "? (?)" rather than an error.
TEST(UpdatesVersion, MissingValuesShowAsQuestionMarks) {
    const fs::path folder = makeTemporaryFolder("duvo-version");
    const fs::path bundle = folder / "Duvo.app";
    EXPECT_EQ(Updates::version(bundle), "? (?)");
    writeFile(bundle / "Contents" / "Info.plist", infoPlist({{"CFBundleVersion", "42"}}));
    EXPECT_EQ(Updates::version(bundle), "? (42)");
    fs::remove_all(folder);
}

// ---- unpacking ----

class UpdateArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        outside = makeTemporaryFolder("duvo-unpack");
        target = outside / "target";
        fs::create_directory(target);
    }
    void TearDown() override { fs::remove_all(outside); }
    fs::path outside;
    fs::path target;
};

TEST_F(UpdateArchiveTest, UnpacksFilesFoldersAndInnerLinks) {
    // Both links stay inside App: "../lib" seen from App/bin is App/lib. The folders bin and lib
    // have no entries, so they must be created along the way.
    const auto archive = tar({{"App/", '5', "", "", 0755},
                              {"App/bin/run", '0', "#!/bin/sh\n", "", 04755},
                              {"App/lib/libx.so.1", '0', "elf"},
                              {"App/lib/libx.so", '2', "", "libx.so.1"},
                              {"App/bin/lib", '2', "", "../lib"}});
    // An empty result means success; otherwise it holds a value that says the archive was refused.
    ASSERT_EQ(UpdateArchive::unpack(archive, target, "App"), std::nullopt);
    EXPECT_EQ(readFile(target / "App/bin/run"), "#!/bin/sh\n");
    // Reads through two links in a row: App/bin/lib leads to App/lib, where libx.so leads to
    // libx.so.1.
    EXPECT_EQ(readFile(target / "App/bin/lib/libx.so"), "elf");
    // Set-id bits never survive unpacking.
    EXPECT_EQ(fs::status(target / "App/bin/run").permissions() & fs::perms::set_uid, fs::perms::none);
    EXPECT_TRUE(fs::is_symlink(target / "App/lib/libx.so"));
}

TEST_F(UpdateArchiveTest, RefusesEntriesThatLeaveTheTarget) {
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
    };
    // Some cases look harmless as text. In "link chain out", a points to the target itself, so
    // a/.. is really the target's parent: links must be followed, not just compared as strings. In
    // "link climbs out of the application", three steps up from App/Contents/MacOS reach the
    // target, so the link ends at x beside App, inside the target but outside what is installed.
    const Case cases[] = {
        {"absolute name", {{"/absolute/evil", '0', "x"}}},
        {"climbing name", {{"App/../../evil", '0', "x"}}},
        {"absolute link", {{"App/out", '2', "", "/etc"}}},
        {"climbing link", {{"App/out", '2', "", "../../.."}}},
        {"link chain out", {{"a", '2', "", "."}, {"b", '2', "", "a/.."}}},
        {"write through a link", {{"App/", '5'}, {"out", '2', "", "App"}, {"out/file", '0', "x"}}},
        {"file replaces a link", {{"App/", '5'}, {"x", '2', "", "App"}, {"x", '0', "y"}}},
        {"repeated file", {{"f", '0', "1"}, {"f", '0', "2"}}},
        {"hard link", {{"f", '0', "1"}, {"g", '1', "", "f"}}},
        {"device", {{"dev", '3'}}},
        {"long-name extension", {{"././@LongLink", 'L', "name"}}},
        // Only the application folder is installed: leaving it is leaving the update.
        {"link climbs out of the application",
         {{"App/Contents/MacOS/", '5'}, {"App/Contents/MacOS/App", '2', "", "../../../x"}, {"x", '0', "x"}}},
        {"link chain out of the application", {{"App/", '5'}, {"App/a", '2', "", "."}, {"App/b", '2', "", "a/.."}}},
        {"application is a link", {{"Real/Contents/", '5'}, {"App", '2', "", "Real"}}},
        {"application is a file", {{"App", '0', "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused archive may leave entries behind, so each case starts from an empty target and
        // cannot be refused because of an earlier one.
        fs::remove_all(target);
        fs::create_directory(target);
        EXPECT_NE(UpdateArchive::unpack(tar(c.entries), target, "App"), std::nullopt);
    }
    // Nothing ever appeared beside the target.
    std::vector<std::string> names;
    // "App/../../evil", for example, would have appeared here as "evil".
    for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"target"});
}

TEST_F(UpdateArchiveTest, RefusesDamagedArchives) {
    std::string archive = tar({{"f", '0', std::string(600, 'x')}});
    std::string badSum = archive;
    // Turns the name "f" into "g", which raises the header's byte sum by one while the recorded
    // checksum stays the same.
    badSum[0] = 'g';
    EXPECT_NE(UpdateArchive::unpack(badSum, target, "App"), std::nullopt);
    fs::remove_all(target);
    fs::create_directory(target);
    // Keeps the 512-byte header and 188 of the 600 content bytes it promises, so the archive ends
    // in the middle of a file.
    EXPECT_NE(UpdateArchive::unpack(std::string_view(archive).substr(0, 700), target, "App"), std::nullopt);
    fs::remove_all(target);
    fs::create_directory(target);
    EXPECT_NE(UpdateArchive::unpack("", target, "App"), std::nullopt);
}

}  // namespace
}  // namespace duvo
