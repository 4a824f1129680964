#pragma once

#include "DuvoKit/Core/Geometry.h"

#include <optional>
#include <vector>

// Where a viewer window goes among the monitors here: a new window of an application over the
// window the person works in, and a window whose monitor went away onto one that remains.
// Frames are screen points, y downward; `screens` are the monitors' usable areas.
namespace duvo::WindowPlacement {

// The window moved the least that lies wholly inside the area; one larger than the area keeps
// its top-left corner (and so its title band) inside.
Rect keptWhole(const Rect& window, const Rect& area);

// The monitor a frame stands on: the one holding its centre, else the one it overlaps most,
// else the first; none without monitors.
std::optional<Rect> screenOf(const Rect& frame, const std::vector<Rect>& screens);

// A window of that size centred on the frame `over`, kept whole on the monitor `over` stands on.
Rect centredOn(Size size, const Rect& over, const std::vector<Rect>& screens);

// Where a window goes once a monitor is gone: none while it lies wholly on a monitor still; else
// onto the monitor it stands on (screenOf), whole. The window manager may have pulled a window
// of the monitor that went partly onto another by then: it goes wholly there.
std::optional<Rect> ontoRemaining(const Rect& window, const std::vector<Rect>& screens);

}  // namespace duvo::WindowPlacement
