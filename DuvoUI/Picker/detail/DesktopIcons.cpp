/*
 * Turns a desktop entry id into an icon image, and separately supplies a generic icon. A lookup
 * goes from the id to an entry's path in a map, then to the Icon value in that entry, then to an
 * image file or the icon theme. A step that finds nothing ends the lookup with a null image. Only
 * the map is kept between calls; the entry itself is read again each time.
 */
#include "DuvoUI/Picker/detail/DesktopIcons.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QStandardPaths>
#include <QTextStream>

#include <map>

namespace duvo::ui::detail {
namespace {

// Desktop entries by id, the first folder of the search path winning; read once per process.
const std::map<QString, QString>& entries() {
    // The static is filled on the first call, so an application installed later is not found until
    // the process restarts.
    static const std::map<QString, QString> found = [] {
        std::map<QString, QString> byID;
        for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
            const QDir directory(folder);
            for (const QString& file : directory.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
                // ".desktop" has 8 characters: "org.gnome.gedit.desktop" leaves "org.gnome.gedit".
                const QString id = file.chopped(8);
                // emplace leaves an existing key alone, which is what lets the earlier folder win.
                byID.emplace(id, directory.filePath(file));
            }
        }
        return byID;
    }();
    return found;
}

// Returns the untranslated Icon value of the main group, or an empty string when the file cannot
// be opened or has no such line. A localised key such as "Icon[de]=" does not match the prefix.
QString iconKey(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream stream(&file);
    bool inEntry = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.startsWith(u'[')) {
            // The next group header ends the search, so the Icon line of an action group further
            // down is not taken for the application's.
            if (inEntry) break;
            inEntry = line == QStringLiteral("[Desktop Entry]");
        } else if (inEntry && line.startsWith(QStringLiteral("Icon="))) {
            return line.mid(5).trimmed();
        }
    }
    return {};
}

}  // namespace

QImage desktopIcon(const QString& desktopID, int size) {
    const auto entry = entries().find(desktopID);
    if (entry == entries().end()) return {};
    const QString icon = iconKey(entry->second);
    if (icon.isEmpty()) return {};
    if (QDir::isAbsolutePath(icon)) {
        QImage image(icon);
        // The longer side becomes `size`: a 64 by 32 image asked for at 48 comes back 48 by 24.
        return image.isNull() ? image : image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    const QIcon themed = QIcon::fromTheme(icon);
    if (themed.isNull()) return {};
    // QPixmap needs a QGuiApplication to exist, unlike the QImage path above.
    return themed.pixmap(size, size).toImage();
}

QImage genericAppIcon(int size) {
    const QIcon themed = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (!themed.isNull()) {
        QImage image = themed.pixmap(size, size).toImage();
        // A theme can know the name and still yield no pixels; the drawn tile then takes over.
        if (!image.isNull()) return image;
    }
    // No icon theme installed: a plain grey tile with a window outline.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the corners outside the rounded tile are never
    // painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // All measures are fractions of `size`. At 100 the tile spans 6 to 94 both ways, the window 26
    // to 74 across and 32 to 70 down, with a title bar 8 high.
    const double inset = size * 0.06;
    const QRectF tile(inset, inset, size - 2 * inset, size - 2 * inset);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, QColor(176, 180, 190));
    fill.setColorAt(1, QColor(128, 133, 145));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, size * 0.22, size * 0.22);
    painter.setBrush(QColor(255, 255, 255, 220));
    const QRectF window = tile.adjusted(size * 0.2, size * 0.26, -size * 0.2, -size * 0.24);
    painter.drawRoundedRect(window, size * 0.05, size * 0.05);
    painter.setBrush(QColor(90, 95, 108));
    painter.drawRect(QRectF(window.left(), window.top(), window.width(), size * 0.08));
    return image;
}

}  // namespace duvo::ui::detail
