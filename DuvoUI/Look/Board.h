#pragma once

#include <QColor>

namespace duvo::ui {

// The eleven colours the picker and the popover draw with, for the light or the dark scheme.
struct Board {
    QColor window;
    QColor glass;
    QColor popover;
    QColor fill;
    QColor fill2;
    QColor chipOn;
    QColor segOn;
    QColor hair;
    QColor hairStrong;
    QColor card;
    QColor hover;

    static Board of(bool dark);
};

}  // namespace duvo::ui
