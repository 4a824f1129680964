#pragma once

#include <functional>

namespace duvo {

// Snaps the picker's width to whole grid columns: 380 points hold five, each further 72 one more.
class PickerWindowDelegate {
public:
    struct Snapped {
        int width = 380;
        int columns = 5;
        friend bool operator==(const Snapped&, const Snapped&) = default;
    };
    static constexpr int baseWidth = 380;
    static constexpr int columnWidth = 72;
    static constexpr int baseColumns = 5;

    // The width to use for a proposed one, and the column count it holds.
    static Snapped snapped(double proposedWidth);

    // Sets the grid's column count.
    std::function<void(int columns)> onColumns;
    std::function<void()> onClose;

    // The width to use; tells onColumns the count.
    int windowWillResize(double proposedWidth) const;
    void windowWillClose() const;
};

}  // namespace duvo
