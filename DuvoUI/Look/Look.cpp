/*
 * Serves QML the colours of the current scheme, worked out afresh on each read from dark_, the one
 * piece of state they depend on. Setting that flag emits darkChanged, which makes bindings on the
 * colour properties read them again. Accent lookups go by index through the shared palette to the
 * Accent functions.
 */
#include "DuvoUI/Look/Look.h"

#include "DuvoUI/Look/Accent.h"
#include "DuvoUI/Look/Board.h"
#include "DuvoUI/Picker/PickerMac.h"

namespace duvo::ui {
namespace {

// Text and fills are one ink at varying strength: primary, for instance, is black at 0.85 in light
// and white at 0.88 in dark.
QColor shade(bool dark, double lightOpacity, double darkOpacity) {
    return dark ? QColor::fromRgbF(1, 1, 1, float(darkOpacity)) : QColor::fromRgbF(0, 0, 0, float(lightOpacity));
}

// paletteIndex brings the index into range first, because the subscript itself checks nothing.
const MacAccent::Colour& entry(int index) { return MacAccent::palette[std::size_t(paletteIndex(index))]; }

}  // namespace

void Look::setDark(bool dark) {
    // Setting the same value again stays silent, so bindings are not re-evaluated for nothing.
    if (dark == dark_) return;
    dark_ = dark;
    emit darkChanged();
}

void Look::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged();
}

QVariantMap Look::board() const {
    const Board colours = Board::of(dark_);
    // The keys are the names QML looks up, so renaming one breaks its readers without a compile
    // error.
    return {{"window", colours.window},   {"glass", colours.glass},   {"popover", colours.popover},
            {"fill", colours.fill},       {"fill2", colours.fill2},   {"chipOn", colours.chipOn},
            {"segOn", colours.segOn},     {"hair", colours.hair},     {"hairStrong", colours.hairStrong},
            {"card", colours.card},       {"hover", colours.hover}};
}

QColor Look::windowBackground() const { return dark_ ? QColor(40, 40, 42) : QColor(236, 236, 238); }
QColor Look::primary() const { return shade(dark_, 0.85, 0.88); }
QColor Look::secondary() const { return shade(dark_, 0.50, 0.55); }
QColor Look::tertiary() const { return shade(dark_, 0.26, 0.25); }
QColor Look::quaternaryFill() const { return shade(dark_, 0.03, 0.04); }
QColor Look::tertiaryFill() const { return shade(dark_, 0.05, 0.08); }
QColor Look::blue() const { return dark_ ? QColor(10, 132, 255) : QColor(0, 122, 255); }
QColor Look::orange() const { return dark_ ? QColor(255, 159, 10) : QColor(255, 149, 0); }
QColor Look::red() const { return dark_ ? QColor(255, 69, 58) : QColor(255, 59, 48); }
QColor Look::green() const { return dark_ ? QColor(48, 209, 88) : QColor(52, 199, 89); }
QColor Look::grey() const { return dark_ ? QColor(152, 152, 157) : QColor(142, 142, 147); }
QColor Look::selection() const { return blue(); }
int Look::paletteCount() { return int(MacAccent::palette.size()); }

// Being a method call, this has no notify signal: a binding follows a scheme change only if it
// also reads a property such as dark.
QColor Look::accent(int index) const { return Accent::colour(entry(index), dark_); }
QColor Look::ink(int index) const { return Accent::ink(entry(index)); }
QString Look::accentName(int index) const { return Accent::displayName(entry(index)); }

}  // namespace duvo::ui
