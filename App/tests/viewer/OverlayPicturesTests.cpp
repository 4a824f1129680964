#include "App/Viewer/Theme.h"
#include "App/Viewer/ViewerWindow.h"

#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QDir>
#include <QImage>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

namespace duvo {
namespace {

// A remote picture: soft diagonal bands of colour.
YuvFrame bands(int width, int height) {
    YuvFrame frame = YuvFrame::make(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame.planes[0][y * frame.strides[0] + x] = std::uint8_t(90 + (x + y) / 8 % 100);
    for (int y = 0; y < frame.chromaHeight(); ++y) {
        for (int x = 0; x < frame.chromaWidth(); ++x) {
            frame.planes[1][y * frame.strides[1] + x] = std::uint8_t(100 + x / 4 % 60);
            frame.planes[2][y * frame.strides[2] + x] = std::uint8_t(160 - y / 4 % 60);
        }
    }
    return frame;
}

// Each state the overlay draws, from a fresh live window.
struct Scene {
    const char* name;
    std::function<void(ViewerWindow&, test::FakeClock&)> reach;
};

// Draws the window in each overlay state, light and dark. The pictures go to the folder named
// by DUVO_OVERLAY_PICTURES (the README's come from there), else to a temporary folder.
TEST(OverlayPictures, EachStateDrawsItsOwnPicture) {
    const Scene scenes[] = {
        {"opening", [](ViewerWindow&, test::FakeClock&) {}},
        {"live-notice", [](ViewerWindow& window, test::FakeClock&) {
             window.live();
             window.notice("Studio is sharing this window with 2 other Macs");
         }},
        {"live-locked", [](ViewerWindow& window, test::FakeClock&) {
             window.live();
             window.setLocked(true, [] {});
         }},
        {"lost", [](ViewerWindow& window, test::FakeClock&) {
             window.live();
             window.lost();
         }},
        {"offline", [](ViewerWindow& window, test::FakeClock& clock) {
             window.live();
             window.lost();
             clock.advance(60);
         }},
        {"closed", [](ViewerWindow& window, test::FakeClock&) { window.closedOnHost(false, false); }},
        {"stopped", [](ViewerWindow& window, test::FakeClock&) { window.closedOnHost(true, false); }},
        {"revoked", [](ViewerWindow& window, test::FakeClock& clock) {
             window.closedOnHost(true, true);
             window.keepOpen();
         }},
    };
    QTemporaryDir temporary;
    QString folder = qEnvironmentVariableIsSet("DUVO_OVERLAY_PICTURES") ? qEnvironmentVariable("DUVO_OVERLAY_PICTURES")
                                                                         : temporary.path();
    QDir().mkpath(folder);
    std::set<QByteArray> pictures;
    for (bool dark : {false, true}) {
        Theme::shared().setDark(dark);
        for (const auto& scene : scenes) {
            SCOPED_TRACE(scene.name);
            test::FakeClock clock;
            auto sink = FrameSink::make(480);
            ViewerWindow window(WindowInfo(5, "Notes", "com.example.notes", "Shopping List", 480, 320), "Studio",
                                MacAccent::palette[3], sink, [] {}, clock.clock());
            window.window().show();
            sink->submit(bands(480, 320));
            ASSERT_TRUE(test::runUntil([&] { return sink->latest().has_value(); }));
            scene.reach(window, clock);
            test::runFor(std::chrono::milliseconds(400));  // fades end
            QImage image = window.window().grabWindow();
            ASSERT_FALSE(image.isNull());
            QString file = folder + "/overlay-" + scene.name + (dark ? "-dark" : "-light") + ".png";
            ASSERT_TRUE(image.save(file));
            pictures.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        }
    }
    Theme::shared().setDark(false);
    EXPECT_EQ(pictures.size(), std::size(scenes) * 2);
}

}  // namespace
}  // namespace duvo
