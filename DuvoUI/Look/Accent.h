#pragma once

#include "DuvoKit/Pairing/MacAccent.h"

#include <QColor>
#include <QString>

// The view side of a Mac's accent colour.
namespace duvo::ui::Accent {

// The system colour the accent names, in the light or dark appearance; a name outside the
// palette gives the desktop's accent (highlight) colour.
QColor colour(const MacAccent::Colour& accent, bool dark);
// For text or symbols drawn on the accent: a dark tint of its own hue for the four light
// accents, white for the rest.
QColor ink(const MacAccent::Colour& accent);
// The name without "system": "Green", "Indigo".
QString displayName(const MacAccent::Colour& accent);

}  // namespace duvo::ui::Accent
