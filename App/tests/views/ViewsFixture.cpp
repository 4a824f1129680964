/*
 * Shows a view in a window, finds its items by object name and sends them mouse and key input. A
 * test starts with show(), looks up a part with item() and passes it to click(), which uses
 * placed() to turn the item into a point in the window. Showing, clicking and pressing all end in
 * settle(), which runs the event loop for 50 ms, so their effects can be checked right after they
 * return.
 */
#include "ViewsFixture.h"

#include "App/Shell/ViewEngine.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace duvo::test {
namespace {

// Depth first, each parent ahead of its children; matches are appended to `found`.
void collect(QQuickItem* at, const QString& name, std::vector<QQuickItem*>& found) {
    if (at->objectName() == name) found.push_back(at);
    for (QQuickItem* child : at->childItems()) collect(child, name, found);
}

}  // namespace

std::vector<QQuickItem*> items(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    if (root) collect(root, name, found);
    return found;
}

// A wrong count is recorded without stopping the test: two visible matches return the first, none
// returns null. Items inside a hidden parent count as invisible.
QQuickItem* item(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> visible;
    for (QQuickItem* each : items(root, name))
        if (each->isVisible()) visible.push_back(each);
    EXPECT_EQ(visible.size(), 1u) << name.toStdString();
    return visible.empty() ? nullptr : visible.front();
}

QRectF placed(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Without a window the result comes back empty, so callers check `view` before using it.
ShownView show(const QString& url, const QVariantMap& properties) {
    ShownView shown;
    shown.window = ViewEngine::window(url, properties);
    EXPECT_TRUE(shown.window) << url.toStdString();
    if (!shown.window) return shown;
    shown.view = ViewEngine::view(*shown.window);
    shown.window->show();
    EXPECT_TRUE(runUntil([&] { return shown.window->isExposed(); }));
    settle();
    return shown;
}

QString pictureFolder(const QString& temporary) {
    const QString folder =
        qEnvironmentVariableIsSet("DUVO_VIEW_PICTURES") ? qEnvironmentVariable("DUVO_VIEW_PICTURES") : temporary;
    QDir().mkpath(folder);
    return folder;
}

void click(QQuickItem* target) {
    // Ends only this function on null; the calling test carries on with the failure recorded.
    ASSERT_NE(target, nullptr);
    // A 28 by 28 item at (100, 40) is clicked at (114, 54).
    QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, placed(target).center().toPoint());
    settle();
}

void press(QQuickWindow& window, Qt::Key key) {
    window.requestActivate();
    // The window system grants activation later, and a key sent before that could miss the
    // window's shortcuts.
    ASSERT_TRUE(runUntil([&] { return window.isActive(); }));
    QTest::keyClick(&window, key);
    settle();
}

SignalCounter::SignalCounter(QObject* source, const char* signature) {
    // The string form of SIGNAL(): a leading "2" marks a signal.
    EXPECT_TRUE(QObject::connect(source, QByteArray("2") + signature, this, SLOT(hit()))) << signature;
}

// Each callback is filled in because calling an empty std::function throws; those that return
// something report no update, no problem and no devices.
PickerBridge::Shell quietShell() {
    PickerBridge::Shell shell;
    shell.showAddMac = [] {};
    shell.showPicker = [] {};
    shell.showSettings = [] {};
    shell.showAbout = [] {};
    shell.quit = [] {};
    shell.updateWaiting = [] { return std::optional<std::string>(); };
    shell.installUpdate = [] {};
    shell.problem = [] { return std::optional<std::string>(); };
    shell.inputs = [] { return std::vector<AudioDevices::Device>(); };
    return shell;
}

void settle() { runFor(std::chrono::milliseconds(50)); }

bool setAccessibilityBus(bool on) {
    auto message = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    // The Set call takes a D-Bus variant, so the bool is wrapped; a bare one would be sent with a
    // different signature.
    message << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
}

}  // namespace duvo::test
