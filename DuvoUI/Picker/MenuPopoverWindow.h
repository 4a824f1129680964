#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;

namespace duvo::ui {

class Look;
class PickerModel;

// The frameless window that holds the menu-bar popover, dropped under the tray icon; without an
// icon's geometry (no tray, or one that does not tell) near the top-right corner of the screen.
class MenuPopoverWindow {
public:
    // `prepare` readies the engine before the view loads (the application's symbol images).
    MenuPopoverWindow(PickerModel& model, Look& look, const std::function<void(QQmlEngine&)>& prepare = {});
    ~MenuPopoverWindow();

    // Shows the popover under `trayIcon` (empty when unknown) on the screen holding it.
    void show(const QRect& trayIcon);
    void hide();
    QQuickView& view() { return *view_; }

    // Where the popover's top-left corner goes: centred under the icon, or over it when the
    // icon sits in the lower half (a panel at the bottom), kept on `screen`; without an icon,
    // 8 points in from the screen's top-right corner.
    static QPoint origin(const QRect& trayIcon, const QRect& screen, QSize popover);

private:
    std::unique_ptr<QQuickView> view_;
};

}  // namespace duvo::ui
