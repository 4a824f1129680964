/*
 * Turns an accent into drawing colours and a label, going by its system name alone. The fill comes
 * from the shared palette, while ink tints are fixed here and ignore the scheme.
 */
#include "DuvoUI/Look/Accent.h"

#include <QGuiApplication>
#include <QPalette>

namespace duvo::ui::Accent {

QColor colour(const MacAccent::Colour& accent, bool dark) {
    for (const auto& entry : MacAccent::palette) {
        if (entry.systemName != accent.systemName) continue;
        const auto& rgb = dark ? entry.dark : entry.light;
        return QColor(rgb.red, rgb.green, rgb.blue);
    }
    // The desktop palette needs a QGuiApplication; with a plain QCoreApplication, or none, the
    // cast gives null and the fixed blue below is used.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::Highlight);
    return QColor(0, 122, 255);
}

QColor ink(const MacAccent::Colour& accent) {
    if (accent.systemName == "systemGreen") return QColor(5, 48, 15);
    if (accent.systemName == "systemOrange") return QColor(61, 35, 0);
    if (accent.systemName == "systemTeal") return QColor(0, 42, 51);
    if (accent.systemName == "systemYellow") return QColor(58, 46, 0);
    return QColor(Qt::white);
}

QString displayName(const MacAccent::Colour& accent) {
    return QString::fromUtf8(accent.systemName.data(), qsizetype(accent.systemName.size()))
        .replace(QStringLiteral("system"), QString());
}

}  // namespace duvo::ui::Accent
