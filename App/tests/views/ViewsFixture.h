#pragma once

// Showing the application's views in windows of their own and finding their parts.

#include "App/Shell/PickerBridge.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace duvo::test {

// Every item below `root` (root included) with that object name, in drawing order.
std::vector<QQuickItem*> items(QQuickItem* root, const QString& name);
// The one visible item with that name; fails the test when there is not exactly one.
QQuickItem* item(QQuickItem* root, const QString& name);
// An item's rectangle in its window's coordinates.
QRectF placed(const QQuickItem* item);

// A view at `url` in a window of its own, shown and drawn once.
struct ShownView {
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* view = nullptr;
};
ShownView show(const QString& url, const QVariantMap& properties);

// Where pictures of views go: the folder named by DUVO_VIEW_PICTURES (the README's come from
// there), made when missing, else the temporary folder given.
QString pictureFolder(const QString& temporary);

// A picker Shell with every member given, each doing nothing the tests look at.
PickerBridge::Shell quietShell();

// Clicks the middle of an item.
void click(QQuickItem* target);
// Makes the window the active one, so that its shortcuts take keys, and presses a key.
void press(QQuickWindow& window, Qt::Key key);
// Lets pending layout and drawing happen.
void settle();
// Turns the session's accessibility bus on or off; false when the bus did not answer.
bool setAccessibilityBus(bool on);

// Counts the emissions of a view's signal, named by its signature ("later()").
class SignalCounter : public QObject {
    Q_OBJECT
public:
    SignalCounter(QObject* source, const char* signature);
    int count = 0;
public slots:
    void hit() { ++count; }
};

}  // namespace duvo::test
