/*
 * Drives real viewer windows into their visible states and saves a picture of each. The first test
 * opens a new window for every state and theme, feeds it a generated frame, applies the state and
 * waits for the opacities to stand still before grabbing it; all the pictures must differ. The
 * second test grabs a window with its view-only tag, then opens the shared menus below the title
 * band and photographs the screen. Both wait for the frame to reach the sink before changing the
 * window's state. The theme and the menus are shared by the process, so each test puts back what
 * it changed.
 */
#include "App/Viewer/Theme.h"
#include "App/Viewer/ViewerMenus.h"
#include "App/Viewer/ViewerWindow.h"

#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QDir>
#include <QImage>
#include <QGuiApplication>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

namespace duvo {
namespace {

// A remote picture: soft diagonal bands of colour.
YuvFrame bands(int width, int height) {
    // Rows are addressed by the plane's stride, which may be larger than its width. Brightness
    // runs from 90 to 189 and steps once every 8 pixels along x + y: at 480 by 320 the largest sum
    // is 798, and 798 / 8 = 99, so the bands just reach the top without starting over.
    YuvFrame frame = YuvFrame::make(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame.planes[0][y * frame.strides[0] + x] = std::uint8_t(90 + (x + y) / 8 % 100);
    for (int y = 0; y < frame.chromaHeight(); ++y) {
        for (int x = 0; x < frame.chromaWidth(); ++x) {
            // One colour plane rises from 100 to at most 159 across the picture, the other falls
            // from 160 to no less than 101 down it, so neither leaves the range of a byte.
            frame.planes[1][y * frame.strides[1] + x] = std::uint8_t(100 + x / 4 % 60);
            frame.planes[2][y * frame.strides[2] + x] = std::uint8_t(160 - y / 4 % 60);
        }
    }
    return frame;
}

// The opacity of every item in the window: while it changes, a fade is under way.
std::vector<qreal> opacities(QQuickItem* item) {
    std::vector<qreal> all{item->opacity()};
    for (QQuickItem* child : item->childItems()) {
        const auto below = opacities(child);
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

// Each state the overlay draws, from a fresh live window.
struct Scene {
    const char* name;
    // Gets the window before `live()` has been called, so states that need a running picture call
    // it themselves. The clock is the one the window was built with; advancing it stands in for
    // waiting.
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
             // The same call as for "stopped" but with the second flag set, followed by the choice
             // to keep the window open.
             window.closedOnHost(true, true);
             window.keepOpen();
         }},
    };
    // Removed with its contents at the end of the test, so without the variable the pictures are
    // checked and then discarded.
    QTemporaryDir temporary;
    QString folder = qEnvironmentVariableIsSet("DUVO_OVERLAY_PICTURES") ? qEnvironmentVariable("DUVO_OVERLAY_PICTURES")
                                                                         : temporary.path();
    QDir().mkpath(folder);
    // Holds the raw pixels of each picture. Equal pictures fall together into one entry, which is
    // how two states that look the same are found out.
    std::set<QByteArray> pictures;
    for (bool dark : {false, true}) {
        Theme::shared().setDark(dark);
        for (const auto& scene : scenes) {
            SCOPED_TRACE(scene.name);
            // Clock, sink and window are made anew for each scene, so no state carries over from
            // the one before.
            test::FakeClock clock;
            auto sink = FrameSink::make(480);
            ViewerWindow window(WindowInfo(5, "Notes", "com.example.notes", "Shopping List", 480, 320), "Studio",
                                MacAccent::palette[3], sink, [] {}, clock.clock());
            window.window().show();
            sink->submit(bands(480, 320));
            ASSERT_TRUE(test::runUntil([&] { return sink->latest().has_value(); }));
            scene.reach(window, clock);
            // Taken once every fade has ended, however long the loaded machine takes to draw it.
            test::settled([&] { return opacities(window.window().contentItem()); });
            QImage image = window.window().grabWindow();
            ASSERT_FALSE(image.isNull());
            QString file = folder + "/overlay-" + scene.name + (dark ? "-dark" : "-light") + ".png";
            ASSERT_TRUE(image.save(file));
            // This constructor copies the bytes, so the entry outlives the image it came from.
            pictures.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        }
    }
    // The last round leaves the shared theme dark, which later tests in the same process would
    // inherit.
    Theme::shared().setDark(false);
    // Eight scenes in two themes make 16 pictures; 15 would mean that two of them were identical.
    EXPECT_EQ(pictures.size(), std::size(scenes) * 2);
}

// The README's pictures of the title band: the view-only tag, and the remote menus open under
// the menu button (the menu is a window of its own, so the screen is photographed).
TEST(OverlayPictures, ViewOnlyTagAndOpenMenus) {
    QTemporaryDir temporary;
    QString folder = qEnvironmentVariableIsSet("DUVO_OVERLAY_PICTURES") ? qEnvironmentVariable("DUVO_OVERLAY_PICTURES")
                                                                         : temporary.path();
    QDir().mkpath(folder);
    test::FakeClock clock;
    auto sink = FrameSink::make(480);
    ViewerWindow window(WindowInfo(5, "Notes", "com.example.notes", "Shopping List", 480, 320), "Studio",
                        MacAccent::palette[3], sink, [] {}, clock.clock());
    window.window().setPosition(40, 40);
    window.show();
    sink->submit(bands(480, 320));
    // Waits for keyboard focus as well as for the frame, because the window is photographed as it
    // looks while active.
    ASSERT_TRUE(test::runUntil([&] { return sink->latest().has_value() && window.isKey(); }));
    window.live();
    window.setViewOnly(true);
    test::runFor(std::chrono::milliseconds(400));
    QImage tagged = window.window().grabWindow();
    ASSERT_FALSE(tagged.isNull());
    ASSERT_TRUE(tagged.save(folder + "/window-view-only.png"));

    window.setViewOnly(false);
    // Kept in a variable because the menus are taken down at the end by the same id.
    const Uuid id = Uuid::random();
    ViewerMenus::Owner owner;
    owner.id = id;
    owner.status = [] { return ViewerMenus::Status{"Studio · 14 ms", QColor(0, 122, 255), false}; };
    auto item = [](const char* title, const char* key = "") {
        MenuEntry entry;
        entry.title = title;
        entry.key = key;
        return entry;
    };
    MenuEntry file = item("File"), edit = item("Edit"), view = item("View");
    file.children = std::vector<MenuEntry>{item("New Note", "n"), item("Open…", "o"), MenuEntry::separatorEntry(),
                                           item("Close", "w")};
    edit.children = std::vector<MenuEntry>{item("Undo", "z"), item("Copy", "c"), item("Paste", "v")};
    view.children = std::vector<MenuEntry>{item("Show Sidebar")};
    ViewerMenus::shared().show(owner, {"Studio", "com.example.notes", MacAccent::palette[3]},
                               ViewerMenus::Bar{"com.example.notes", {file, edit, view}});
    QQuickItem* button = window.chromeItem("menuButton");
    ASSERT_TRUE(button);
    // The lower left corner of the button, so that the menu hangs directly below it.
    window.showMenu(QPointF(button->x(), button->y() + button->height()));
    QMenu* menu = ViewerMenus::shared().menu();
    // The menu appears through the event loop; its geometry is read only once it is visible.
    ASSERT_TRUE(test::runUntil([&] { return menu->isVisible(); }));
    test::runFor(std::chrono::milliseconds(400));
    // The menu can reach beyond the window, so the photographed area is the smallest rectangle
    // holding both. Both are in screen coordinates, as the grab below expects.
    const QRect area = window.window().frameGeometry().united(menu->geometry());
    QImage open = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    // Taken down before the picture is checked, so a failed assertion does not leave the menu open
    // for later tests.
    menu->hide();
    ViewerMenus::shared().hide(id);
    ASSERT_FALSE(open.isNull());
    ASSERT_TRUE(open.save(folder + "/window-menu-open.png"));
}

}  // namespace
}  // namespace duvo
