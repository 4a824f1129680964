/*
 * Builds the application's QML views and puts each in a plain QQuickWindow that takes its size
 * from the view. window() makes the item, hangs it under the window's content item and ties the
 * window's size and ground colour to it. view() finds that item again as the content item's first
 * child, and layOut() walks the same tree from the innermost items outwards.
 */
#include "App/Shell/ViewEngine.h"

#include "App/Shell/Symbols.h"
#include "App/Viewer/Theme.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace duvo::ViewEngine {

void prepare(QQmlEngine& engine) {
    engine.rootContext()->setContextProperty(QStringLiteral("theme"), &Theme::shared());
    Symbols::install(engine);
}

QQmlEngine& shared() {
    // Lives as long as the process, like the views it makes.
    static QQmlEngine* engine = [] {
        auto* made = new QQmlEngine;
        prepare(*made);
        return made;
    }();
    return *engine;
}

std::unique_ptr<QQuickWindow> window(const QString& url, const QVariantMap& properties, QQmlEngine& engine) {
    QQmlComponent component(&engine, QUrl(url));
    auto* item = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
    if (!item) {
        EventLog::write("app", url.toStdString() + ": the view couldn't be made: " + component.errorString().trimmed().toStdString());
        return nullptr;
    }
    auto made = std::make_unique<QQuickWindow>();
    QQuickWindow* shown = made.get();
    auto paint = [shown] { shown->setColor(Theme::shared().windowBackground()); };
    QObject::connect(&Theme::shared(), &Theme::darkChanged, shown, paint);
    paint();
    item->setParentItem(made->contentItem());
    // The visual parent only places the item in the scene; this parent makes the window own it, so
    // the item is deleted with the window.
    item->setParent(made.get());
    auto fit = [shown, item] {
        // Rounded up so a fraction isn't cut off: an implicit width of 300.2 gives 301.
        const QSize size(qCeil(item->implicitWidth()), qCeil(item->implicitHeight()));
        item->setSize(size);
        // While the view has no width or height yet, the window keeps the size it had.
        if (!size.isEmpty()) shown->resize(size);
    };
    QObject::connect(item, &QQuickItem::implicitWidthChanged, shown, fit);
    QObject::connect(item, &QQuickItem::implicitHeightChanged, shown, fit);
    fit();
    return made;
}

namespace {

void layOut(QQuickItem& item) {
    for (auto* child : item.childItems()) layOut(*child);
    item.ensurePolished();
}

}  // namespace

void layOut(QQuickWindow& window) {
    layOut(*window.contentItem());
}

QQuickItem* view(QQuickWindow& window) {
    const auto children = window.contentItem()->childItems();
    return children.isEmpty() ? nullptr : children.front();
}

}  // namespace duvo::ViewEngine
