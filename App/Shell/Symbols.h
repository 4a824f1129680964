#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

class QQmlEngine;

namespace duvo {

// The symbol images of every view, by the names the views use ("mic.fill", "lock", …): one
// table from name to a drawing of our own, bundled as a resource. A drawing paints in
// `currentColor`, so one drawing serves every tint.
class Symbols {
public:
    // Every name in the table, sorted.
    static const std::vector<std::string_view>& names();
    // The resource that holds the drawing; none for a name the table lacks.
    static std::optional<QString> file(std::string_view name);
    // The symbol drawn in `colour`, filling a square of `size`; a null image for a name the
    // table lacks or an empty size, so a missing symbol draws nothing.
    static QImage image(std::string_view name, QSize size, const QColor& colour);
    // Lets the engine's views draw symbols from "image://symbol/<colour>/<name>", the colour
    // as hexadecimal digits (rrggbb or aarrggbb); the view Symbol.qml builds that address.
    static void install(QQmlEngine& engine);
};

}  // namespace duvo
