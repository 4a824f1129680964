// GLib before Qt: Qt defines `signals` as a macro.
#include <glib.h>

#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Video/FrameConverter.h"

#include "DuvoKit/Link/SDP.h"
#include "DuvoPlatform/Media/detail/PipelineFault.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Video/EncoderCounters.h"
#include "TestSupport.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <thread>

using namespace duvo;
using duvo::fixtures::Inbox;

namespace {

VideoFrame picture(int width, int height, int shift) {
    VideoFrame frame = VideoFrame::make(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = std::uint8_t(x + shift);
            row[x * 4 + 1] = std::uint8_t(y * 2);
            row[x * 4 + 2] = std::uint8_t((x + y) / 2);
            row[x * 4 + 3] = 255;
        }
    }
    return frame;
}

// A host and a viewer transport in one process, their candidates carried across directly.
struct Pair {
    std::shared_ptr<MediaTransport> host;
    std::shared_ptr<MediaTransport> viewer;
    std::atomic<int> hostConnected{0};
    std::atomic<int> viewerConnected{0};
    std::vector<std::string> hostEnded;
    std::vector<std::string> viewerEnded;
    Inbox<YuvFrame> frames;
    Inbox<Bytes> atHost;
    Inbox<Bytes> atViewer;

    explicit Pair(bool sound, bool video = true) {
        host = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, sound, video);
        viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
        std::weak_ptr<MediaTransport> toViewer = viewer, toHost = host;
        host->onCandidate = [toViewer](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
            if (auto viewer = toViewer.lock()) viewer->add(sdp, mid, line);
        };
        viewer->onCandidate = [toHost](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
            if (auto host = toHost.lock()) host->add(sdp, mid, line);
        };
        host->onConnected = [this] { hostConnected += 1; };
        viewer->onConnected = [this] { viewerConnected += 1; };
        host->onEnded = [this](const std::string& reason) { hostEnded.push_back(reason); };
        viewer->onEnded = [this](const std::string& reason) { viewerEnded.push_back(reason); };
        viewer->onFrame = [this](const YuvFrame& frame) { frames.put(frame); };
        host->onSound = [this](const Bytes& message) { atHost.put(message); };
        viewer->onSound = [this](const Bytes& message) { atViewer.put(message); };
    }

    // The transports call back into this pair's inboxes from their streaming threads: close
    // them (which joins those threads) before the inboxes go.
    ~Pair() {
        if (host) host->close();
        if (viewer) viewer->close();
    }

    bool connect() {
        std::string offer = host->offer();
        std::string answer = viewer->answer(offer);
        host->accept(answer);
        return test::runUntil([&] { return hostConnected > 0 && viewerConnected > 0; });
    }
};

bool any(const std::vector<int>& values) { return !values.empty(); }

// The encoder stage's per-frame hook held shut: the first delivered frame waits inside it
// until the test lets it go. Later frames pass.
struct HeldHook {
    Inbox<int> entered;
    Inbox<int> released;

    HeldHook() {
        EncoderCounters::setOnFrame([this](const EncoderCounters::Frame&) {
            entered.put(1);
            released.waitFor(any);
        });
    }
    ~HeldHook() {
        released.put(1);
        EncoderCounters::setOnFrame(nullptr);
    }
};

// Counts GLib's criticals while it lives: GStreamer reports a call on a stopped or freed
// element as one.
class CriticalCount {
public:
    CriticalCount() { previous_ = g_log_set_default_handler(count, this); }
    ~CriticalCount() { g_log_set_default_handler(previous_, nullptr); }
    int value() const { return value_.load(); }

private:
    static void count(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
        if (level & G_LOG_LEVEL_CRITICAL) static_cast<CriticalCount*>(self)->value_ += 1;
        g_log_default_handler(domain, level, message, nullptr);
    }

    GLogFunc previous_ = nullptr;
    std::atomic<int> value_{0};
};

// The names of this process's threads, as the kernel lists them.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

std::size_t openDescriptors() {
    auto listing = std::filesystem::directory_iterator("/proc/self/fd");
    return std::size_t(std::distance(std::filesystem::begin(listing), std::filesystem::end(listing)));
}

// webrtcbin names its threads after itself ("webrtcbin3:pc", "webrtcbin3:ice"): they live as
// long as the element does.
std::size_t webrtcThreads() {
    const auto names = threadNames();
    return std::size_t(std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("webrtcbin"); }));
}

// A connection of either kind made, carried and ended: a window's (video and sound) with a
// decoded frame, or an audio link's (sound alone) with a packet across.
void connectAndClose(bool video) {
    Pair pair(true, video);
    ASSERT_TRUE(pair.connect());
    bool crossed = false;
    for (int i = 0; i < 200 && !crossed; ++i) {
        if (video) pair.host->push(picture(160, 90, i), monotonicSeconds(), false);
        pair.host->sendSound({1, 2, 3});
        test::runFor(std::chrono::milliseconds(20));
        crossed = !pair.atViewer.values().empty() && (!video || !pair.frames.values().empty());
    }
    ASSERT_TRUE(crossed) << "sound " << pair.atViewer.values().size() << ", frames " << pair.frames.values().size();
}

// Containers' and virtual machines' links ("veth…", "virbr…", …) are links like any other:
// the two machines may be joined by nothing else. Addresses of links that are down, and IPv6
// link-local ones, are left out; loopback is offered alone or not at all.
TEST(MediaTransport, AddressesOfEveryLinkThatIsUpAreOffered) {
    // The links are made in a network namespace of a child of the test's own: the other tests,
    // running beside this one in the test environment, must see only their loopback.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string out;
        const auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
        const auto say = [&](const std::string& line) {
            out += line + "\n";
            [[maybe_unused]] const auto written = ::write(pipeEnds[1], out.data(), out.size());
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNET) != 0) say("skip: cannot make a network namespace here");
        const auto until = std::chrono::steady_clock::now() + fixtures::eventLimit;
        const auto await = [&](const std::function<bool()>& condition) {
            while (!condition()) {
                if (std::chrono::steady_clock::now() > until) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        };
        const auto loopback = [](const std::string& address) { return address == "127.0.0.1" || address == "::1"; };
        if (!run("ip link set lo up")) say("skip: cannot set up loopback here");
        // With nothing but loopback, the two ends of one machine still meet on it.
        if (!await([&] { return !MediaTransport::localAddresses().empty(); })) say("fail: loopback alone is not offered");
        {
            const auto alone = MediaTransport::localAddresses();
            if (!std::all_of(alone.begin(), alone.end(), loopback)) out += "fail: more than loopback before the links\n";
        }
        if (!run("ip link add veth-duvo0 type veth peer name veth-duvo1")) say("skip: cannot make links here");
        if (!run("ip addr add 198.18.77.1/24 dev veth-duvo0 && ip addr add 198.18.77.2/24 dev veth-duvo1 && "
                 "ip link add virbr-duvo type veth peer name virbr-duvo1 && ip addr add 198.18.78.1/24 dev virbr-duvo && "
                 "ip link set veth-duvo0 up && ip link set veth-duvo1 up"))
            say("fail: the links could not be set up");
        const auto listed = [](const std::string& address) {
            const auto all = MediaTransport::localAddresses();
            return std::find(all.begin(), all.end(), address) != all.end();
        };
        if (!await([&] { return listed("198.18.77.1") && listed("198.18.77.2"); })) say("fail: the veth pair's addresses");
        if (listed("198.18.78.1")) out += "fail: a link that is down is offered\n";
        if (!run("ip link set virbr-duvo up && ip link set virbr-duvo1 up")) say("fail: the second link could not be set up");
        if (!await([&] { return listed("198.18.78.1"); })) out += "fail: the virbr link's address once it is up\n";
        // Beside other links loopback reaches no other machine: its candidates would only be
        // checked, in vain, before the real ones.
        const auto all = MediaTransport::localAddresses();
        if (std::any_of(all.begin(), all.end(), loopback)) out += "fail: loopback is offered beside other links\n";
        for (const auto& address : all) {
            if (address.starts_with("fe80:")) out += "fail: link-local " + address + "\n";
        }
        say("done");
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (said.starts_with("skip: ")) GTEST_SKIP() << said;
    EXPECT_EQ(said, "done\n");
}

}  // namespace

TEST(MediaTransport, HostFramesArriveDecodedAtTheirSize) {
    Pair pair(false);
    ASSERT_TRUE(pair.connect());
    bool arrived = false;
    for (int i = 0; i < 120 && !arrived; ++i) {
        pair.host->push(picture(640, 360, i), monotonicSeconds(), false);
        arrived = pair.frames.waitFor([](const auto& all) { return !all.empty(); }, std::chrono::milliseconds(33));
    }
    ASSERT_TRUE(arrived);
    auto frame = pair.frames.values().front();
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 360);

    MediaStatistics sent = pair.host->statistics();
    MediaStatistics received = pair.viewer->statistics();
    EXPECT_EQ(sent.codec, "H264");
    EXPECT_EQ(sent.width, 640);
    EXPECT_GE(sent.frames.value_or(0), 1);
    EXPECT_GE(sent.bytes.value_or(0), 1);
    EXPECT_EQ(received.height, 360);
    EXPECT_GE(received.frames.value_or(0), 1);
    pair.host->close();
    pair.viewer->close();
}

// The exchange and the figures without waiting: each answer comes later on the main thread,
// the host's candidates only after its offer was handed out, and the figures are those the
// waiting form gives.
TEST(MediaTransport, TheExchangeAndFiguresWithoutWaitingAnswerOnTheMainThread) {
    Pair pair(false);
    std::vector<std::string> order;
    auto candidate = pair.host->onCandidate;
    pair.host->onCandidate = [&, candidate](const std::string& sdp, const std::optional<std::string>& mid,
                                            std::int32_t line) {
        order.push_back("candidate");
        candidate(sdp, mid, line);
    };
    const auto main = std::this_thread::get_id();
    std::optional<std::string> failure;
    pair.host->offer([&](std::optional<std::string> offer, const std::string&) {
        order.push_back("offer");
        EXPECT_EQ(std::this_thread::get_id(), main);
        ASSERT_TRUE(offer);
        pair.viewer->answer(*offer, [&](std::optional<std::string> answer, const std::string& refused) {
            EXPECT_EQ(std::this_thread::get_id(), main);
            if (!answer) failure = refused;
            if (answer) pair.host->accept(*answer, [&](const std::string& refusal) { failure = refusal; });
        });
    });
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(test::runUntil([&] { return pair.hostConnected > 0 && pair.viewerConnected > 0; }));
    EXPECT_FALSE(failure) << *failure;
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "offer");

    bool arrived = false;
    for (int i = 0; i < 120 && !arrived; ++i) {
        pair.host->push(picture(640, 360, i), monotonicSeconds(), false);
        arrived = pair.frames.waitFor([](const auto& all) { return !all.empty(); }, std::chrono::milliseconds(33));
    }
    ASSERT_TRUE(arrived);
    std::optional<MediaStatistics> sent;
    pair.host->statistics([&](MediaStatistics figures) {
        EXPECT_EQ(std::this_thread::get_id(), main);
        sent = std::move(figures);
    });
    ASSERT_TRUE(test::runUntil([&] { return sent.has_value(); }));
    EXPECT_EQ(sent->codec, "H264");
    EXPECT_EQ(sent->width, 640);

    // A refused offer is told, never thrown.
    Pair other(false);
    std::optional<std::string> refused;
    other.viewer->answer(std::string(70'000, 'v'), [&](std::optional<std::string> answer, const std::string& text) {
        EXPECT_FALSE(answer);
        refused = text;
    });
    EXPECT_TRUE(test::runUntil([&] { return refused.has_value(); }));
}

// x264 cuts each frame into one slice per thread. A key frame of several slices must reach the
// decoder as one picture: split into one picture per slice, it would leave a broken reference
// for every frame after it.
TEST(MediaTransport, EveryFrameArrivesAsThePictureThatWasSent) {
    Pair pair(false);
    ASSERT_TRUE(pair.connect());
    constexpr int count = 8;
    for (int i = 0; i < count; ++i) {
        pair.host->push(picture(640, 360, i * 40), monotonicSeconds(), false);
        ASSERT_TRUE(pair.frames.waitFor([&](const auto& all) { return int(all.size()) >= i + 1; }));
    }
    auto frames = pair.frames.values();
    ASSERT_EQ(int(frames.size()), count);
    FrameConverter converter;
    for (int i = 0; i < count; ++i) {
        VideoFrame sent = picture(640, 360, i * 40);
        const VideoFrame got = converter.bgra(frames[std::size_t(i)]);
        ASSERT_EQ(got.width, 640);
        double difference = 0;
        for (int y = 0; y < 360; ++y) {
            for (int x = 0; x < 640; ++x) difference += std::abs(int(got.row(y)[x * 4]) - int(sent.row(y)[x * 4]));
        }
        EXPECT_LT(difference / (640.0 * 360.0), 6.0) << "frame " << i;
    }
}

TEST(MediaTransport, SoundPacketsCrossBothWays) {
    Pair pair(true);
    ASSERT_TRUE(pair.connect());
    const Bytes toViewer{1, 2, 3, 250}, toHost{9, 8, 7};
    bool crossed = false;
    for (int i = 0; i < 100 && !crossed; ++i) {
        pair.host->sendSound(toViewer);
        pair.viewer->sendSound(toHost);
        QCoreApplication::processEvents();
        crossed = pair.atViewer.waitFor([](const auto& all) { return !all.empty(); }, std::chrono::milliseconds(20)) &&
                  pair.atHost.waitFor([](const auto& all) { return !all.empty(); }, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(crossed);
    EXPECT_EQ(pair.atViewer.values().front(), toViewer);
    EXPECT_EQ(pair.atHost.values().front(), toHost);
}

TEST(MediaTransport, WithoutSoundOrVideoTheHostSendsNothing) {
    auto host = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, false, false);
    host->push(picture(64, 64, 0), monotonicSeconds(), false);
    host->sendSound({1, 2, 3});
    host->close();
}

TEST(MediaTransport, TheHostStartsAtItsBudgetsStartingRate) {
    const LinkBudget budget = LinkBudget::measured(20);
    auto host = MediaTransport::make(MediaTransport::Role::host, budget, false, true);
    EXPECT_EQ(host->bitrate(), budget);
    EXPECT_EQ(host->targetBitrate(), budget.start);
    host->close();
}

TEST(MediaTransport, RefusesARemoteDescriptionOverTheLimit) {
    auto host = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, true, true);
    std::string offer = host->offer();
    // Pads the session part with one attribute line to an exact length.
    auto padded = [&](std::size_t length) {
        std::size_t media = offer.find("m=");
        std::string line = "a=x-padding:";
        std::size_t filler = length - offer.size() - line.size() - 2;
        return offer.substr(0, media) + line + std::string(filler, 'x') + "\r\n" + offer.substr(media);
    };
    std::string exact = padded(SDP::maximumLength);
    ASSERT_EQ(exact.size(), 65'536u);
    auto accepting = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
    EXPECT_NO_THROW(accepting->answer(exact));

    auto refusing = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
    try {
        refusing->answer(padded(SDP::maximumLength + 1));
        FAIL() << "an offer of 65,537 bytes was taken";
    } catch (const MediaError& error) {
        EXPECT_EQ(error, MediaError::invalid());
    }
}

TEST(MediaTransport, ClosingTwiceIsHarmlessAndNothingIsCalledAfterClose) {
    Pair pair(true);
    ASSERT_TRUE(pair.connect());
    std::atomic<int> calls{0};
    pair.host->onEnded = [&](const std::string&) { calls += 1; };
    pair.host->onSound = [&](const Bytes&) { calls += 1; };
    pair.host->onConnected = [&] { calls += 1; };
    // A frame is on its way out of the encoder, held in the per-frame hook, while the host
    // closes and goes: once let go it must not reach the closed (then freed) pipeline.
    HeldHook hook;
    pair.host->push(picture(160, 90, 0), monotonicSeconds(), false);
    ASSERT_TRUE(hook.entered.waitFor(any));
    CriticalCount criticals;
    pair.host->close();
    pair.host->close();
    for (int i = 0; i < 10; ++i) pair.viewer->sendSound({1});
    test::runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_THROW(pair.host->offer(), MediaError);
    EXPECT_EQ(pair.host->statistics(), MediaStatistics());
    pair.host->push(picture(64, 64, 0), monotonicSeconds(), false);
    pair.host->add("candidate:1 1 UDP 1 127.0.0.1 9 typ host", std::string("0"), 0);
    pair.host.reset();
    hook.released.put(1);
    test::runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(criticals.value(), 0);
}

TEST(MediaTransport, CandidatesOutsideTheMLinesOverLongOrTooManyAreRefused) {
    Pair pair(true);
    const std::string offer = pair.host->offer();
    const auto midAt = offer.find("a=mid:");
    ASSERT_NE(midAt, std::string::npos);
    const std::string firstMid = offer.substr(midAt + 6, offer.find_first_of("\r\n", midAt) - midAt - 6);
    const std::string real = "candidate:1 1 UDP 2122260223 198.18.0.2 40000 typ host";
    struct Case {
        const char* name;
        std::string candidate;
        std::optional<std::string> mid;
        std::int32_t line;
        bool taken;
    };
    const Case cases[] = {
        {"a real candidate for m-line 0", real, firstMid, 0, true},
        {"by mid alone", real, firstMid, -1, true},
        {"an m-line the offer does not have", real, std::nullopt, 7, false},
        {"a mid the offer does not name", real, std::string("nope"), -1, false},
        {"neither line nor mid", real, std::nullopt, -1, false},
        {"empty", "", std::nullopt, 0, false},
        {"just over the length", real + std::string(MediaTransport::candidateLength - real.size() + 1, ' '),
         std::nullopt, 0, false},
        {"100 kB", std::string(100'000, 'c'), std::nullopt, 0, false},
    };
    int taken = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pair.host->add(c.candidate, c.mid, c.line), c.taken);
        taken += c.taken;
    }
    while (taken < MediaTransport::candidatesPerTransport) {
        ASSERT_TRUE(pair.host->add(real, std::nullopt, 0));
        ++taken;
    }
    EXPECT_FALSE(pair.host->add(real, std::nullopt, 0)) << "one past the count";
}

// Before the connection is up no silence watch runs: a broken pipeline must end the transport
// by itself, once, whichever the role.
TEST(MediaTransport, APipelineErrorEndsTheTransportOnce) {
    for (auto role : {MediaTransport::Role::host, MediaTransport::Role::viewer}) {
        SCOPED_TRACE(role == MediaTransport::Role::host ? "host" : "viewer");
        auto transport = MediaTransport::make(role, LinkBudget::unmeasured, true, true);
        std::vector<std::string> ended;
        transport->onEnded = [&](const std::string& reason) { ended.push_back(reason); };
        detail::postPipelineError(*transport, "an element broke");
        detail::postPipelineError(*transport, "another element broke");
        EXPECT_TRUE(test::runUntil([&] { return !ended.empty(); }));
        test::runFor(std::chrono::milliseconds(300));
        EXPECT_EQ(ended, std::vector<std::string>{"media connection failed"});
        transport->close();
    }
}

TEST(MediaTransport, ADroppedPeerEndsTheTransportOnce) {
    Pair pair(true);
    ASSERT_TRUE(pair.connect());
    pair.host->close();
    pair.host.reset();
    ASSERT_TRUE(test::runUntil([&] { return !pair.viewerEnded.empty(); }));
    test::runFor(std::chrono::milliseconds(1500));
    ASSERT_EQ(pair.viewerEnded.size(), 1u);
    EXPECT_TRUE(pair.viewerEnded.front() == "media connection failed" || pair.viewerEnded.front() == "media connection closed")
        << pair.viewerEnded.front();
}

// Neither side sends anything of its own accord here: a still window, no sound.
TEST(MediaTransport, AnIdleConnectionStaysUp) {
    struct Case {
        bool sound;
        bool frame;
    };
    for (Case idle : {Case{true, false}, Case{false, true}}) {
        Pair pair(idle.sound);
        ASSERT_TRUE(pair.connect());
        if (idle.frame) pair.host->push(picture(160, 90, 0), monotonicSeconds(), false);
        test::runFor(std::chrono::milliseconds(int(MediaTransport::silenceLimit * 1000) + 1500));
        EXPECT_TRUE(pair.hostEnded.empty()) << "sound " << idle.sound;
        EXPECT_TRUE(pair.viewerEnded.empty()) << "sound " << idle.sound;
    }
}

// What was encoded before the connection came up never reached the viewer: the first frame
// pushed once connected is a key frame, decoded without the viewer asking for one.
TEST(MediaTransport, TheFirstFrameAfterConnectingIsDecodedWithoutAKeyFrameRequest) {
    Pair pair(false);
    for (int i = 0; i < 3; ++i) pair.host->push(picture(320, 180, i), monotonicSeconds(), false);
    ASSERT_TRUE(pair.connect());
    pair.host->push(picture(320, 180, 9), monotonicSeconds(), false);
    EXPECT_TRUE(pair.frames.waitFor([](const auto& all) { return !all.empty(); }));
    EXPECT_EQ(pair.host->keyframeRequests(), 0);
}

TEST(MediaTransport, TheViewersKeyFrameRequestReachesTheEncoder) {
    Pair pair(false);
    ASSERT_TRUE(pair.connect());
    int pushed = 0;
    auto pushUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 150 && !done(); ++i) {
            pair.host->push(picture(320, 180, pushed++), monotonicSeconds(), false);
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        return done();
    };
    ASSERT_TRUE(pushUntil([&] { return !pair.frames.values().empty(); }));
    EXPECT_EQ(pair.host->keyframeRequests(), 0);
    pair.viewer->requestKeyframe();
    EXPECT_TRUE(pushUntil([&] { return pair.host->keyframeRequests() >= 1; }));
    EXPECT_EQ(pair.viewer->keyframeRequests(), 1);
}

// A sharp refresh of a large, detailed window is one key frame of hundreds of packets, sent
// back to back. On loopback nothing spaces them out, so the viewer's socket must hold the
// whole burst while its receiving thread catches up; a lost packet would leave the picture
// blurred until the next key frame.
TEST(MediaTransport, AKeyFrameOfADetailedFullHdPictureArrivesWhole) {
    Pair pair(false);
    ASSERT_TRUE(pair.connect());
    constexpr int width = 1920, height = 1080;
    VideoFrame detailed = VideoFrame::make(width, height);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = detailed.row(y);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t grey = std::uint8_t((noise >> 24) & 0xC0);
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = grey;
            row[x * 4 + 3] = 255;
        }
    }
    pair.host->push(detailed, monotonicSeconds(), true);
    // As long as a busy machine takes to encode and decode it; a lost packet shows at once, as
    // the viewer's request for a new key frame.
    bool arrived = false;
    const auto until = std::chrono::steady_clock::now() + fixtures::eventLimit;
    while (!arrived && pair.viewer->keyframeRequests() == 0 && std::chrono::steady_clock::now() < until) {
        arrived = pair.frames.waitFor([](const auto& all) { return !all.empty(); }, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(arrived) << "the key frame never decoded; key frames asked for: " << pair.viewer->keyframeRequests();
    EXPECT_EQ(pair.viewer->keyframeRequests(), 0);
    const VideoFrame got = FrameConverter().bgra(pair.frames.values().front());
    ASSERT_EQ(got.width, width);
    double difference = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) difference += std::abs(int(got.row(y)[x * 4]) - int(detailed.row(y)[x * 4]));
    }
    // The noise's levels lie 64 apart: a picture with lost slices is off by tens on average,
    // while a whole one differs only by the encoder's coarseness, which the rate controller sets
    // lower on a busy machine.
    EXPECT_LT(difference / (double(width) * height), 32.0);
}


// On a lossy network the figures the logs write say so: the viewer counts the packets lost,
// the frames that never made a picture and the freezes they caused, and the host hears of the
// loss in the viewer's reports.
TEST(MediaTransport, LostPacketsDroppedFramesAndFreezesAreCounted) {
    Pair pair(false);
    ASSERT_TRUE(pair.connect());
    auto counter = [](const MediaStatistics& figures, const std::string& name) {
        auto found = figures.counters.find(name);
        return found == figures.counters.end() ? -1.0 : found->second;
    };
    int pushed = 0;
    auto stream = [&](double seconds) {
        for (const double end = monotonicSeconds() + seconds; monotonicSeconds() < end;) {
            pair.host->push(picture(320, 180, pushed++ * 7), monotonicSeconds(), false);
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    };
    stream(1);
    MediaStatistics clean = pair.viewer->statistics();
    EXPECT_EQ(counter(clean, "rtp.packetsLost"), 0);
    EXPECT_EQ(counter(clean, "rtp.framesDropped"), 0);
    EXPECT_EQ(counter(clean, "rtp.freezeCount"), 0);

    // One packet in forty lost, and for 600 ms every one: the picture stands still.
    detail::loseVideoPackets(*pair.viewer, 40);
    stream(2);
    detail::loseVideoPackets(*pair.viewer, 1);
    stream(0.6);
    detail::loseVideoPackets(*pair.viewer, 0);
    MediaStatistics sent, received;
    for (int tries = 0; tries < 10; ++tries) {
        stream(0.5);
        sent = pair.host->statistics();
        received = pair.viewer->statistics();
        if (counter(received, "rtp.freezeCount") > 0 && counter(sent, "remote.packetsLost") > 0) break;
    }
    EXPECT_GT(counter(received, "rtp.packetsLost"), 0);
    EXPECT_GT(counter(received, "rtp.framesDropped"), 0);
    EXPECT_GT(counter(received, "rtp.framesReceived"), counter(received, "rtp.framesDecoded") - 1);
    EXPECT_GE(counter(received, "rtp.freezeCount"), 1);
    EXPECT_GT(counter(received, "rtp.totalFreezesDuration"), 0.5);
    EXPECT_GT(counter(sent, "remote.packetsLost"), 0);
}

// Close hands the pipeline's stopping to a thread of its own and returns, but not while a
// sound packet or a frame is being handed to the owner: what the callbacks hold may go as soon
// as close returns. A close from inside the owner's own callback returns too.
TEST(MediaTransport, CloseWaitsForADeliveryUnderWayAndNoneFollowsIt) {
    Pair pair(true);
    Inbox<int> entered;
    Inbox<int> released;
    std::atomic<bool> held{false};
    std::atomic<bool> closeReturned{false};
    std::atomic<int> afterClose{0};
    pair.viewer->onSound = [&](const Bytes&) {
        if (closeReturned) afterClose += 1;
        if (held.exchange(true)) return;
        entered.put(1);
        released.waitFor(any);
    };
    ASSERT_TRUE(pair.connect());
    for (int i = 0; i < 500 && entered.values().empty(); ++i) {
        pair.host->sendSound({1, 2, 3});
        entered.waitFor(any, std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(entered.values().empty());

    auto closing = std::async(std::launch::async, [&] {
        pair.viewer->close();
        closeReturned = true;
    });
    // Without the wait close returns at once: the rest of its work is on another thread.
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    released.put(1);
    closing.get();
    for (int i = 0; i < 20; ++i) pair.host->sendSound({4});
    test::runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(afterClose.load(), 0);

    // A transport closed from inside its own delivery of a packet: close returns there, and the
    // pipeline stops once the delivery is over.
    Pair again(true);
    std::atomic<int> closedInside{0};
    again.host->onSound = [&closedInside, host = std::weak_ptr<MediaTransport>(again.host)](const Bytes&) {
        if (auto self = host.lock()) self->close();
        closedInside += 1;
    };
    ASSERT_TRUE(again.connect());
    for (int i = 0; i < 500 && closedInside == 0; ++i) {
        again.viewer->sendSound({5});
        test::runFor(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 20; ++i) again.viewer->sendSound({6});
    test::runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(closedInside.load(), 1);
    EXPECT_TRUE(detail::waitForTeardowns(test::eventLimit));
}

// A closed transport lets go of its webrtcbin: its "pc" and "ice" threads and its sockets end
// with it, whether it was only offered or carried a whole connection.
TEST(MediaTransport, ClosedTransportsLeaveNoThreadsOrDescriptorsBehind) {
    // GStreamer keeps idle streaming threads for the next pipeline: the baseline is taken once
    // a connection of each kind has made them.
    connectAndClose(true);
    connectAndClose(false);
    ASSERT_TRUE(test::runUntil([] { return webrtcThreads() == 0; }));
    const std::size_t threads = threadNames().size();
    const std::size_t descriptors = openDescriptors();

    for (int round = 0; round < 3; ++round) {
        for (bool sound : {false, true}) {
            for (bool video : {false, true}) {
                auto host = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, sound, video);
                host->offer();
                host->close();
            }
        }
        connectAndClose(true);
        connectAndClose(false);
    }
    EXPECT_TRUE(test::runUntil([] { return webrtcThreads() == 0; })) << webrtcThreads() << " left";
    EXPECT_TRUE(test::runUntil([&] { return threadNames().size() <= threads; }))
        << threadNames().size() << " threads, " << threads << " before";
    EXPECT_TRUE(test::runUntil([&] { return openDescriptors() <= descriptors; }))
        << openDescriptors() << " descriptors, " << descriptors << " before";
}

// A session's ICE agent never asks the network's router, through UPnP, to open a port towards
// this machine: the machines find each other on the local network.
TEST(MediaTransport, TheIceAgentAsksNoRouterForAPort) {
    for (auto role : {MediaTransport::Role::host, MediaTransport::Role::viewer}) {
        auto transport = MediaTransport::make(role, LinkBudget::unmeasured, true, true);
        EXPECT_FALSE(detail::asksRoutersForPorts(*transport)) << (role == MediaTransport::Role::host ? "host" : "viewer");
        transport->close();
    }
}
