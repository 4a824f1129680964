/*
 * Builds the whole colour set for one scheme: dark lays faint white over near-black surfaces,
 * light lays faint black over near-white ones.
 */
#include "DuvoUI/Look/Board.h"

namespace duvo::ui {
namespace {

// Components are whole numbers over 255, computed as that quotient.
QColor rgb(int red, int green, int blue, double opacity) {
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), float(opacity));
}

// Here white is already on the 0 to 1 scale, unlike the 0 to 255 components of rgb.
QColor grey(int white, double opacity) { return QColor::fromRgbF(float(white), float(white), float(white), float(opacity)); }

}  // namespace

Board Board::of(bool dark) {
    // Values are matched to Board's fields by position, so both lists must change together: the
    // tenth, grey(1, 0.06), is card.
    if (dark)
        return {rgb(28, 28, 30, 0.94), rgb(40, 40, 44, 0.72), rgb(36, 36, 40, 0.86), grey(1, 0.07), grey(1, 0.12),
                grey(1, 0.16), grey(1, 0.22), grey(1, 0.10), grey(1, 0.16), grey(1, 0.06), grey(1, 0.08)};
    return {rgb(250, 250, 252, 0.94), rgb(246, 246, 248, 0.78), rgb(248, 248, 250, 0.88), grey(0, 0.05), grey(0, 0.08),
            QColor(Qt::white), QColor(Qt::white), grey(0, 0.09), grey(0, 0.14), grey(0, 0.04), grey(0, 0.06)};
}

}  // namespace duvo::ui
