// Stage displays on the test environment's Xvfb: one 1920x1080 output on a screen that RandR
// may grow to 8192x4096; those needing spare outputs on Xorg's dummy driver. Other tests may
// place monitors on the same server at the same time, so every check here looks at this
// process's own monitors by name.
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"
#include "DuvoPlatform/VirtualDisplay/DisplayConfiguration.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "DuvoPlatform/VirtualDisplay/detail/MonitorName.h"
#include "DuvoPlatform/VirtualDisplay/detail/MonitorPlacement.h"
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "XObserver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace duvo {
namespace {

struct ListedMonitor {
    std::string name;
    PixelRect rect;
    std::string output;  // the output backing it, if any
};

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
    return output;
}

// What `xrandr --listmonitors` shows: " 1: DUVO-... Duvo Stage x 800/212x600/159+1920+0  DUMMY1".
std::vector<ListedMonitor> listedMonitors() {
    std::vector<ListedMonitor> monitors;
    std::regex line(R"(^\s*\d+: [+*]*(.*) (\d+)/\d+x(\d+)/\d+([+-]\d+)([+-]\d+)(?:\s+(\S+))?\s*$)");
    std::string output = run("xrandr --listmonitors");
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::smatch match;
        std::string text = output.substr(start, end - start);
        if (std::regex_match(text, match, line)) {
            monitors.push_back({match[1],
                                {std::stoi(match[4]), std::stoi(match[5]), std::stoi(match[2]), std::stoi(match[3])},
                                match[6]});
        }
        start = end + 1;
    }
    return monitors;
}

std::optional<ListedMonitor> listed(const std::string& name) {
    for (const auto& monitor : listedMonitors()) {
        if (monitor.name == name) return monitor;
    }
    return std::nullopt;
}

std::string ownerTokenOf(const std::string& name) {
    auto parsed = MonitorName::parse(name);
    char token[16];
    std::snprintf(token, sizeof token, "%08X", parsed ? parsed->ownerToken : 0);
    return token;
}

class StageDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "StageDisplayTests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/test-env";
        ASSERT_TRUE(observer.connected());
    }

    // Runs the event loop until `done` is called or 10 s pass.
    std::optional<DisplayRect> wait(std::function<void(StageDisplay::FrameHandler)> start) {
        QEventLoop loop;
        bool called = false;
        std::optional<DisplayRect> result;
        start([&](std::optional<DisplayRect> frame) {
            called = true;
            result = frame;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!called) loop.exec();
        EXPECT_TRUE(called) << "the wait never answered";
        return result;
    }

    XObserver observer;
};

TEST_F(StageDisplayTest, AppearsClearOfEveryOtherMonitor) {
    StageDisplay display("Duvo Stage Test", {800, 600}, "org.example.Appears");
    std::string name = observer.nameOf(display.id());
    auto parsed = MonitorName::parse(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->vendor, 0x4455u);
    EXPECT_EQ(parsed->model, 0x5354u);
    EXPECT_EQ(parsed->serial, display.serial());
    EXPECT_EQ(parsed->label, "Duvo Stage Test");

    auto monitors = listedMonitors();
    auto ours = listed(name);
    ASSERT_TRUE(ours) << run("xrandr --listmonitors");
    EXPECT_EQ(ours->rect.width, 800);
    EXPECT_EQ(ours->rect.height, 600);
    for (const auto& other : monitors) {
        if (other.name != name) {
            EXPECT_FALSE(ours->rect.intersects(other.rect)) << other.name;
        }
    }
    // The person's monitor stays where it was, and the screen grew to hold ours.
    auto real = listed("screen");
    ASSERT_TRUE(real);
    EXPECT_EQ(real->rect, (PixelRect{0, 0, 1920, 1080}));
    PixelSize screen = observer.screenSize();
    EXPECT_LE(ours->rect.right(), screen.width);
    EXPECT_LE(ours->rect.bottom(), screen.height);

    auto frame = wait([&](auto done) { display.frameWhenArranged(3.0, done); });
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (DisplayRect{double(ours->rect.x), double(ours->rect.y), 800, 600}));
    EXPECT_EQ(display.scale(), 1.0);
}

TEST_F(StageDisplayTest, SizesAreRoundedUpToEvenPoints) {
    StageDisplay display("Duvo Stage Test", {1601, 1001}, "org.example.Rounding");
    std::string name = observer.nameOf(display.id());
    auto made = listed(name);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->rect.width, 1602);
    EXPECT_EQ(made->rect.height, 1002);

    ASSERT_TRUE(display.resize({2000.4, 1200}));
    auto resized = listed(name);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->rect.width, 2002);
    EXPECT_EQ(resized->rect.height, 1200);
    for (const auto& other : listedMonitors()) {
        if (other.name != name) {
            EXPECT_FALSE(resized->rect.intersects(other.rect)) << other.name;
        }
    }
    EXPECT_EQ(display.id(), observer.idOf(name));
}

TEST(StageDisplayRounding, Table) {
    struct Case {
        double points;
        double rounded;
    };
    for (auto [points, rounded] : std::vector<Case>{{1600, 1600}, {1601, 1602}, {2000.4, 2002}, {1599.5, 1600},
                                                    {0, 0}, {-5, 0}, {4294967294.0, 4294967294.0},
                                                    {1e12, 4294967294.0}}) {
        EXPECT_EQ(StageDisplay::rounded(points), rounded) << points;
    }
}

TEST(StageDisplaySerial, IsFnv1aOfTheOwner) {
    EXPECT_EQ(StageDisplay::serialOf(""), 2166136261u);
    EXPECT_EQ(StageDisplay::serialOf("a"), 0xE40C292Cu);
    EXPECT_EQ(StageDisplay::serialOf("foobar"), 0xBF9CF968u);
}

TEST_F(StageDisplayTest, RemovingLeavesNoMonitorOfOurs) {
    auto display = std::make_unique<StageDisplay>("Duvo Stage Test", DisplaySize{1600, 1000}, "org.example.Remove");
    std::string name = observer.nameOf(display->id());
    ASSERT_TRUE(listed(name));
    display->remove();
    display->remove();  // a second call does nothing
    EXPECT_FALSE(display->resize({1700, 1000}));
    EXPECT_FALSE(listed(name));
    std::string token = ownerTokenOf(name);
    for (const auto& monitor : listedMonitors()) EXPECT_EQ(monitor.name.find(token), std::string::npos);

    // After removal a wait finds nothing, at its deadline.
    EXPECT_FALSE(wait([&](auto done) { display->frameWhenActive(0.2, done); }));
}

TEST_F(StageDisplayTest, DroppingTheDisplayRemovesItsMonitor) {
    std::string name;
    {
        StageDisplay display("Duvo Stage Test", {1600, 1000}, "org.example.Drop");
        name = observer.nameOf(display.id());
        ASSERT_TRUE(listed(name));
    }
    EXPECT_FALSE(listed(name));
}

TEST_F(StageDisplayTest, OneOwnerGetsConsecutiveSerials) {
    const char* owner = "org.example.Serials";
    uint32_t first = StageDisplay::serialOf(owner);
    auto a = std::make_unique<StageDisplay>("Duvo Stage A", DisplaySize{1600, 1000}, owner);
    StageDisplay b("Duvo Stage B", {1600, 1000}, owner);
    StageDisplay c("Duvo Stage C", {1600, 1000}, owner);
    EXPECT_EQ(a->serial(), first);
    EXPECT_EQ(b.serial(), first + 1);
    EXPECT_EQ(c.serial(), first + 2);
    // Each carries its own serial on the server, so all three monitors live side by side.
    EXPECT_EQ(MonitorName::parse(observer.nameOf(c.id()))->serial, first + 2);
    EXPECT_TRUE(listed(observer.nameOf(a->id())));
    EXPECT_TRUE(listed(observer.nameOf(b.id())));
    EXPECT_TRUE(listed(observer.nameOf(c.id())));

    a->remove();
    StageDisplay again("Duvo Stage D", {1600, 1000}, owner);
    EXPECT_EQ(again.serial(), first);
}

TEST_F(StageDisplayTest, StageAndHeadlessAreToldApart) {
    StageDisplay stage("Duvo Stage Test", {1600, 1000}, "org.example.Kinds");
    StageDisplay headless(StageDisplay::Headless{{1920, 1200}});
    EXPECT_EQ(observer.nameOf(headless.id()).rfind("DUVO-4455-4844-", 0), 0u) << observer.nameOf(headless.id());
    EXPECT_EQ(headless.serial(), StageDisplay::serialOf("com.fenwarik.duvo.headless"));
    auto headlessFrame = wait([&](auto done) { headless.frameWhenActive(3.0, done); });
    ASSERT_TRUE(headlessFrame);
    EXPECT_EQ(headlessFrame->width, 1920);
    EXPECT_EQ(headlessFrame->height, 1200);

    struct Case {
        const char* what;
        uint32_t id;
        bool stage;
        bool headless;
    };
    for (auto [what, id, isStage, isHeadless] :
         std::vector<Case>{{"stage display", stage.id(), true, false},
                           {"headless display", headless.id(), false, true},
                           {"the person's monitor", observer.idOf("screen"), false, false},
                           {"no display", 0, false, false},
                           {"a number that names nothing", 0x7ffffff0, false, false}}) {
        EXPECT_EQ(StageDisplay::isStage(id), isStage) << what;
        EXPECT_EQ(StageDisplay::isHeadless(id), isHeadless) << what;
    }
}

TEST_F(StageDisplayTest, ArrangedWaitsWhileAnotherMonitorCoversIt) {
    StageDisplay display("Duvo Stage Test", {1600, 1000}, "org.example.Covered");
    auto made = listed(observer.nameOf(display.id()));
    ASSERT_TRUE(made);
    // Someone else's monitor on top of ours, taken away after a while.
    std::string cover = "test-cover-" + std::to_string(getpid());
    char geometry[128];
    std::snprintf(geometry, sizeof geometry, "%d/400x%d/300+%d+%d", made->rect.width, made->rect.height,
                  made->rect.x, made->rect.y);
    ASSERT_EQ(std::system(("xrandr --setmonitor " + cover + " " + geometry + " none").c_str()), 0);

    bool coverGone = false;
    QTimer::singleShot(300, [&] {
        EXPECT_EQ(std::system(("xrandr --delmonitor " + cover).c_str()), 0);
        coverGone = true;
    });
    bool answeredAfterCoverWent = false;
    auto frame = wait([&](auto done) {
        display.frameWhenArranged(5.0, [&, done](std::optional<DisplayRect> arranged) {
            answeredAfterCoverWent = coverGone;
            done(arranged);
        });
    });
    ASSERT_TRUE(frame);
    EXPECT_TRUE(answeredAfterCoverWent);
}

TEST_F(StageDisplayTest, WaitOfNoTimeGivesNothing) {
    StageDisplay display("Duvo Stage Test", {1600, 1000}, "org.example.NoTime");
    EXPECT_FALSE(wait([&](auto done) { display.frameWhenActive(0, done); }));
    EXPECT_FALSE(wait([&](auto done) { display.frameWhenArranged(-1, done); }));
}

TEST_F(StageDisplayTest, TooLargeFailsWithTheLayersError) {
    try {
        StageDisplay display("Duvo Stage Test", {40000, 1000}, "org.example.TooLarge");
        FAIL() << "made a display wider than any X screen";
    } catch (const StageDisplayError& error) {
        EXPECT_EQ(error.error().domain, "Duvo.VirtualDisplay");
        EXPECT_EQ(error.error().code, 1);
        EXPECT_STREQ(error.what(), "The X server has no room for the virtual display.");
    }
    // Nothing was registered: the owner's first serial is still free.
    StageDisplay display("Duvo Stage Test", {1600, 1000}, "org.example.TooLarge");
    EXPECT_EQ(display.serial(), StageDisplay::serialOf("org.example.TooLarge"));
}

// A helper process holding a stage display, killed by `kill()`, so the display stays behind.
struct Holder {
    pid_t pid = 0;
    uint32_t id = 0;

    static std::string program() { return std::string(DUVO_TEST_HELPERS) + "/stage_display_holder"; }
    static Holder start() {
        Holder holder;
        int output[2];
        if (pipe(output) != 0) return holder;
        pid_t child = fork();
        if (child == 0) {
            dup2(output[1], STDOUT_FILENO);
            close(output[0]);
            std::string path = program();
            execl(path.c_str(), path.c_str(), "hold", nullptr);
            _exit(127);
        }
        close(output[1]);
        holder.pid = child;
        char line[64] = {};
        FILE* reader = fdopen(output[0], "r");
        if (std::fgets(line, sizeof line, reader)) holder.id = uint32_t(std::strtoul(line, nullptr, 10));
        fclose(reader);
        return holder;
    }
    void kill() const {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

TEST_F(StageDisplayTest, MonitorOfAKilledProcessIsSweptByTheNextStart) {
    std::string holder = Holder::program();
    Holder held = Holder::start();
    ASSERT_NE(held.id, 0u);
    uint32_t id = held.id;
    std::string name = observer.nameOf(id);
    ASSERT_TRUE(listed(name)) << name;

    held.kill();
    // The X server keeps the monitor of a killed client. It is not checked here: any other
    // test process that starts meanwhile sweeps it already, as it should.
    EXPECT_TRUE(StageDisplay::isStage(id)) << "still recognised as ours by its name alone";

    EXPECT_EQ(run(holder + " start"), "started\n");
    EXPECT_FALSE(listed(name));
}

// Spare outputs: Xorg's dummy driver has DUMMY1-15, disconnected, each with a CRTC of its own;
// Xvfb has none. A test needing them runs itself again in a test environment with Xorg.
bool hasSpareOutputs() { return run("xrandr").find("\nDUMMY1 disconnected") != std::string::npos; }

// The line `xrandr` gives an output: "DUMMY1 disconnected 800x600+1920+0 (normal ...".
std::string outputLine(const std::string& output) {
    std::string text = "\n" + run("xrandr");
    auto start = text.find("\n" + output + " ");
    if (start == std::string::npos) return "";
    auto end = text.find('\n', start + 1);
    return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The modes of an owner token that the server holds, one line each, as `xrandr` lists them.
std::vector<std::string> modesOf(const std::string& token) {
    std::vector<std::string> found;
    std::string text = run("xrandr --verbose");
    std::size_t at = 0;
    while ((at = text.find("DUVO-" + token + "-", at)) != std::string::npos) {
        auto end = text.find_first_of("(\n", at);
        found.push_back(text.substr(at, end - at));
        at = end;
    }
    return found;
}

// Whether `xrandr` shows the output lit: its line then carries the CRTC's geometry.
bool lit(const std::string& output) {
    return std::regex_search(outputLine(output), std::regex(R"(^\S+ \w+ (primary )?\d+x\d+[+-]\d+[+-]\d+)"));
}

std::string geometry(const PixelRect& rect) {
    return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
           std::to_string(rect.y);
}

TEST_F(StageDisplayTest, ASpareOutputShowsTheStageUntilItIsRemoved) {
    if (!hasSpareOutputs()) return test::runCurrentTestAgainIn(DUVO_TEST_ENV_SCRIPT, "xorg-dummy");
    const PixelSize base = observer.screenSize();
    auto display = std::make_unique<StageDisplay>("Duvo Stage Backed", DisplaySize{800, 600}, "org.example.Backed");
    std::string name = observer.nameOf(display->id());
    std::string token = ownerTokenOf(name);
    auto made = listed(name);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->output.rfind("DUMMY", 0), 0u) << made->output;
    const std::string output = made->output;
    EXPECT_TRUE(lit(output));
    EXPECT_NE(outputLine(output).find(" " + geometry(made->rect) + " "), std::string::npos) << outputLine(output);
    // The lit output makes no monitor of its own beside the stage one.
    for (const auto& monitor : listedMonitors()) {
        if (monitor.name != name) {
            EXPECT_NE(monitor.output, output) << monitor.name;
        }
    }
    EXPECT_EQ(modesOf(token).size(), 1u);
    // It stays a staging display, not a monitor of the person's.
    bool seen = false;
    for (const auto& shown : DisplayConfiguration::online()) {
        if (shown.id != display->id()) continue;
        seen = true;
        EXPECT_TRUE(shown.stage);
        EXPECT_FALSE(shown.monitor);
    }
    EXPECT_TRUE(seen);

    // A resize brings the output a mode of the new size and takes the old one away.
    ASSERT_TRUE(display->resize({1000, 700}));
    auto resized = listed(name);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->rect.width, 1000);
    EXPECT_EQ(resized->output, output);
    EXPECT_NE(outputLine(output).find(" " + geometry(resized->rect) + " "), std::string::npos) << outputLine(output);
    auto modes = modesOf(token);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_NE(modes[0].find(" 1000x700"), std::string::npos) << modes[0];

    display->remove();
    EXPECT_FALSE(listed(name));
    EXPECT_FALSE(lit(output)) << outputLine(output);
    EXPECT_TRUE(modesOf(token).empty());
    EXPECT_EQ(observer.screenSize(), base);
}

TEST_F(StageDisplayTest, OutputOfAKilledProcessIsGivenBackByTheNextStart) {
    if (!hasSpareOutputs()) return test::runCurrentTestAgainIn(DUVO_TEST_ENV_SCRIPT, "xorg-dummy");
    Holder held = Holder::start();
    ASSERT_NE(held.id, 0u);
    std::string name = observer.nameOf(held.id);
    std::string token = ownerTokenOf(name);
    auto made = listed(name);
    ASSERT_TRUE(made);
    ASSERT_TRUE(lit(made->output)) << outputLine(made->output);
    ASSERT_EQ(modesOf(token).size(), 1u);

    held.kill();
    EXPECT_EQ(run(Holder::program() + " start"), "started\n");
    EXPECT_FALSE(listed(name));
    EXPECT_TRUE(modesOf(token).empty());
    EXPECT_FALSE(lit(made->output)) << outputLine(made->output);
}

// The helper's "turning" run on another X server, read line by line; killed if still running
// when dropped.
class TurningHelper {
public:
    explicit TurningHelper(const std::string& display) {
        int output[2];
        if (pipe(output) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(output[1], STDOUT_FILENO);
            close(output[0]);
            setenv("DISPLAY", display.c_str(), 1);
            std::string path = Holder::program();
            execl(path.c_str(), path.c_str(), "turning", nullptr);
            _exit(127);
        }
        close(output[1]);
        reader_ = fdopen(output[0], "r");
    }
    ~TurningHelper() {
        if (reader_) fclose(reader_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    TurningHelper(const TurningHelper&) = delete;
    TurningHelper& operator=(const TurningHelper&) = delete;

    // The next line without its line feed; nothing once the helper has ended.
    std::optional<std::string> line() {
        char text[512];
        if (!reader_ || !std::fgets(text, sizeof text, reader_)) return std::nullopt;
        std::string read = text;
        if (!read.empty() && read.back() == '\n') read.pop_back();
        lines_.push_back(read);
        return read;
    }
    // Reads until a line starting with `start`; false when the helper ends first.
    bool until(const std::string& start) {
        while (auto next = line()) {
            if (next->rfind(start, 0) == 0) return true;
        }
        return false;
    }
    int exitStatus() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string seen() const {
        std::string all;
        for (const auto& line : lines_) all += line + "\n";
        return all;
    }

private:
    pid_t pid_ = -1;
    FILE* reader_ = nullptr;
    std::vector<std::string> lines_;
};

// An X server that stops answering as Duvo first reaches it holds no thread that must keep
// turning: the event loop goes on, the failure is logged, and once the server answers again
// the displays are there.
TEST(StageDisplayStuckServer, TheEventLoopTurnsThroughAStoppedServerAndTheDisplaysComeOnceItAnswers) {
    test::PrivateXServer server("640x480x24");
    if (!server.running()) GTEST_SKIP() << "no Xvfb to start";
    ASSERT_TRUE(server.stop());
    TurningHelper helper(server.display());
    ASSERT_TRUE(helper.until("log: the X server did not answer within")) << helper.seen();
    // The timer keeps firing while the server is still stopped.
    for (int turns = 0; turns < 5; ++turns) {
        auto next = helper.line();
        ASSERT_TRUE(next) << helper.seen();
        ASSERT_EQ(*next, "tick") << helper.seen();
    }
    ASSERT_TRUE(server.resume());
    ASSERT_TRUE(helper.until("displays ")) << helper.seen();
    EXPECT_NE(helper.seen().find("log: the X server answered after"), std::string::npos) << helper.seen();
    EXPECT_EQ(helper.exitStatus(), 0);
}

}  // namespace
}  // namespace duvo
