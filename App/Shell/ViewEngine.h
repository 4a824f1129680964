#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace duvo::ViewEngine {

// Gives an engine what the application's views expect: `theme` and the symbol images.
void prepare(QQmlEngine& engine);

// The process's engine for the application's own views, prepared; made on first use on the
// main thread.
QQmlEngine& shared();

// A window showing the view at `url` (for example "qrc:/duvo/app/WelcomeView.qml") made with
// the given properties, sized to the view's own size and following it, on the theme's window
// ground. None, with a log line, when the view fails to load.
std::unique_ptr<QQuickWindow> window(const QString& url, const QVariantMap& properties, QQmlEngine& engine = shared());

// The view a window from window() shows.
QQuickItem* view(QQuickWindow& window);

// Lays the window's items out now, inner ones first. Positioners (Column, Row) size themselves
// only when polished, and a window polishes only while it is on screen: a hidden window whose
// content changed keeps the size it was last drawn at until after it shows, too late for a
// window manager that places it by that size.
void layOut(QQuickWindow& window);

}  // namespace duvo::ViewEngine
