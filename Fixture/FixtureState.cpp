/*
 * Paints the marks that carry the fixture's state in its picture, counts runs of clicks and writes
 * item places as JSON. The painting functions take places in window points and subtract `top` to
 * reach the painter's own coordinates, so a caller may paint from a widget that lies below the
 * menu bar. They keep no state between calls; only ClickCounter does.
 */
#include "Fixture/FixtureState.h"

#include "DuvoKit/SelfCheck/ColorPatches.h"
#include "DuvoKit/SelfCheck/FixtureMotion.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "DuvoKit/SelfCheck/ScreenMetrics.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace duvo::fixture {

int ClickCounter::press(QPointF at, std::uint64_t milliseconds, std::uint64_t interval) {
    // Each press is measured against the one before it, not the first of the run. With an interval
    // of 400, presses at 1000, 1300 and 1600 ms on one spot give 1, 2 and 3. The check that time
    // has not gone back keeps the unsigned subtraction from wrapping.
    const bool again = run_ > 0 && milliseconds >= time_ && milliseconds - time_ <= interval &&
                       std::hypot(at.x() - last_.x(), at.y() - last_.y()) <= 4;
    run_ = again ? run_ + 1 : 1;
    last_ = at;
    time_ = milliseconds;
    return run_;
}

void paintMarks(QPainter& painter, double windowWidth, double windowHeight, double top, std::uint32_t drawnMs,
                const Counters& counters) {
    using namespace LatencyBarcode;
    // The order here is the row order of the barcode, so a reader of the picture depends on it.
    const std::array<std::uint32_t, 4> words{drawnMs, counters.pointer.encoded(), counters.keys.encoded(),
                                             counters.scroll.encoded()};
    for (int row = 0; row < 4; ++row) {
        const auto cells = pattern(words[std::size_t(row)]);
        for (int cell = 0; cell < LatencyBarcode::cells; ++cell) {
            const Point c = centre(cell, row, windowHeight);
            painter.fillRect(QRectF(c.x - cellWidth / 2, c.y - cellHeight / 2 - top, cellWidth, cellHeight),
                             cells[std::size_t(cell)] ? Qt::white : Qt::black);
        }
    }
    for (const auto& swatch : ColorPatches::swatches(windowHeight)) {
        painter.fillRect(QRectF(swatch.x - ColorPatches::size / 2, swatch.y - ColorPatches::size / 2 - top,
                                ColorPatches::size, ColorPatches::size),
                         QColor::fromRgbF(float(swatch.color.red), float(swatch.color.green), float(swatch.color.blue)));
    }
    // The moving mark: 120 pt of travel while the motion lasts, at rest after.
    const std::uint32_t phase = drawnMs % FixtureMotion::period;
    const double travel = FixtureMotion::isMoving(drawnMs) ? 120.0 * phase / FixtureMotion::moving : 120.0;
    // Halfway through the motion the mark is at 580 + 60 = 640. In a window 600 wide it stops at
    // 570, which leaves 10 points beside the 20-point mark.
    const double x = std::min(windowWidth - 30, 580 + travel);
    painter.fillRect(QRectF(x, windowHeight - 40 - top, 20, 20), QColor(230, 120, 20));
}

void paintBand(QPainter& painter, double top) {
    const auto& band = ScreenMetrics::sharpnessRegion;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(band.x, band.y - top, band.width, band.height), Qt::white);
    // One-point checks: the finest detail every pixel density keeps.
    for (int y = 0; y < int(band.height); ++y) {
        // Odd rows start one point further right, which turns the stripes into a checkerboard.
        for (int x = y % 2; x < int(band.width); x += 2) {
            painter.fillRect(QRectF(band.x + x, band.y + y - top, 1, 1), Qt::black);
        }
    }
    painter.restore();
}

std::string layoutJson(const std::map<std::string, QRectF>& items) {
    nlohmann::json object;
    // Set first so that an empty map still gives an "items" object.
    object["items"] = nlohmann::json::object();
    for (const auto& [name, rect] : items) {
        object["items"][name] = {rect.x(), rect.y(), rect.width(), rect.height()};
    }
    return object.dump();
}

}  // namespace duvo::fixture
