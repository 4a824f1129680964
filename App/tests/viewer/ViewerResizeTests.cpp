/*
 * Checks how a ViewerWindow keeps its size in step with the host window it shows. Sizes travel
 * both ways: a drag here becomes numbered resize requests, while accepted() and resize() bring the
 * host's sizes back. Tests therefore have to tell a person's resize, which asks the host, from the
 * window's own, which must not. Pacing and the end of a drag run on a fake clock, but the window's
 * geometry changes through the real event loop and has to be waited for. Picture sizes leave out
 * the band above the picture, whereas QWindow sizes include it.
 */
#include "App/Viewer/ViewerWindow.h"

#include "App/Viewer/VideoLayerView.h"
#include "App/Viewer/ViewerInput.h"

#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QQuickWindow>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>

namespace duvo {
namespace {

// Begins the window's log lines and is made of the names given in ResizeFixture, so a change there
// has to be made here too.
const std::string prefix = "window “Notes — Shopping · Studio”: ";

struct Request {
    // Fake clock time at which the window asked, so the gaps between requests can be measured.
    double at;
    FrameSink::Size size;
    std::int64_t number;
};

// A shown window on a fake clock whose resize requests are kept.
struct ResizeFixture {
    test::FakeClock clock;
    test::ViewerLog log;
    std::vector<Request> requests;
    // Declared last and so destroyed first, while the clock, log and request list it uses still
    // exist.
    std::unique_ptr<ViewerWindow> window;

    ResizeFixture() {
        WindowInfo info(7, "Notes", "com.example.notes", "Shopping", 400, 300);
        window = std::make_unique<ViewerWindow>(info, "Studio", MacAccent::palette[3], FrameSink::make(info.width),
                                                [] {}, clock.clock());
        // Set before the window is shown, so that a request caused by showing would be recorded as
        // well.
        window->onResizeRequest = [this](FrameSink::Size size, std::int64_t number) {
            requests.push_back({clock.now, size, number});
        };
        window->show();
        test::runUntil([&] { return window->window().isExposed(); });
    }

    // A size change the window did not make: as the window manager's resize of the person's
    // drag, to a picture of this size under the band.
    bool drag(int width, int height) {
        window->window().resize(width, height + band);
        return settledAt(width, height);
    }

    // The window's own resize comes through the window manager too: its items follow the size,
    // the picture's below the band.
    bool settledAt(int width, int height) {
        QQuickItem* content = window->window().contentItem();
        // Width and height must both match before the wait ends. Checking right after a resize
        // could still see the old layout.
        return test::runUntil([&] { return content->width() == width && content->height() == height + band; });
    }

    // Whole pixels, because QWindow takes integer sizes.
    static constexpr int band = int(ViewerWindow::bandHeight);

    // Matches a complete line, so the text has to be everything that follows the prefix.
    bool logged(const std::string& text) const {
        auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), prefix + text) != lines.end();
    }

    QQuickItem* item(const char* name) const {
        QQuickItem* found = window->chromeItem(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
};

TEST(ViewerResize, ADragSendsPacedRequestsAndOneFinal) {
    ResizeFixture fixture;
    // Steps every 0.02 s: requests at 0, 0.06 and 0.12 s; the last size waits for the end.
    for (int step = 1; step <= 9; ++step) {
        ASSERT_TRUE(fixture.drag(400 + 4 * step, 300));
        fixture.clock.advance(0.02);
    }
    ASSERT_GE(fixture.requests.size(), 3u);
    for (std::size_t index = 1; index < fixture.requests.size(); ++index) {
        // The times are sums of 0.02 steps, and the small allowance keeps floating-point rounding
        // from failing a gap of exactly 0.05.
        EXPECT_GE(fixture.requests[index].at - fixture.requests[index - 1].at, 0.05 - 1e-9);
        EXPECT_EQ(fixture.requests[index].number, fixture.requests[index - 1].number + 1);
    }
    const std::size_t during = fixture.requests.size();
    EXPECT_TRUE(fixture.window->inLiveResize());
    // Moving the clock without another size change is what ends the drag. The final request then
    // carries 400 + 4 × 9 = 436, the width of the ninth step.
    fixture.clock.advance(0.2);
    EXPECT_FALSE(fixture.window->inLiveResize());
    ASSERT_EQ(fixture.requests.size(), during + 1) << "one final request once the size keeps still";
    EXPECT_EQ(fixture.requests.back().size, (FrameSink::Size{436, 300}));
    EXPECT_TRUE(fixture.logged("resized here to 436×300 pt (request " + std::to_string(fixture.requests.back().number) + ")"));

    // A drag that comes back to the size last sent sends no final request.
    ASSERT_TRUE(fixture.drag(430, 300));
    fixture.clock.advance(0.01);
    ASSERT_TRUE(fixture.drag(436, 300));
    // Counted after both drags, so the check covers only what the end of the drag sends.
    const std::size_t before = fixture.requests.size();
    fixture.clock.advance(0.2);
    EXPECT_EQ(fixture.requests.size(), before);
}

TEST(ViewerResize, AnswersTeachTheMinimumAndSizeTheWindow) {
    ResizeFixture fixture;
    ASSERT_TRUE(fixture.drag(300, 200));
    fixture.clock.advance(0.2);
    ASSERT_FALSE(fixture.requests.empty());
    const std::int64_t number = fixture.requests.back().number;
    EXPECT_EQ(fixture.requests.back().size, (FrameSink::Size{300, 200}));

    // The drag asked for 300×200 and the host took 420×200. Only the width was refused, so only
    // the width teaches a minimum: the log gives 420×0, and the least height stays at the window's
    // own 80 plus the band.
    fixture.window->accepted({420, 200}, number, {1600, 900});
    // The host's sizes are the picture's: the window is the band taller.
    EXPECT_EQ(fixture.window->window().minimumSize(), QSize(420, 80 + ResizeFixture::band));
    EXPECT_EQ(fixture.window->window().maximumSize(), QSize(1600, 900 + ResizeFixture::band));
    EXPECT_TRUE(fixture.logged("the app keeps 420×0 pt at least"));
    EXPECT_TRUE(fixture.logged("at most 1600×900 pt there"));
    EXPECT_TRUE(fixture.logged("the host window took 420×200 pt"));
    ASSERT_TRUE(fixture.settledAt(420, 200));
    // Gives late events real time to arrive, so that a request wrongly caused by the window's own
    // resize would be seen.
    test::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(fixture.requests.back().number, number) << "the window's own resize asks the host nothing";

    auto tookAnother = [&] {
        for (const auto& line : fixture.log.lines()) {
            if (line.starts_with(prefix + "the host window took")) return true;
        }
        return false;
    };
    // The earlier line about 420×200 would match the search too, so the log is emptied before each
    // use of it.
    fixture.log.clear();
    // Closer than half a point is the same size; a largest size under 120 × 80 is ignored.
    fixture.window->accepted({420.4, 200}, number, {100, 1000});
    EXPECT_FALSE(tookAnother());
    EXPECT_EQ(fixture.window->window().maximumSize(), QSize(1600, 900 + ResizeFixture::band));

    // An answer to an older request changes no size.
    ASSERT_TRUE(fixture.drag(450, 200));
    fixture.clock.advance(0.2);
    ASSERT_GT(fixture.requests.back().number, number);
    fixture.log.clear();
    // This answers the first request although a newer one is out. The size is still remembered as
    // the last accepted, but the window stays at the 450×200 the person dragged it to.
    fixture.window->accepted({500, 260}, number, {1920, 1080});
    EXPECT_FALSE(tookAnother());
    EXPECT_EQ(fixture.window->lastAccepted(), (FrameSink::Size{500, 260}));
    test::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(fixture.window->window().size(), QSize(450, 200 + ResizeFixture::band));
}

TEST(ViewerResize, PictureSizeAppliesOutsideADragOnly) {
    ResizeFixture fixture;
    fixture.log.clear();
    fixture.window->resize({400, 300});
    EXPECT_TRUE(fixture.log.lines().empty()) << "the same size logs nothing";
    EXPECT_FALSE(fixture.logged("400×300 pt"));
    // Fractions are rounded to whole points: 520.6 becomes 521.
    fixture.window->resize({520.6, 310});
    EXPECT_TRUE(fixture.logged("521×310 pt"));
    ASSERT_TRUE(fixture.settledAt(521, 310));
    EXPECT_TRUE(fixture.requests.empty());
    ASSERT_TRUE(fixture.drag(500, 310));
    // The clock has not moved since the drag, so the drag is still going on. The new picture size
    // is stored, yet the window keeps the 500×310 of the drag.
    fixture.window->resize({600, 400});
    EXPECT_EQ(fixture.window->window().size(), QSize(500, 310 + ResizeFixture::band)) << "the person's drag wins";
    EXPECT_EQ(fixture.window->pictureSize(), (FrameSink::Size{600, 400}));
}

// Sizes are the host's to choose, any number JSON carries: none may take the window past
// what the screens here show, and what is no size changes nothing.
TEST(ViewerResize, HostileSizesFitTheScreensOrChangeNothing) {
    // The virtual size spans all screens of the desktop, so a window may be larger than one screen
    // and still fit.
    const QSize screens = QGuiApplication::primaryScreen()->virtualSize();
    const auto fits = [&](QSize size) {
        return size.width() >= 1 && size.height() >= 1 && size.width() <= screens.width() &&
               size.height() <= screens.height();
    };
    struct Case {
        const char* name;
        FrameSink::Size size;
        bool isSize;
    };
    // 1e10 and 3e9 are beyond a 32-bit int, and 9.3e18 is just beyond a signed 64-bit one, where
    // converting the double straight to an integer is undefined in C++. A size needs both sides
    // above zero, so one bad side is enough to make it none.
    const Case cases[] = {
        {"1e10 square", {1e10, 1e10}, true},
        {"40000 x 30000", {40000, 30000}, true},
        {"3e9 wide", {3e9, 300}, true},
        {"2^63", {9.3e18, 9.3e18}, true},
        {"negative", {-400, 300}, false},
        {"zero", {400, 0}, false},
        {"below zero, huge", {-1e300, -1e300}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ResizeFixture fixture;
            ASSERT_TRUE(fixture.drag(300, 200));
            fixture.clock.advance(0.2);
            const std::int64_t number = fixture.requests.back().number;
            // The limit before any answer has come, which an unusable largest size must leave as
            // it was.
            const QSize unbounded = fixture.window->window().maximumSize();
            // The same numbers serve as the size taken and as the largest size, so one call tries
            // both paths.
            fixture.window->accepted(c.size, number, c.size);
            test::runFor(std::chrono::milliseconds(50));
            EXPECT_TRUE(fits(fixture.window->window().size())) << fixture.window->window().size().width();
            EXPECT_TRUE(fits(fixture.window->window().maximumSize()) || fixture.window->window().maximumSize() == unbounded);
            if (!c.isSize) {
                EXPECT_EQ(fixture.window->window().size(), QSize(300, 200 + ResizeFixture::band));
                EXPECT_EQ(fixture.window->window().maximumSize(), unbounded);
            }

            // The picture's own size is a second way in and has to hold the same bounds, here
            // after the answer has already been handled.
            fixture.window->resize(c.size);
            test::runFor(std::chrono::milliseconds(50));
            EXPECT_TRUE(fits(fixture.window->window().size()));
        }
        {
            // The size a window list gave is the one a window opens at.
            WindowInfo info(7, "Notes", "com.example.notes", "Shopping", c.size.width, c.size.height);
            // The sink gets an ordinary width, so that only the window info carries the size under
            // test.
            ViewerWindow window(info, "Studio", MacAccent::palette[3], FrameSink::make(400), [] {});
            window.show();
            test::runUntil([&] { return window.window().isExposed(); });
            EXPECT_TRUE(fits(window.window().size()));
        }
    }
}

// The band stands above the picture: the window is the picture and the band, and the picture,
// what covers it and the input over it all start below the band.
TEST(ViewerResize, TheWindowIsThePictureWithTheBandAbove) {
    ResizeFixture fixture;
    const int band = ResizeFixture::band;
    EXPECT_EQ(fixture.window->window().size(), QSize(400, 300 + band));
    fixture.window->resize({520, 310});
    ASSERT_TRUE(fixture.settledAt(520, 310));
    // Following the picture is the window's own resize, so it must not go back to the host as a
    // request.
    EXPECT_TRUE(fixture.requests.empty());
    EXPECT_EQ(fixture.window->contentSize(), (FrameSink::Size{520, 310}));
    // Each of these has to share the picture's exact rectangle, or what is drawn over the picture
    // and the pointer's positions would be off by the band.
    const std::pair<const char*, QQuickItem*> pictureItems[] = {{"picture", &fixture.window->video()},
                                                                {"input", &fixture.window->input()},
                                                                {"overlay and ring", fixture.item("pictureArea")}};
    for (const auto& [name, item] : pictureItems) {
        EXPECT_EQ(item->position(), QPointF(0, band)) << name;
        EXPECT_EQ(item->size(), QSizeF(520, 310)) << name;
    }
    EXPECT_EQ(fixture.item("band")->size(), QSizeF(520, band));
}

TEST(ViewerResize, ButtonsPlateAndTagSitWhereTheyBelong) {
    for (bool plate : {true, false}) {
        if (plate) {
            // The plate shows by default, so the first round removes the key rather than storing
            // true.
            QSettings().remove("DuvoButtonPlate");
        } else {
            QSettings().setValue("DuvoButtonPlate", false);
        }
        ResizeFixture fixture;
        // QSettings outlives the test, so the key is removed at once. The window has already read
        // it, and the checks below still see the value it was built with.
        QSettings().remove("DuvoButtonPlate");
        EXPECT_EQ(fixture.item("buttonPlate")->isVisible(), plate);
        EXPECT_EQ(fixture.item("closeButton")->position(), QPointF(13, 10));
        EXPECT_EQ(fixture.item("minimiseButton")->position(), QPointF(33, 10));
        EXPECT_EQ(fixture.item("zoomButton")->position(), QPointF(53, 10));
        EXPECT_EQ(fixture.item("buttonPlate")->position(), QPointF(4, 4));

        // The centre is that of the middle button. Its corner lands 6 to the left and 6 above:
        // 60.4 − 6 = 54.4, placed at 54, and 20 − 6 = 14. The plate keeps its distance from that
        // button, 33 − 4 = 29 across and 10 − 4 = 6 down, which gives 25 and 8.
        fixture.window->buttonCentre = QPointF(60.4, 20);
        fixture.window->placeButtons();
        EXPECT_EQ(fixture.item("minimiseButton")->position(), QPointF(54, 14));
        EXPECT_EQ(fixture.item("buttonPlate")->position(), QPointF(25, 8));
    }
    ResizeFixture fixture;
    ASSERT_TRUE(fixture.drag(500, 300));
    fixture.window->setViewOnly(true);
    QQuickItem* tag = fixture.item("viewOnlyTag");
    ASSERT_TRUE(tag->isVisible());
    // The tag is held by its right edge, 12 in from the window's width of 500, so the check does
    // not depend on how wide its text is.
    EXPECT_EQ(tag->x() + tag->width(), 488);
    EXPECT_EQ(tag->height(), 24);
    EXPECT_EQ(tag->y(), 4);
}

}  // namespace
}  // namespace duvo
