#include "App/Shell/UIRender.h"

#include "App/Shell/MacSymbol.h"
#include "App/Shell/PairingPanelModel.h"
#include "App/Shell/ViewEngine.h"
#include "App/Shell/Windows.h"
#include "App/Viewer/Theme.h"
#include "DuvoPlatform/Support/BundleInfo.h"
#include "DuvoUI/Look/Look.h"
#include "DuvoUI/Picker/PickerModel.h"
#include "DuvoUI/Picker/PickerViews.h"

#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtMath>

#include <functional>
#include <memory>
#include <vector>

namespace duvo::UIRender {
namespace {

using ui::PickerMac;

// A view to draw: the stem of its file names, its QML and what it is made with. A width of 0
// keeps the view's own width.
struct NamedView {
    QString name;
    QString url;
    QVariantMap properties;
    int width = 0;
    // The popover's model, made fresh per picture; none for the application's own views.
    std::function<std::unique_ptr<ui::PickerModel>()> model;
};

PickerMac sampleMac(const QString& id, const QString& name, int accent) {
    return PickerMac(id, name, accent, PickerMac::State::online, std::nullopt, {}, true, false, false, false);
}

// One Mac with its sound off, one playing sound with this computer's microphone live there.
std::unique_ptr<ui::PickerModel> audioModel() {
    auto model = std::make_unique<ui::PickerModel>(true);
    PickerMac quiet = sampleMac(QStringLiteral("m1"), QStringLiteral("Ada's MacBook Air"), 1);
    quiet.lastSound = 60;
    PickerMac playing = sampleMac(QStringLiteral("m2"), QStringLiteral("orion-7"), 4);
    playing.sound = 75;
    playing.microphone = QStringLiteral("x");
    playing.microphoneInUse = true;
    model->setMacs({quiet, playing});
    model->setInputs({{QStringLiteral("x"), QStringLiteral("Scarlett 2i2 USB")}});
    return model;
}

std::unique_ptr<ui::PickerModel> plainModel() { return std::make_unique<ui::PickerModel>(true); }

std::unique_ptr<ui::PickerModel> updateModel() {
    auto model = std::make_unique<ui::PickerModel>(true);
    model->setUpdateWaiting(QStringLiteral("1.2"));
    return model;
}

std::vector<NamedView> namedViews() {
    const QString viewer = QStringLiteral("Juniper");
    // An address of a private network; it names no machine.
    const std::string address = "192.168.1.24";
    const QString menu = ui::menuPopoverURL().toString();
    return {
        // About as this build shows it: its version, and the update check only with a feed.
        {QStringLiteral("about"),
         QStringLiteral("qrc:/duvo/app/AboutView.qml"),
         {{QStringLiteral("version"), Windows::aboutVersion(BundleInfo::mainBundle())},
          {QStringLiteral("updatesOn"), Windows::updatesOn(BundleInfo::mainBundle())}},
         0,
         {}},
        {QStringLiteral("welcome"), QStringLiteral("qrc:/duvo/app/WelcomeView.qml"), {}, 0, {}},
        {QStringLiteral("pairing-panel"),
         QStringLiteral("qrc:/duvo/app/PairingRequestView.qml"),
         {{QStringLiteral("viewer"), viewer},
          {QStringLiteral("details"), QString::fromStdString(PairingPanelModel::details("MacBook Pro", address))},
          {QStringLiteral("symbol"), QString::fromStdString(MacSymbol::name(std::string("MacBook Pro")))},
          {QStringLiteral("code"), QStringLiteral("605172")}},
         360,
         {}},
        {QStringLiteral("paired-toast"), QStringLiteral("qrc:/duvo/app/PairedToast.qml"), {{QStringLiteral("name"), viewer}}, 360, {}},
        {QStringLiteral("menu-audio"), menu, {}, 340, audioModel},
        {QStringLiteral("menu-plain"), menu, {}, 340, plainModel},
        {QStringLiteral("menu-update"), menu, {}, 340, updateModel},
    };
}

// How long each picture's view runs before it is drawn.
constexpr int settleMilliseconds = 50;

void spin(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The view drawn once in one appearance; a null image when it could not be made or drawn.
QImage draw(const NamedView& named, bool dark) {
    Theme::shared().setDark(dark);
    // Made in this order so that each outlives what reads it: the item goes first, the look last.
    ui::Look look;
    look.setDark(dark);
    std::unique_ptr<ui::PickerModel> model = named.model ? named.model() : nullptr;
    QQmlEngine engine;
    ViewEngine::prepare(engine);
    if (model) ui::installPickerViews(engine, *model, look);
    QQuickWindow window;
    window.setFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Every picture is opaque: the window ground fills what the view leaves.
    window.setColor(Theme::shared().windowBackground());

    QQmlComponent component(&engine, QUrl(named.url));
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.createWithInitialProperties(named.properties)));
    if (!item) {
        qWarning("%s: %s", qPrintable(named.url), qPrintable(component.errorString().trimmed()));
        return {};
    }
    item->setParentItem(window.contentItem());
    if (named.width > 0) item->setWidth(named.width);
    const int width = named.width > 0 ? named.width : qCeil(item->implicitWidth() > 0 ? item->implicitWidth() : item->width());
    const int height = qCeil(item->implicitHeight() > 0 ? item->implicitHeight() : item->height());
    if (width <= 0 || height <= 0) return {};
    item->setSize(QSizeF(width, height));
    window.resize(width, height);
    // Lets loaders, late bindings and queued layout settle; the window itself is never shown:
    // it is drawn into an image off screen, so nothing flashes on the person's desktop.
    spin(settleMilliseconds);
    return window.grabWindow();
}

}  // namespace

QStringList run(const QUrl& folder) {
    const QString path = folder.toLocalFile();
    const bool made = QDir().mkpath(path);
    QStringList missing;
    for (const auto& named : namedViews()) {
        for (const bool dark : {false, true}) {
            const QString file = QDir(path).filePath(named.name + QString::fromLatin1(dark ? "-dark.png" : "-light.png"));
            // Without the folder nothing could be written: no need to draw.
            const QImage picture = made ? draw(named, dark) : QImage();
            if (picture.isNull() || !picture.save(file, "PNG")) missing << file;
        }
    }
    return missing;
}

}  // namespace duvo::UIRender
