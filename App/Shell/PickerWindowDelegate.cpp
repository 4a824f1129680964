#include "App/Shell/PickerWindowDelegate.h"

#include <algorithm>
#include <cmath>

namespace duvo {

PickerWindowDelegate::Snapped PickerWindowDelegate::snapped(double proposedWidth) {
    // std::round takes halves away from zero: 416 points is already six columns.
    const int k = std::max(0, static_cast<int>(std::round((proposedWidth - baseWidth) / columnWidth)));
    return {baseWidth + columnWidth * k, baseColumns + k};
}

int PickerWindowDelegate::windowWillResize(double proposedWidth) const {
    const auto snap = snapped(proposedWidth);
    if (onColumns) onColumns(snap.columns);
    return snap.width;
}

void PickerWindowDelegate::windowWillClose() const {
    if (onClose) onClose();
}

}  // namespace duvo
