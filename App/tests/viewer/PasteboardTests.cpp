/*
 * Exercises the clipboard code against the real clipboard of the test's display: log summaries,
 * cutting a transfer into parts, writing, and reading what another process owns. Helper programs
 * play the other owner, and a test goes on only after the helper has printed that it is ready.
 * Reads are asynchronous and are waited for on the event loop. A read gives either a list of items
 * or no value at all, and the password test depends on that difference.
 */
#include "App/Shell/Pasteboard.h"

#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "PasteboardReading.h"
#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>

#include <gtest/gtest.h>

namespace duvo {
namespace {

ClipboardItem text(const std::string& value) { return {"public.utf8-plain-text", Bytes(value.begin(), value.end())}; }

TEST(Pasteboard, SummaryNamesTypesBytesAndTheFirstItemsFingerprint) {
    EXPECT_EQ(Pasteboard::summary({text("abc")}), "utf8-plain-text, 3 bytes, fingerprint ba7816bf");
    // The byte count covers all items, 3 + 5 = 8, while the fingerprint is still that of "abc"
    // alone. It is the first eight hex digits of the SHA-256 of the data.
    EXPECT_EQ(Pasteboard::summary({text("abc"), {"public.html", Bytes(5, 'x')}}),
              "utf8-plain-text, html, 8 bytes, fingerprint ba7816bf");
    // With no items the list of names is empty, so the line begins with the comma, and a dash
    // takes the fingerprint's place.
    EXPECT_EQ(Pasteboard::summary({}), ", 0 bytes, fingerprint -");
    EXPECT_EQ(Pasteboard::fingerprint(Bytes{'a', 'b', 'c'}), "ba7816bf");
}

// One text item whose encoding takes exactly `encoded` bytes.
ClipboardItem encodingTo(std::size_t encoded) {
    ClipboardItem item = text("");
    std::int64_t size = std::int64_t(encoded);
    for (int tries = 0; tries < 8 && size > 0; ++tries) {
        item.data.assign(std::size_t(size), 'a');
        const auto parts = ClipboardTransfer::parts({item});
        if (!parts) break;
        std::int64_t total = 0;
        for (const auto& part : *parts) total += std::int64_t(part.size());
        if (total == std::int64_t(encoded)) return item;
        size += std::int64_t(encoded) - total;
    }
    ADD_FAILURE() << "no text encodes to " << encoded << " bytes";
    return item;
}

TEST(Pasteboard, SendCutsOneTransferIntoParts) {
    // The two sizes stand on either side of the limit: 600000 encoded bytes still travel as one
    // part, and one byte more needs a second.
    for (const auto& [encoded, parts] : {std::pair<std::size_t, std::int64_t>{600'000, 1}, {600'001, 2}}) {
        test::ViewerLog log;
        std::vector<Signal::Clipboard> sent;
        const ClipboardItem item = encodingTo(encoded);
        Pasteboard::send({item}, [&](const Signal& message) { sent.push_back(*message.as<Signal::Clipboard>()); },
                         "viewer", "Studio");
        ASSERT_EQ(std::int64_t(sent.size()), parts) << encoded;
        for (std::size_t index = 0; index < sent.size(); ++index) {
            EXPECT_EQ(sent[index].transfer, sent[0].transfer);
            EXPECT_EQ(sent[index].part, std::int64_t(index));
            EXPECT_EQ(sent[index].parts, parts);
        }
        EXPECT_EQ(log.last(), "clipboard sent to Studio: " + Pasteboard::summary({item}));
    }
}

// The other process on the same X server: it owns the clipboard while it runs.
class OtherProcess {
public:
    explicit OtherProcess(QStringList arguments, const QString& program = "clipboard_copy") {
        process_.start(QString::fromUtf8(DUVO_TEST_HELPERS) + "/" + program, arguments);
        process_.waitForStarted();
        ready_ = test::runUntil([&] {
            // Output may arrive in pieces, so it is gathered and the whole is searched, not just
            // the latest piece.
            said_ += process_.readAllStandardOutput();
            return said_.contains("ready");
        });
    }
    ~OtherProcess() {
        // Closes the helper's input and gives it up to five seconds to end by itself before it is
        // killed.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    // False when the helper did not report in time; tests assert this before they rely on its
    // clipboard.
    bool ready() const { return ready_; }
    // Everything it printed so far.
    QByteArray said() {
        said_ += process_.readAllStandardOutput();
        return said_;
    }

private:
    QProcess process_;
    QByteArray said_;
    bool ready_ = false;
};

TEST(Pasteboard, TextCopiedInAnotherProcessArrivesAndPasswordsStay) {
    {
        OtherProcess other({"copied over there"});
        ASSERT_TRUE(other.ready());
        std::optional<std::vector<ClipboardItem>> items;
        // Reads again until there is a value, since the first read may come before the new owner's
        // text can be seen here.
        ASSERT_TRUE(test::runUntil([&] {
            items = test::readPasteboard();
            return items.has_value();
        }));
        ASSERT_FALSE(items->empty());
        EXPECT_EQ(items->front(), text("copied over there"));
    }
    {
        // Replaces the text left by the block above, so that the read below cannot be answered
        // with it.
        Pasteboard::write({text("ours")});
        OtherProcess other({"hunter2", "secret"});
        ASSERT_TRUE(other.ready());
        // Waits until the password hint itself is visible. Otherwise the missing value could just
        // mean that the other process's copy had not arrived yet.
        ASSERT_TRUE(test::runUntil([] {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            return data && data->hasFormat("x-kde-passwordManagerHint");
        }));
        EXPECT_FALSE(test::readPasteboard().has_value());
    }
}

// The owner answers each request two seconds late: the read takes seconds, and the event loop
// turns all the while.
TEST(Pasteboard, ASlowOwnerIsReadWhileTheEventLoopTurns) {
    OtherProcess owner({"slowly copied", "2000"}, "slow_clipboard_owner");
    ASSERT_TRUE(owner.ready());
    int ticks = 0;
    const auto items = test::readPasteboard(&ticks);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->front(), text("slowly copied"));
    // A read that blocked the loop would leave the 10 ms timer almost without turns. Ten is far
    // below the roughly 200 that fit into two seconds, so a busy machine still passes.
    EXPECT_GE(ticks, 10);
}

// An image announced larger than the whole clipboard may be is never asked for: the text
// alone goes.
TEST(Pasteboard, ATypeLargerThanTheLimitIsNotRead) {
    OtherProcess owner({"beside a large image", "0", "huge"}, "slow_clipboard_owner");
    ASSERT_TRUE(owner.ready());
    const auto items = test::readPasteboard();
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, std::vector{text("beside a large image")});
    // Leaves time for a late request to reach the helper and for its message to come back before
    // its absence is checked.
    test::runFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(owner.said().contains("transfer started"));
}

TEST(Pasteboard, WrittenTextReadsBack) {
    const auto before = Pasteboard::changeCount();
    // The write returns the new change count, which must be higher than the one before it.
    EXPECT_GT(Pasteboard::write({text("from the host")}), before);
    auto items = test::readPasteboard();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->front(), text("from the host"));
}

}  // namespace
}  // namespace duvo
