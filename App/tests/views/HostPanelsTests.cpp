#include "App/Shell/HostPanels.h"
#include "App/Shell/MicrophonePanelModel.h"
#include "App/Shell/PairingPanelModel.h"
#include "App/Shell/ViewEngine.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace duvo {
namespace {

const PairingPanelModel::Request request{"Studio", std::string("MacBook Air"), "192.0.2.14", "605172"};

bool logged(const std::string& ending) {
    auto lines = test::eventLogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
    });
}

QPoint centred(const QQuickWindow& panel) {
    const QRect area = panel.screen()->availableGeometry();
    return area.center() - QPoint(panel.width() / 2, panel.height() / 2);
}

struct HostPanelsTest : ::testing::Test {
    PairingPanelModel pairing;
    MicrophonePanelModel microphone;
    HostPanels panels{pairing, microphone, ViewEngine::shared()};
};

// A request shows the floating panel centred and active, so Escape reaches it; the
// confirmation after it keeps the panel where it is; with neither the panel hides, and it is
// centred again when it shows again.
TEST_F(HostPanelsTest, PairingPanelFollowsTheRequest) {
    pairing.setRequest(request);
    panels.watch();
    test::settle();
    EXPECT_EQ(panels.pairingPanel(), nullptr) << "arming shows nothing by itself";

    pairing.setRequest(std::nullopt);
    pairing.setRequest(request);
    ASSERT_TRUE(test::runUntil([&] { return panels.pairingPanel() && panels.pairingPanel()->isVisible(); }));
    QQuickWindow& panel = *panels.pairingPanel();
    EXPECT_TRUE(panel.flags().testFlags(Qt::Tool | Qt::WindowStaysOnTopHint));
    EXPECT_EQ(panel.width(), 360);
    EXPECT_EQ(panel.position(), centred(panel));
    const int requestHeight = panel.height();
    ASSERT_TRUE(test::runUntil([&] { return panel.isActive(); }));

    int declined = 0;
    pairing.onDecline = [&] { ++declined; };
    test::press(panel, Qt::Key_Escape);
    EXPECT_EQ(declined, 1);

    panel.setPosition(panel.position() + QPoint(40, 30));
    ASSERT_TRUE(test::runUntil([&] { return panel.position() != centred(panel); }));
    const QPoint moved = panel.position();
    auto second = request;
    second.code = "111222";
    pairing.setRequest(second);
    pairing.setRequest(std::nullopt);
    pairing.setJustPaired("Studio");
    test::settle();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.position(), moved);
    EXPECT_EQ(panel.height(), 56);

    pairing.setJustPaired(std::nullopt);
    ASSERT_TRUE(test::runUntil([&] { return !panel.isVisible(); }));
    // The request shows at its own size, not the one it was last laid out at while hidden
    // (without a code): the window manager places the panel by the size it is mapped at.
    int heightShown = 0;
    QObject showing;
    QObject::connect(&panel, &QWindow::visibleChanged, &showing, [&](bool visible) {
        if (visible) heightShown = panel.height();
    });
    pairing.setRequest(request);
    ASSERT_TRUE(test::runUntil([&] { return panel.isVisible(); }));
    EXPECT_EQ(heightShown, requestHeight);
    EXPECT_EQ(&panel, panels.pairingPanel()) << "made once";
    // The window manager reports the new place once it has mapped the panel again.
    EXPECT_TRUE(test::runUntil([&] { return panel.position() == centred(panel); }))
        << panel.position().x() << "," << panel.position().y() << " " << panel.width() << "x" << panel.height();
}

TEST_F(HostPanelsTest, BothPanelsShowAtOnce) {
    panels.watch();
    pairing.setRequest(request);
    microphone.setRequest(MicrophonePanelModel::Request{"Studio", false});
    ASSERT_TRUE(test::runUntil([&] {
        return panels.pairingPanel() && panels.pairingPanel()->isVisible() && panels.microphonePanel() &&
               panels.microphonePanel()->isVisible();
    }));
    EXPECT_EQ(panels.microphonePanel()->position(), centred(*panels.microphonePanel()));
    microphone.setRequest(std::nullopt);
    ASSERT_TRUE(test::runUntil([&] { return !panels.microphonePanel()->isVisible(); }));
    EXPECT_TRUE(panels.pairingPanel()->isVisible());
}

// One picture per window, logged with its size in points; a missing or hidden window, and a
// file that cannot be written, are logged as such and nothing else.
TEST_F(HostPanelsTest, ShotsAreLoggedByOutcome) {
    QTemporaryDir folder;
    EXPECT_FALSE(HostPanels::shoot(nullptr, folder.filePath("absent.png")));
    EXPECT_TRUE(logged("absent.png: the window isn't listed"));

    panels.watch();
    microphone.setRequest(MicrophonePanelModel::Request{"Studio", false});
    ASSERT_TRUE(test::runUntil([&] { return panels.microphonePanel() && panels.microphonePanel()->isVisible(); }));
    QQuickWindow& panel = *panels.microphonePanel();
    test::settle();

    EXPECT_TRUE(HostPanels::shoot(&panel, folder.filePath("written.png")));
    const QImage picture(folder.filePath("written.png"));
    EXPECT_EQ(picture.size(), panel.size());
    EXPECT_TRUE(logged("written.png: 360\u00D7" + std::to_string(panel.height()) + " pt"));

    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(HostPanels::shoot(&panel, folder.filePath("missing/unwritten.png")));
    EXPECT_TRUE(logged("unwritten.png: the picture couldn't be written"));
    EXPECT_FALSE(logged("unwritten.png: 360\u00D7" + std::to_string(panel.height()) + " pt"));

    panel.hide();
    EXPECT_FALSE(HostPanels::shoot(&panel, folder.filePath("hidden.png")));
    EXPECT_TRUE(logged("hidden.png: the window isn't listed"));
}

// The settings screenshots draw a sample into the microphone panel and take it away again,
// unless a real request is pending: that one stays as it is.
TEST_F(HostPanelsTest, MicrophoneShotKeepsARealRequest) {
    panels.watch();
    QTemporaryDir folder;
    bool done = false;
    panels.shootMicrophonePanel(folder.path(), 300, [&] { done = true; });
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_TRUE(QFile::exists(folder.filePath("microphone-panel.png")));
    EXPECT_FALSE(microphone.pending());
    ASSERT_TRUE(test::runUntil([&] { return !panels.microphonePanel()->isVisible(); }));

    const MicrophonePanelModel::Request real{"Studio", true};
    microphone.setRequest(real);
    done = false;
    panels.shootMicrophonePanel(folder.path(), 300, [&] { done = true; });
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_EQ(microphone.request(), real);
    EXPECT_TRUE(panels.microphonePanel()->isVisible());
}

}  // namespace
}  // namespace duvo
