/*
 * Answers a test's D-Bus calls by driving the application's host and viewer controllers. The
 * object is on the session bus from construction to destruction, and each slot passes allowed
 * before it touches the model, where either controller may be absent. ShownCode and Confirm search
 * in the same order, the host's request first and then the viewer's Macs, so a code read through
 * one is found by the other while it is still shown.
 */
#include "App/Shell/TestControl.h"

#include "App/Shell/AppModel.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

#include <unistd.h>

namespace duvo {

TestControl::TestControl(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    registered_ = QDBusConnection::sessionBus().registerObject(path, this, QDBusConnection::ExportScriptableSlots);
    EventLog::write("app", registered_ ? "test control on" : "test control couldn't be registered");
}

TestControl::~TestControl() {
    // After a failed registration the path may belong to another object, which must keep it.
    if (registered_) QDBusConnection::sessionBus().unregisterObject(path);
}

bool TestControl::allowed() {
    if (!calledFromDBus()) return true;
    // The bus itself says which user owns the calling connection, and a failed lookup is refused
    // too. A call from within the process has no sender to look up.
    const auto uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == ::getuid()) return true;
    // The error goes out in place of the slot's return value, so a refused caller sees
    // AccessDenied rather than an empty string or false.
    sendErrorReply(QDBusError::AccessDenied, "only Duvo's own user");
    return false;
}

QString TestControl::ShownCode() {
    if (!allowed()) return {};
    if (const auto& host = model_.host(); host && host->request()) return QString::fromStdString(host->request()->code);
    if (const auto& viewer = model_.viewer()) {
        for (const auto& mac : viewer->macs()) {
            const auto* pairing = mac.state.as<Mac::Pairing>();
            // A Mac can be pairing with no code yet; the search then moves on to the next.
            if (pairing && pairing->code) return QString::fromStdString(*pairing->code);
        }
    }
    return {};
}

void TestControl::Pair(const QString& name) {
    if (!allowed() || !model_.viewer()) return;
    model_.viewer()->pair(name.toStdString());
}

bool TestControl::Confirm(const QString& code) {
    if (!allowed() || code.isEmpty()) return false;
    const auto wanted = code.toStdString();
    if (const auto& host = model_.host(); host && host->request() && host->request()->code == wanted) {
        host->confirm(true, true, true);
        return true;
    }
    if (const auto& viewer = model_.viewer()) {
        for (const auto& mac : viewer->macs()) {
            const auto* pairing = mac.state.as<Mac::Pairing>();
            // An unset code never equals the wanted one. Returning at once means one call confirms
            // at most one pairing.
            if (pairing && pairing->code == wanted) {
                viewer->confirmPairing(mac.id);
                return true;
            }
        }
    }
    return false;
}

QString TestControl::Place(const QString& objectName) {
    if (!allowed()) return {};
    std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
        // Visibility includes the parents', so a hidden item's whole subtree can be skipped. The
        // search goes depth first, in child order.
        if (!item->isVisible()) return nullptr;
        if (item->objectName() == objectName) return item;
        for (auto* child : item->childItems())
            if (auto* found = find(child)) return found;
        return nullptr;
    };
    for (auto* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick || !quick->isExposed()) continue;
        if (auto* item = find(quick->contentItem())) {
            const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            // Qt works in logical units, so both corner and size are scaled: at a ratio of 2, an
            // item at 100, 50 measuring 20 by 10 gives "200 100 40 20".
            const QPointF corner = quick->mapToGlobal(scene.topLeft().toPoint()) * quick->devicePixelRatio();
            const QSizeF size = scene.size() * quick->devicePixelRatio();
            return QStringLiteral("%1 %2 %3 %4").arg(int(corner.x())).arg(int(corner.y())).arg(int(size.width())).arg(int(size.height()));
        }
    }
    return {};
}

}  // namespace duvo
