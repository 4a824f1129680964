#pragma once

#include "Fixture/FixtureState.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QLabel;
class QPushButton;
class QQuickWidget;

namespace duvo::fixture {

// The area that counts hovers (every pointer move over it) and double and triple clicks.
class EventArea : public QWidget {
public:
    EventArea(Counters& counters, std::function<void()> changed, QWidget* parent);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pressed(QMouseEvent* event);

    Counters& counters_;
    std::function<void()> changed_;
    ClickCounter clicks_;
};

// The area that counts wheel events.
class WheelArea : public QWidget {
public:
    WheelArea(Counters& counters, std::function<void()> changed, QWidget* parent);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Counters& counters_;
    std::function<void()> changed_;
};

// The text field: its content's hash travels in row 2. Command (Super) with A selects all, as
// on the Mac the checks stand for.
class TextField : public QLineEdit {
public:
    explicit TextField(QWidget* parent) : QLineEdit(parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The fixture's main window: the marks drawn along its bottom edge, the band of detail, the
// text field, Increment, the event and wheel areas and the scroll view, at fixed places from
// its top-left corner; and the "Fixture" menu.
class FixtureWindow : public QMainWindow {
public:
    explicit FixtureWindow(const QString& title = "Duvo Fixture", bool main = true);

    // Every item's rectangle in window points, as "DuvoInputLayout" wants it.
    std::map<std::string, QRectF> layout() const;
    const Counters& counters() const { return counters_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Canvas;
    void buildMenu();
    void place();
    void changed();
    void scrolled();

    Counters counters_;
    Canvas* canvas_ = nullptr;
    TextField* text_ = nullptr;
    QPushButton* increment_ = nullptr;
    EventArea* lastEvent_ = nullptr;
    WheelArea* scroll_ = nullptr;
    QQuickWidget* page_ = nullptr;
    QLabel* figures_ = nullptr;
};

}  // namespace duvo::fixture
