// The desktop clipboard on the test environment's X server, as the host's clipboard relay
// reads and writes it.

#include "App/Shell/Pasteboard.h"
#include "PasteboardReading.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace duvo::test {
namespace {

class PasteboardTest : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so no test reaches
    // QGuiApplication::clipboard() without a QGuiApplication behind it.
    void SetUp() override {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) GTEST_SKIP() << "no X display";
    }

    // Another program's copy: the clipboard's contents replaced with these MIME parts.
    static void copyElsewhere(const std::vector<std::pair<QString, QByteArray>>& parts) {
        auto data = std::make_unique<QMimeData>();
        for (const auto& [mime, bytes] : parts) data->setData(mime, bytes);
        // setMimeData takes ownership of the object, hence release(); the unique_ptr owns it only
        // while the parts are being added.
        QGuiApplication::clipboard()->setMimeData(data.release());
        runFor(std::chrono::milliseconds(50));
    }
};

TEST_F(PasteboardTest, WhatIsWrittenReadsBackAsTheSameCarriedItems) {
    const std::vector<ClipboardItem> items{{"public.utf8-plain-text", Bytes{'h', 'i'}},
                                           {"public.html", Bytes{'<', 'b', '>', 'h', 'i'}}};
    // Read before the write, because only the order of the two counts is checked: a write may
    // raise it by more than one.
    const auto before = Pasteboard::changeCount();
    const auto after = Pasteboard::write(items);
    EXPECT_GT(after, before);
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(readPasteboard(), items);
}

TEST_F(PasteboardTest, ACopyElsewhereIsCountedAndRead) {
    const auto before = Pasteboard::changeCount();
    copyElsewhere({{"text/plain", "copied"}});
    EXPECT_GT(Pasteboard::changeCount(), before);
    const auto read = readPasteboard();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<ClipboardItem>{{"public.utf8-plain-text", Bytes{'c', 'o', 'p', 'i', 'e', 'd'}}}));
}

TEST_F(PasteboardTest, APasswordManagersSecretIsNeverRead) {
    copyElsewhere({{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    // The hint hides the whole clipboard: the plain text beside it is not returned either.
    EXPECT_EQ(readPasteboard(), std::nullopt);
    // The marker of a received clipboard becomes the hint here.
    Pasteboard::write({{"public.utf8-plain-text", Bytes{'p', 'w'}}, {"org.nspasteboard.ConcealedType", Bytes{}}});
    runFor(std::chrono::milliseconds(50));
    const auto* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The concealed item was written with no bytes, so the value "secret" comes from the write
    // itself and not from the item.
    EXPECT_EQ(data->data("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(readPasteboard(), std::nullopt);
    // A clipboard without any parts reads as nullopt too, not as an empty list of items.
    copyElsewhere({});
    EXPECT_EQ(readPasteboard(), std::nullopt);
}

}  // namespace
}  // namespace duvo::test
