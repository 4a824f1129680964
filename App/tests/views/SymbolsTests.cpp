/*
 * Checks the symbol table against the bundled SVG drawings, then the rendering of symbols both
 * straight to an image and through a QML engine. The image tests convert each result to ARGB32
 * before reading it, so a pixel compares directly with a QRgb value. The first two tests walk the
 * whole table; the others use a few fixed names, among them one that the table lacks.
 */
#include "App/Shell/Symbols.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>

#include <gtest/gtest.h>

#include <memory>

namespace duvo {
namespace {

// Counts pixels with any alpha above zero, so a faint edge pixel counts as much as a solid one.
int paintedPixels(const QImage& image) {
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 0;
    return painted;
}

// Every name the table holds has its drawing, and every bundled drawing is in the table.
TEST(Symbols, TableAndBundledDrawingsAgree) {
    QStringList bundled = QDir(QStringLiteral(":/duvo/symbols")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    QStringList listed;
    for (auto name : Symbols::names()) listed << QString::fromUtf8(name.data(), qsizetype(name.size())) + ".svg";
    // The folder listing comes sorted by name, and the lists compare element by element, so the
    // table's order must not matter here.
    listed.sort();
    EXPECT_EQ(listed, bundled);
}

// Each symbol draws something, in the colour asked for, inside its square.
TEST(Symbols, EachDrawsInItsColour) {
    const QColor pink(255, 45, 85);
    for (auto name : Symbols::names()) {
        SCOPED_TRACE(std::string(name));
        QImage image = Symbols::image(name, QSize(24, 24), pink).convertToFormat(QImage::Format_ARGB32);
        // Stops the test on a wrong size, because the loops below read pixels up to (23, 23).
        ASSERT_EQ(image.size(), QSize(24, 24));
        int painted = paintedPixels(image);
        // Of the 576 pixels more than 20 but not all must be painted, so neither a nearly blank
        // image nor a filled square passes.
        EXPECT_GT(painted, 20);
        EXPECT_LT(painted, 24 * 24);
        // Edge pixels blend with transparency, so one fully opaque pixel of the exact colour is
        // enough.
        bool opaqueInColour = false;
        for (int y = 0; y < 24 && !opaqueInColour; ++y)
            for (int x = 0; x < 24 && !opaqueInColour; ++x)
                opaqueInColour = image.pixel(x, y) == pink.rgba();
        EXPECT_TRUE(opaqueInColour);
    }
}

TEST(Symbols, UnknownNamesAndEmptySizesDrawNothing) {
    EXPECT_FALSE(Symbols::file("no.such.symbol"));
    EXPECT_TRUE(Symbols::image("no.such.symbol", QSize(24, 24), Qt::black).isNull());
    EXPECT_TRUE(Symbols::image("lock", QSize(0, 0), Qt::black).isNull());
    // The next line dereferences the result, so a missing entry has to end the test here.
    ASSERT_TRUE(Symbols::file("mic.fill"));
    EXPECT_EQ(*Symbols::file("mic.fill"), QStringLiteral(":/duvo/symbols/mic.fill.svg"));
}

// A half-transparent tint draws half-transparent.
TEST(Symbols, TintOpacityCarriesOver) {
    QImage image = Symbols::image("stop.fill", QSize(24, 24), QColor(0, 0, 255, 128)).convertToFormat(QImage::Format_ARGB32);
    QRgb centre = image.pixel(12, 12);
    EXPECT_NEAR(qAlpha(centre), 128, 2);
    // ARGB32 is not premultiplied: blue stays 255 at half opacity, where a premultiplied pixel
    // would hold about 128.
    EXPECT_EQ(qBlue(centre), 255);
}

// Views draw symbols through Symbol.qml; a name the table lacks leaves the item empty but loaded.
TEST(Symbols, ViewsDrawThemThroughTheEngine) {
    QQmlEngine engine;
    Symbols::install(engine);
    Symbols::install(engine);  // a second install keeps the first provider
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/duvo/app/Symbol.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    for (const char* name : {"checkmark", "no.such.symbol"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{"name", QString::fromUtf8(name)}, {"color", QColor(Qt::green)}, {"size", 28}}));
        auto* item = qobject_cast<QQuickItem*>(object.get());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->width(), 28);
        EXPECT_EQ(item->property("status").toInt(), 1) << "Image.Ready";
    }
}

}  // namespace
}  // namespace duvo
