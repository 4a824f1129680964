#pragma once

#include "DuvoUI/Look/Look.h"
#include "DuvoUI/Picker/PickerModel.h"
#include "DuvoUI/Picker/PickerViews.h"

#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QPainter>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace duvo::ui::test {

// Stands in for the application's symbol images: a tinted dot, so a symbol's place shows.
class DotSymbols : public QQuickImageProvider {
public:
    DotSymbols() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        const QSize made = requested.isValid() && !requested.isEmpty() ? requested : QSize(16, 16);
        QImage image(made, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(u'#' + id.section(u'/', 0, 0)));
        painter.drawEllipse(QRectF(made.width() * 0.2, made.height() * 0.2, made.width() * 0.6, made.height() * 0.6));
        if (size) *size = made;
        return image;
    }
};

// A view of the picker drawn offscreen around a fresh model.
class ViewFixture : public testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }

    // Loads the view and waits until it has been laid out and drawn once.
    void show(const QUrl& url, QSize size) {
        view = std::make_unique<QQuickView>();
        installPickerViews(*view->engine(), model, look);
        if (symbols) view->engine()->addImageProvider(QStringLiteral("symbol"), new DotSymbols);
        // A view that throws or binds to nothing is a fault, whatever it draws. The symbol
        // images belong to the application, which these tests leave out.
        QObject::connect(view->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const auto& error : list)
                if (!error.toString().contains(QStringLiteral("image provider"))) warnings.append(error.toString());
        });
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(url);
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->resize(size);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        settle();
    }

    // Lets bindings, layouts and the drawing catch up.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QTest::qWait(1);
        }
    }

    void TearDown() override { EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString(); }
    QStringList warnings;

    // Items by object name through the visual tree (a Repeater's delegates are not the QObject
    // children of the item they stand in). The first visible one, else the first.
    QQuickItem* item(const QString& name) const {
        const auto found = items(view->rootObject(), name);
        for (auto* candidate : found)
            if (candidate->isVisible()) return candidate;
        return found.value(0);
    }
    static QList<QQuickItem*> items(QQuickItem* root, const QString& name) {
        QList<QQuickItem*> found;
        if (!root) return found;
        for (auto* child : root->childItems()) {
            if (child->objectName() == name) found.append(child);
            found.append(items(child, name));
        }
        return found;
    }
    QRectF place(const QQuickItem* of) const { return of->mapRectToScene(QRectF(0, 0, of->width(), of->height())); }

    // The PNG test installs the application's real symbols instead.
    bool symbols = true;
    // Cleared before the model reads the remembered choices.
    bool forgotten = (QSettings().clear(), true);
    PickerModel model{true};
    Look look;
    std::unique_ptr<QQuickView> view;
};

}  // namespace duvo::ui::test
