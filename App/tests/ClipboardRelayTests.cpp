// The host's clipboard relay on the test's clock, over a clipboard of the test's own: which
// viewer a copy goes to, and what a viewer's clipboard does here.

#include "App/Shell/Pasteboard.h"
#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "HostServeFixture.h"

#include <QProcess>

namespace duvo::test {
namespace {

// Small enough to be encoded as a single part, so one Clipboard message carries the whole copy and
// its part numbering reads 0 of 1.
const std::vector<ClipboardItem> copied{{"public.utf8-plain-text", Bytes{'h', 'i'}}};

// Each test starts with a sharing host whose clipboard already holds contents. A copy is played in
// two steps: act() makes a viewer the one that acted last, then copy() lets the host notice a
// change. What arrived is read back from the viewer's received messages.
class ClipboardRelayTest : public HostServeTest {
protected:
    void SetUp() override {
        HostServeTest::SetUp();
        makeController(serveOptions());
        host->setSharing(true);
        clipboard = copied;
    }

    // A viewer with the clipboard permission and one open window.
    std::pair<std::unique_ptr<TestViewer>, Uuid> viewing(const std::string& name) {
        auto viewer = pairWith(true, true, name);
        const auto session = opened(*viewer, shareable());
        return {std::move(viewer), session};
    }

    // The input message carries no events, and it counts as an action all the same. The round trip
    // lets the host handle it at the clock's present reading, before the test advances the clock
    // or copies.
    void act(TestViewer& viewer, const Uuid& session) {
        viewer.connection->send(Signal::Input{session, {}});
        roundTrip(viewer);
    }

    // A copy on this desktop, then one look at the clipboard.
    void copy() {
        // The count goes up before the tick, because the tick looks for a change. The other way
        // round, the copy would wait for a tick that the test never makes.
        ++clipboardChanges;
        host->clipboardTick();
        runFor(std::chrono::milliseconds(30));
    }

    // Counts everything received since the viewer connected, so a second copy that was sent would
    // show as 2, not 1.
    static std::size_t clipboardsAt(const TestViewer& viewer) { return receivedOf<Signal::Clipboard>(viewer).size(); }
};

TEST_F(ClipboardRelayTest, ACopyGoesToTheViewerThatActedWithinThreeSeconds) {
    auto [viewer, session] = viewing("Atelier");
    act(*viewer, session);
    // 2.9 seconds lies just inside the limit, and the 3.0 further down is already outside it: an
    // action exactly three seconds old no longer counts.
    clock.advance(2.9);
    copy();
    // The lambda takes a plain pointer because C++17 does not let it capture the structured
    // binding itself. The viewer stays owned by the test, so the pointer holds for the whole wait.
    ASSERT_TRUE(runUntil([shown = viewer.get()] { return clipboardsAt(*shown) == 1; }));
    const auto part = receivedOf<Signal::Clipboard>(*viewer).front();
    EXPECT_EQ(part.part, 0);
    EXPECT_EQ(part.parts, 1);
    EXPECT_EQ(ClipboardTransfer::items(part.bytes), copied);
    EXPECT_EQ(countStarting("clipboard sent to Atelier: "), 1u);

    act(*viewer, session);
    clock.advance(3.0);
    copy();
    // Not later either: the change counts as seen.
    clock.advance(1.0);
    // The round trip gives a clipboard sent by the earlier ticks time to arrive, so that a count
    // still at 1 means nothing more was sent.
    roundTrip(*viewer);
    EXPECT_EQ(clipboardsAt(*viewer), 1u);
}

TEST_F(ClipboardRelayTest, OfTwoViewersTheOneThatActedLastGetsTheCopy) {
    auto [first, firstSession] = viewing("Atelier");
    auto [second, secondSession] = viewing("Bureau");
    // Both actions fall within three seconds of the copy, so their order alone decides: Bureau
    // acts first, Atelier half a second later, and Atelier gets it.
    act(*second, secondSession);
    clock.advance(0.5);
    act(*first, firstSession);
    copy();
    ASSERT_TRUE(runUntil([shown = first.get()] { return clipboardsAt(*shown) == 1; }));
    roundTrip(*second);
    EXPECT_EQ(clipboardsAt(*second), 0u);
}

TEST_F(ClipboardRelayTest, NothingGoesWithoutAWindowThePermissionOrContents) {
    auto [viewer, session] = viewing("Atelier");
    // Without an open window, however recent the action.
    auto [idle, idleSession] = viewing("Bureau");
    act(*idle, idleSession);
    idle->connection->send(Signal::Close{idleSession, std::nullopt});
    roundTrip(*idle);
    // Private or empty contents: said in the log, nothing sent.
    act(*viewer, session);
    clipboard = std::nullopt;
    copy();
    EXPECT_TRUE(logged("copied in Atelier\u2019s window: nothing to send (private, empty or over 20 MB)"));
    // The contents are back and the viewer acts again below, which leaves the withdrawn permission
    // as the one thing that can hold this copy back.
    clipboard = copied;
    host->setPermission(viewer->deviceID, std::nullopt, std::nullopt, false);
    act(*viewer, session);
    copy();
    roundTrip(*viewer);
    EXPECT_EQ(clipboardsAt(*viewer), 0u);
    EXPECT_EQ(clipboardsAt(*idle), 0u);
}

TEST_F(ClipboardRelayTest, AViewersClipboardIsWrittenHereAndNotSentBack) {
    auto [viewer, session] = viewing("Atelier");
    // Two items of different types, so the comparison below covers their order and types as well
    // as their bytes.
    const std::vector<ClipboardItem> sent{{"public.utf8-plain-text", Bytes{'y', 'o'}}, {"public.html", Bytes{'<', 'b', '>'}}};
    // Acting first makes this viewer the one a copy would go to. Without it, nothing would be sent
    // back in any case and the last check would prove little.
    act(*viewer, session);
    Pasteboard::send(sent, *viewer->connection, "viewer", "Studio");
    ASSERT_TRUE(runUntil([&] { return written.size() == 1; }));
    EXPECT_EQ(written.front(), sent);
    EXPECT_EQ(countStarting("clipboard from Atelier: "), 1u);
    host->clipboardTick();
    roundTrip(*viewer);
    EXPECT_EQ(clipboardsAt(*viewer), 0u);
}

TEST_F(ClipboardRelayTest, APartOutsideTheLimitsOrWithoutPermissionIsDropped) {
    auto [viewer, session] = viewing("Atelier");
    // A real encoded part is used, so the cases that carry it are wrong in their numbering and not
    // in their contents.
    const auto encoded = ClipboardTransfer::parts(copied);
    ASSERT_TRUE(encoded && encoded->size() == 1);
    const Bytes& whole = encoded->front();
    struct Case {
        std::int64_t part;
        std::int64_t parts;
        Bytes bytes;
    };
    // Each case breaks one rule: a total of 69, a total of 0, index 1 where a total of 1 allows
    // only index 0, a negative index, and a part of 600,001 bytes.
    for (const auto& wrong : {Case{0, 69, whole}, Case{0, 0, whole}, Case{1, 1, whole}, Case{-1, 1, whole},
                              Case{0, 1, Bytes(600'001, 0)}}) {
        viewer->connection->send(Signal::Clipboard{Uuid::random(), wrong.part, wrong.parts, wrong.bytes});
    }
    host->setPermission(viewer->deviceID, std::nullopt, std::nullopt, false);
    // Index 0 of 1 with valid bytes: here the numbering and size give no reason to drop it, only
    // the permission does.
    viewer->connection->send(Signal::Clipboard{Uuid::random(), 0, 1, whole});
    roundTrip(*viewer);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(countStarting("clipboard from "), 0u);
}

// The shared application answers each request for the clipboard two seconds late (a small
// X client of the test's own): the host reads it aside and serves its viewers meanwhile.
class SlowClipboardTest : public ClipboardRelayTest {
protected:
    void SetUp() override {
        // Calls the base set-up directly, not ClipboardRelayTest's, because the controller has to
        // be made with the real clipboard reader in its options.
        HostServeTest::SetUp();
        auto options = serveOptions();
        options.readClipboard = Pasteboard::read;
        makeController(options);
        host->setSharing(true);
        owner.start(QString::fromUtf8(DUVO_TEST_HELPERS) + "/slow_clipboard_owner", {"slowly copied", "2000"});
        // The helper must be ready before a test copies, or the host could read the clipboard
        // before the helper answers for it.
        ASSERT_TRUE(runUntil([&] { return owner.readAllStandardOutput().contains("ready"); }));
    }
    void TearDown() override {
        // The helper gets up to five seconds to end once its input is closed and is killed after
        // that, so a stuck one cannot hold up the test run.
        owner.closeWriteChannel();
        if (!owner.waitForFinished(5000)) owner.kill();
        HostServeTest::TearDown();
    }
    QProcess owner;
};

TEST_F(SlowClipboardTest, TheHostAnswersWhileTheOwnerTakesItsTime) {
    auto [viewer, session] = viewing("Atelier");
    act(*viewer, session);
    copy();
    // This round trip completes while the owner still holds back its answer. A host that waited
    // for the clipboard on its serving thread would have the copy out first, and the count of 0
    // would fail.
    roundTrip(*viewer);
    EXPECT_EQ(clipboardsAt(*viewer), 0u);
    ASSERT_TRUE(runUntil([&, viewed = viewer.get()] { return clipboardsAt(*viewed) == 1; }));
    const auto items = ClipboardTransfer::items(receivedOf<Signal::Clipboard>(*viewer).front().bytes);
    ASSERT_TRUE(items && !items->empty());
    EXPECT_EQ(items->front(), (ClipboardItem{"public.utf8-plain-text", Bytes{'s', 'l', 'o', 'w', 'l', 'y', ' ', 'c', 'o', 'p',
                                                                         'i', 'e', 'd'}}));
}

}  // namespace
}  // namespace duvo::test
