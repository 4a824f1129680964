/*
 * Turns a symbol name and a colour into a picture for QML. An image provider splits each requested
 * address into its two parts and calls Symbols::image, which finds the resource, tints the SVG
 * source as text and renders it at the asked size. Nothing is cached here, so each call reads and
 * parses the drawing again. A failure travels up as a null image, which the provider replaces with
 * a transparent one.
 */
#include "App/Shell/Symbols.h"

#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSvgRenderer>

#include <algorithm>
#include <array>

namespace duvo {
namespace {

// A new name needs the size 42 raised with it, and a drawing at the path Symbols::file builds. The
// order here is free, since names() sorts its own copy.
constexpr std::array<std::string_view, 42> table = {
    "arrow.clockwise", "arrow.up.forward.app", "checkmark", "checkmark.circle.fill", "chevron.right",
    "circle.fill", "cursorarrow", "desktopcomputer", "display", "doc.on.clipboard", "doc.on.clipboard.fill",
    "ellipsis.circle", "exclamationmark.triangle.fill", "eye", "gearshape", "info.circle", "list.bullet",
    "lock", "lock.fill", "macbook", "macbook.and.macmini", "macmini", "macstudio", "macwindow",
    "magnifyingglass", "mic.fill", "mic.slash.fill", "minus", "plus", "rectangle.badge.xmark",
    "rectangle.dashed.badge.record", "rectangle.stack", "speaker.fill", "speaker.slash.fill",
    "speaker.wave.1.fill", "speaker.wave.2.fill", "speaker.wave.3.fill", "square.grid.3x3.fill", "stop.fill",
    "wifi.exclamationmark", "wifi.slash", "xmark.circle.fill",
};

// "image://symbol/<colour>/<name>": the provider is asked for "<colour>/<name>".
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        // "80ff0000/lock" splits at 8 into the colour #80ff0000, red at about half opacity, and
        // the name "lock". Without a slash the index is -1, which the check below turns into an
        // empty picture.
        qsizetype slash = id.indexOf('/');
        QColor colour = QColor::fromString(u'#' + id.left(slash));
        QByteArray name = id.mid(slash + 1).toUtf8();
        constexpr int fallbackSide = 16;
        // Each side falls back on its own: a request for 24 by 0 is drawn at 24 by 16.
        QSize side(requestedSize.width() > 0 ? requestedSize.width() : fallbackSide,
                   requestedSize.height() > 0 ? requestedSize.height() : fallbackSide);
        QImage image = slash < 0 || !colour.isValid() ? QImage()
                                                      : Symbols::image(std::string_view(name.constData(), name.size()), side, colour);
        // An empty picture rather than none, so the view's image reports no error for a
        // symbol the table lacks.
        if (image.isNull()) {
            image = QImage(side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        if (size) *size = image.size();
        return image;
    }
};

}  // namespace

const std::vector<std::string_view>& Symbols::names() {
    // Built once, at the first call. The views point at string literals, so they stay valid for
    // the whole run; file's binary search relies on the sorting.
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> names(table.begin(), table.end());
        std::sort(names.begin(), names.end());
        return names;
    }();
    return sorted;
}

std::optional<QString> Symbols::file(std::string_view name) {
    const auto& all = names();
    if (!std::binary_search(all.begin(), all.end(), name)) return std::nullopt;
    return QStringLiteral(":/duvo/symbols/") + QString::fromUtf8(name.data(), qsizetype(name.size())) + ".svg";
}

QImage Symbols::image(std::string_view name, QSize size, const QColor& colour) {
    auto path = file(name);
    if (!path || size.isEmpty()) return {};
    QFile source(*path);
    if (!source.open(QIODevice::ReadOnly)) return {};
    // The drawings paint in currentColor; the renderer is given the tint in its place, with
    // the colour's opacity as a separate attribute since SVG colours carry none.
    QByteArray drawing = source.readAll();
    drawing.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    // HexRgb dropped the alpha above, so it goes on the root element instead: alpha 128 is written
    // as an opacity of 0.502.
    if (colour.alpha() < 255)
        drawing.replace("<svg ", "<svg opacity=\"" + QByteArray::number(colour.alphaF(), 'f', 3) + "\" ");
    QSvgRenderer renderer(drawing);
    if (!renderer.isValid()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with uninitialised pixels, and the drawing need not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

void Symbols::install(QQmlEngine& engine) {
    // The engine takes ownership of the provider. The check keeps the one already there when
    // install runs again on the same engine.
    if (!engine.imageProvider(QStringLiteral("symbol"))) engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
}

}  // namespace duvo
