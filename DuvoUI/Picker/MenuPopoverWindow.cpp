/*
 * Owns a frameless popup view, loads the popover's QML into it once at construction, and places it
 * afresh each time it is shown. show picks the screen and the popover's size, and origin turns
 * these into a position by arithmetic alone.
 */
#include "DuvoUI/Picker/MenuPopoverWindow.h"

#include "DuvoUI/Picker/PickerViews.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

namespace duvo::ui {
namespace {

constexpr int margin = 8;
constexpr int gap = 4;

}  // namespace

MenuPopoverWindow::MenuPopoverWindow(PickerModel& model, Look& look, const std::function<void(QQmlEngine&)>& prepare)
    : view_(std::make_unique<QQuickView>()) {
    // The engine must be set up before setSource, since loading the QML already draws on it.
    installPickerViews(*view_->engine(), model, look);
    if (prepare) prepare(*view_->engine());
    view_->setFlags(Qt::Popup | Qt::FramelessWindowHint);
    view_->setResizeMode(QQuickView::SizeViewToRootObject);
    view_->setSource(menuPopoverURL());
}

// Defined here because unique_ptr needs the complete QQuickView to delete it, and the header only
// declares that class.
MenuPopoverWindow::~MenuPopoverWindow() = default;

QPoint MenuPopoverWindow::origin(const QRect& trayIcon, const QRect& screen, QSize popover) {
    // QRect's right() is left + width - 1, hence the + 1: on a 1920-wide screen at 0, a 300-wide
    // popover starts at 1920 - 8 - 300 = 1612.
    if (trayIcon.isEmpty()) return {screen.right() + 1 - margin - popover.width(), screen.top() + margin};
    int x = trayIcon.center().x() - popover.width() / 2;
    const bool below = trayIcon.center().y() < screen.center().y();
    int y = below ? trayIcon.bottom() + 1 + gap : trayIcon.top() - gap - popover.height();
    // std::max keeps the upper bound from falling below the lower one, which std::clamp does not
    // allow, so a popover too wide for the screen sits at the left margin.
    x = std::clamp(x, screen.left() + margin, std::max(screen.left() + margin, screen.right() + 1 - margin - popover.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - popover.height()));
    return {x, y};
}

void MenuPopoverWindow::show(const QRect& trayIcon) {
    QScreen* screen = trayIcon.isEmpty() ? QGuiApplication::primaryScreen()
                                         : QGuiApplication::screenAt(trayIcon.center());
    // screenAt gives null when the icon's centre lies on no screen.
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without a root object, as after a failed load, the view's own size stands in.
    const QSize size = view_->rootObject() ? QSize(int(view_->rootObject()->width()), int(view_->rootObject()->height()))
                                           : view_->size();
    view_->setScreen(screen);
    view_->setPosition(origin(trayIcon, screen ? screen->availableGeometry() : QRect(), size));
    view_->show();
    view_->requestActivate();
}

void MenuPopoverWindow::hide() { view_->hide(); }

}  // namespace duvo::ui
