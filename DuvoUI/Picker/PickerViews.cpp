#include "DuvoUI/Picker/PickerViews.h"

#include "DuvoUI/Look/Look.h"
#include "DuvoUI/Picker/PickerModel.h"

#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>

namespace duvo::ui {
namespace {

// "image://appicon/<bundle id>?<iconsArrived>": the counter in the address makes views that
// were drawn before an icon arrived ask again. Asked on the main thread (Image's synchronous
// loading of an image provider), so the model is read where it lives.
class AppIconProvider : public QQuickImageProvider {
public:
    explicit AppIconProvider(PickerModel& model) : QQuickImageProvider(QQuickImageProvider::Image), model_(&model) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        const QString bundleID = QUrl::fromPercentEncoding(id.section(u'?', 0, 0).toUtf8());
        QImage image = model_ ? model_->icon(bundleID) : QImage();
        if (!image.isNull() && requested.isValid() && !requested.isEmpty())
            image = image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (size) *size = image.size();
        return image;
    }

private:
    QPointer<PickerModel> model_;
};

}  // namespace

void installPickerViews(QQmlEngine& engine, PickerModel& model, Look& look) {
    engine.rootContext()->setContextProperty(QStringLiteral("picker"), &model);
    engine.rootContext()->setContextProperty(QStringLiteral("look"), &look);
    engine.removeImageProvider(QStringLiteral("appicon"));
    engine.addImageProvider(QStringLiteral("appicon"), new AppIconProvider(model));
}

QUrl pickerViewURL() { return QUrl(QStringLiteral("qrc:/duvo/ui/PickerView.qml")); }
QUrl menuPopoverURL() { return QUrl(QStringLiteral("qrc:/duvo/ui/MenuPopover.qml")); }

}  // namespace duvo::ui
