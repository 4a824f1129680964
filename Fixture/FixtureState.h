#pragma once

#include "DuvoKit/SelfCheck/FixtureInputState.h"
#include "DuvoKit/SelfCheck/FixtureKeyState.h"
#include "DuvoKit/SelfCheck/FixtureScrollState.h"

#include <QPainter>
#include <QRectF>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace duvo::fixture {

// The fixture's counters, drawn into every picture as barcode rows 1 to 3.
struct Counters {
    FixtureInputState pointer;
    FixtureKeyState keys;
    FixtureScrollState scroll;

    std::array<std::uint32_t, 3> words() const { return {pointer.encoded(), keys.encoded(), scroll.encoded()}; }
};

// Clicks counted by their own timing, so that a third quick click counts as a triple click
// (Qt's widgets tell of double clicks only).
class ClickCounter {
public:
    // A press at `at` (points) and `milliseconds`; answers its place in the run of clicks.
    int press(QPointF at, std::uint64_t milliseconds, std::uint64_t interval);

private:
    QPointF last_;
    std::uint64_t time_ = 0;
    int run_ = 0;
};

// Draws what the probes read, in window points with the origin at the window's top-left
// (`top` is where the painter's origin lies in the window): the four barcode rows (row 0 the
// draw time's low 32 bits), the colour patches and grey ramp, and the moving mark that is still
// in the last 4 s of every 6 s.
void paintMarks(QPainter& painter, double windowWidth, double windowHeight, double top, std::uint32_t drawnMs,
                const Counters& counters);
// The band of fine detail whose sharpness the host measures.
void paintBand(QPainter& painter, double top);

// The layout JSON of "DuvoInputLayout": {"items": {name: [x, y, width, height]}}.
std::string layoutJson(const std::map<std::string, QRectF>& items);

}  // namespace duvo::fixture
