#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace duvo {

// Duvo's item in the panel's tray. Clicking it drops the menu popover; its menu holds About and Quit.
// Without a tray (no StatusNotifier host, or Xvfb) it is not shown and the picker window stands
// in for it.
class MenuBarIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int glyphSize = 18;

    explicit MenuBarIcon(QObject* parent = nullptr);
    ~MenuBarIcon() override;

    // Whether the desktop has a tray to show the icon in.
    static bool available();
    // Shows the icon; false when there is no tray.
    bool show();
    // Redraws for the warning: sharing is on and the screen cannot be read.
    void update(bool warning);
    // Where the icon sits on the screen; empty when the tray does not tell (a StatusNotifier
    // host keeps it to itself).
    QRect geometry() const;

    // The glyph at 18 × 18; with the warning 21 × 18, in the bar's colour, with an orange dot
    // at the top right.
    static QImage image(bool warning, bool dark);
    static QString label(bool warning);

    std::function<void()> onActivated;
    std::function<void()> onAbout;
    std::function<void()> onQuit;

private:
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> menu_;
};

}  // namespace duvo
