/*
 * Draws the picker and the menu popover through real QML views and saves each as a PNG, once light
 * and once dark. Every pass clears the settings, fills a fresh PickerModel with sample Macs and
 * gives it to draw(), which installs it in a new view before loading the QML. A test fails when a
 * view does not load, is not exposed or cannot be saved. The pictures are not compared with a
 * reference, so a changed look is noticed only by opening them.
 */
#include "App/Shell/Symbols.h"
#include "DuvoUI/Look/Look.h"
#include "DuvoUI/Picker/PickerModel.h"
#include "DuvoUI/Picker/PickerViews.h"

#include "TestSupport.h"

#include <QDir>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace duvo {
namespace {

using ui::PickerMac;
using ui::PickerWindow;
using State = PickerMac::State;

// A sample icon: a rounded tile in a colour of the bundle's own, with its first letter.
QImage sampleIcon(const QString& bundleID) {
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this the corners outside the tile would show
    // garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The remainder is a hue from 0 to 359. Saturation and brightness are fixed, so tiles differ
    // by hue alone.
    const QColor colour = QColor::fromHsv(int(qHash(bundleID) % 360), 150, 220);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(60);
    font.setBold(true);
    painter.setFont(font);
    // Takes the part after the last dot: "com.example.mail" gives "mail" and so "M".
    painter.drawText(QRectF(8, 8, 112, 112), Qt::AlignCenter, bundleID.section(u'.', -1).left(1).toUpper());
    return image;
}

// The bundle id follows from the application's name, so both Mail windows get "com.example.mail"
// and share one icon.
PickerWindow window(std::uint32_t id, const QString& app, const QString& title, bool open = false) {
    return PickerWindow{id, app, "com.example." + app.toLower(), title, {}, open, false, {}};
}

// The full sample: two windows of one application, one window already open, one without a title,
// and applications to launch, of which Weather is already starting. These rows go straight to the
// model, so PickerBridge's filtering plays no part and the lists must be consistent by hand.
PickerMac studio() {
    PickerMac mac("Studio", "Studio", 3, State::online, 4.2,
                  {window(1, "Mail", "Inbox", true), window(2, "Mail", "Drafts"), window(3, "Notes", "Shopping List"),
                   window(4, "Terminal", "~/src"), window(5, "Files", "Documents"), window(6, "Calculator", ""),
                   window(7, "Firefox", "Duvo — README")},
                  true, false, false, false);
    mac.model = "ThinkStation P3";
    mac.sound = 60;
    mac.launchable = {{"com.example.calendar", "Calendar", false}, {"com.example.maps", "Maps", false},
                      {"com.example.weather", "Weather", true}};
    return mac;
}

// A Mac with no latency and no windows. Scenes then change just the fields they are about.
PickerMac plain(const QString& name, State state, int accent) {
    return PickerMac(name, name, accent, state, std::nullopt, {}, true, false, false, false);
}

// Draws one of the picker's views around the model, with the application's symbols. An empty
// size lets the view take its own.
QImage draw(ui::PickerModel& model, bool dark, const QUrl& url, QSize size) {
    // Declared before the view, so it is destroyed after it and the QML never outlives the look it
    // uses.
    ui::Look look;
    look.setDark(dark);
    QQuickView view;
    Symbols::install(*view.engine());
    ui::installPickerViews(*view.engine(), model, look);
    // With a size given, the root item is stretched to the window; without one, the window takes
    // the root item's size.
    view.setResizeMode(size.isEmpty() ? QQuickView::SizeViewToRootObject : QQuickView::SizeRootObjectToView);
    view.setSource(url);
    // A QML error ends in a null image, as does a window that is never exposed. Callers must check
    // for it before using the picture.
    if (view.status() != QQuickView::Ready) return {};
    if (!size.isEmpty()) view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return {};
    return test::settled([&] { return view.grabWindow(); });
}

QString pictureFolder(const QTemporaryDir& temporary) {
    const QString folder = qEnvironmentVariableIsSet("DUVO_PICKER_PICTURES") ? qEnvironmentVariable("DUVO_PICKER_PICTURES")
                                                                             : temporary.path();
    // Creates missing parent folders too, and an existing folder is fine.
    QDir().mkpath(folder);
    return folder;
}

struct Scene {
    const char* name;
    // Runs on a fresh model that already has its icon source and has sharing switched on, so it
    // sets only what the scene needs.
    std::function<void(ui::PickerModel&)> fill;
};

// Draws the picker in each state, light and dark. The pictures go to the folder named by
// DUVO_PICKER_PICTURES (the README's come from there), else to a temporary folder.
TEST(PickerPictures, EachStateDrawsItsOwnPicture) {
    const Scene scenes[] = {
        {"grid", [](ui::PickerModel& model) { model.setMacs({studio(), plain("Mini", State::offline, 1)}); }},
        {"list", [](ui::PickerModel& model) {
             model.setMacs({studio()});
             model.setListView(true);
         }},
        {"search", [](ui::PickerModel& model) {
             model.setMacs({studio(), plain("Mini", State::offline, 1)});
             model.setQuery("m");
         }},
        {"cards", [](ui::PickerModel& model) {
             // Each card below differs from plain() in its state or in a few fields, so one
             // picture holds the offline, locked, not sharing, view-only and connecting cases.
             PickerMac locked = plain("Office", State::online, 5);
             locked.locked = true;
             PickerMac noShare = plain("Den", State::online, 6);
             noShare.canShare = false;
             PickerMac stage = plain("Air", State::online, 4);
             stage.stageManager = true;
             stage.viewOnly = true;
             stage.windows = {window(1, "Notes", "Ideas")};
             model.setMacs({plain("Mini", State::offline, 1), locked, noShare, stage, plain("Lab", State::connecting, 2)});
         }},
        {"empty", [](ui::PickerModel& model) { model.setMacs({}); }},
    };
    // Must live until the last picture is saved, as its destructor deletes the folder.
    QTemporaryDir temporary;
    const QString folder = pictureFolder(temporary);
    for (bool dark : {false, true}) {
        for (const auto& scene : scenes) {
            SCOPED_TRACE(scene.name);
            // Drops whatever an earlier scene stored, so the order of the scenes does not affect a
            // picture.
            QSettings().clear();
            ui::PickerModel model(true);
            model.iconSource = sampleIcon;
            model.setShareThisMac(true);
            scene.fill(model);
            // The cards' six Macs, each a chip, need the picker's seven-column width to show
            // every chip whole.
            const bool cards = std::strcmp(scene.name, "cards") == 0;
            const QImage picture = draw(model, dark, ui::pickerViewURL(), cards ? QSize(524, 760) : QSize(380, 620));
            // Ends the whole test, while a failed save below only reports and lets the other
            // scenes go on.
            ASSERT_FALSE(picture.isNull());
            const QString file = folder + "/picker-" + scene.name + (dark ? "-dark" : "-light") + ".png";
            EXPECT_TRUE(picture.save(file)) << file.toStdString();
        }
    }
}

// The popover with two Macs, sound and microphone, a shared window and a waiting update.
TEST(PickerPictures, PopoverDrawsLightAndDark) {
    QTemporaryDir temporary;
    const QString folder = pictureFolder(temporary);
    for (bool dark : {false, true}) {
        QSettings().clear();
        ui::PickerModel model(true);
        model.iconSource = sampleIcon;
        PickerMac air = plain("Anna’s Laptop", State::online, 1);
        // Air has only a last sound level and Lab a current one, so the two Macs cover both cases.
        air.lastSound = 60;
        PickerMac lab = plain("Lab", State::online, 4);
        lab.sound = 75;
        // This is the id of the input set below, which ties the choice to "USB Audio Interface".
        lab.microphone = QString("x");
        lab.microphoneInUse = true;
        model.setMacs({studio(), air, lab});
        model.setInputs({{"x", "USB Audio Interface"}});
        model.setShareThisMac(true);
        model.setShareStatus("Connected: Anna’s Laptop");
        model.setSharedNow({{QUuid::createUuid(), "Text Editor", "org.example.editor", "Anna’s Laptop", true, 4.26, 59.6}});
        model.setUpdateWaiting(QString("1.2"));
        // The empty size lets the popover choose its own, which the width check below relies on.
        const QImage picture = draw(model, dark, ui::menuPopoverURL(), {});
        ASSERT_FALSE(picture.isNull());
        // The image is measured in device pixels, so 340 holds at a scale of one pixel per point.
        EXPECT_EQ(picture.width(), 340);
        const QString file = folder + "/popover-" + (dark ? "dark" : "light") + ".png";
        EXPECT_TRUE(picture.save(file)) << file.toStdString();
    }
}

}  // namespace
}  // namespace duvo
