/*
 * Checks where windows are put, using plain rectangles for the monitors. One function centres a
 * new window on its parent and shifts it onto the monitor under the parent's centre. The other
 * returns a new rectangle for a window left partly or wholly off the remaining monitor, or nothing
 * if it stays put. Both tests walk a table and compare results as text.
 */
#include "DuvoKit/Windows/WindowPlacement.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

Rect rect(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }

// Gives a missing rectangle a readable text as well. int() drops fractions, so the comparison is
// in whole pixels.
std::string shown(const std::optional<Rect>& r) {
    if (!r) return "none";
    return std::to_string(int(r->minX())) + "," + std::to_string(int(r->minY())) + " " + std::to_string(int(r->width())) +
           "x" + std::to_string(int(r->height()));
}

// A wide monitor on the left and a smaller one to its right, its top level with the first's.
const std::vector<Rect> twoMonitors = {rect(0, 0, 1920, 1080), rect(1920, 0, 1280, 1024)};

TEST(WindowPlacement, ANewWindowIsCentredOnItsParentWhollyOnTheParentsMonitor) {
    struct Row {
        const char* what;
        Size size;
        Rect over;
        std::vector<Rect> screens;
        Rect placed;
    };
    // In the row that would reach below, the parent's centre is 2100,950, so the 300 by 300 window
    // would start at 1950,800 and end at 1100. The monitor ends at 1024, so y moves up to 1024 -
    // 300 = 724.
    const Row rows[] = {
        {"parent on the right monitor", {400, 200}, rect(2160, 212, 800, 600), twoMonitors, rect(2360, 412, 400, 200)},
        {"parent on the left monitor", {400, 200}, rect(100, 100, 800, 600), twoMonitors, rect(300, 300, 400, 200)},
        {"would straddle onto the left monitor", {600, 300}, rect(1920, 100, 200, 100), twoMonitors,
         rect(1920, 0, 600, 300)},
        {"parent straddles, its centre on the right", {200, 100}, rect(1800, 500, 400, 100), twoMonitors,
         rect(1920, 500, 200, 100)},
        {"would reach below the right monitor", {300, 300}, rect(2000, 900, 200, 100), twoMonitors,
         rect(1950, 724, 300, 300)},
        {"larger than the monitor keeps its top-left corner", {1500, 1200}, rect(2160, 212, 800, 600), twoMonitors,
         rect(1920, 0, 1500, 1200)},
        {"no monitors: centred as it is", {400, 200}, rect(-500, -500, 200, 100), {}, rect(-600, -550, 400, 200)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shown(WindowPlacement::centredOn(row.size, row.over, row.screens)), shown(row.placed)) << row.what;
    }
}

TEST(WindowPlacement, AWindowWhoseMonitorWentMovesOntoARemainingOneWhole) {
    const std::vector<Rect> left = {twoMonitors[0]};
    struct Row {
        const char* what;
        Rect window;
        std::vector<Rect> screens;
        std::optional<Rect> moved;
    };
    // A moved window goes just far enough to fit: with width 800 on a 1920 wide monitor, x becomes
    // 1920 - 800 = 1120. When it is too large to fit, the top-left corner wins and the far edges
    // stick out.
    const Row rows[] = {
        {"still on a monitor", rect(100, 100, 800, 600), left, std::nullopt},
        {"wholly on the other monitor", rect(2000, 100, 800, 600), twoMonitors, std::nullopt},
        {"pulled partly onto the remaining monitor", rect(1500, 100, 800, 600), left, rect(1120, 100, 800, 600)},
        {"70 px left on the remaining monitor", rect(1850, 200, 800, 600), left, rect(1120, 200, 800, 600)},
        {"wholly on the monitor that went", rect(2200, 300, 800, 600), left, rect(1120, 300, 800, 600)},
        {"below the remaining monitor", rect(2200, 900, 800, 600), left, rect(1120, 480, 800, 600)},
        {"larger than the remaining monitor", rect(2000, 0, 2400, 1200), left, rect(0, 0, 2400, 1200)},
        {"no monitor at all: left where it is", rect(2200, 300, 800, 600), {}, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shown(WindowPlacement::ontoRemaining(row.window, row.screens)), shown(row.moved)) << row.what;
    }
}

}  // namespace
}  // namespace duvo
