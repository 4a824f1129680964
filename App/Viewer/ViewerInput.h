#pragma once

#include "DuvoKit/Input/InputEvent.h"

#include <QPointF>
#include <QQuickItem>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QKeyEvent;

namespace duvo {

class ActivationTimes;

// The topmost item of a viewer window, over the whole picture and nothing else, so that its
// points are the remote window's: turns the local mouse, wheel, keyboard and input-method
// events into InputEvents for the host, each handed at once to `send`. Printable typing goes
// out as text, so the local layout, dead keys and input methods make what the person sees;
// keys with Ctrl or Super, the command keys and every modifier key's own press and release go
// out as Mac virtual key codes. Every press on the picture is the remote window's; the title
// band above it moves the local window. Main thread.
class ViewerInput : public QQuickItem {
    Q_OBJECT

public:
    explicit ViewerInput(QQuickItem* parent = nullptr);

    // Where events go; the session's input message.
    std::function<void(const std::vector<InputEvent>& events)> send = [](const std::vector<InputEvent>&) {};

    // Relays only while enabled; while disabled every event passes to the items beneath.
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Forgets the keys whose release is owed (the window sends one release of everything).
    void forgetKeys() { keysDown_.clear(); }
    // While the host is locked keys and text stay here: there they would reach the locker.
    void holdKeysBack(bool held) { keysHeldBack_ = held; }
    // The window became key: the first press after that, when it happened right after the
    // activation, is the click that activated it.
    void activated();

    // Keys sent as raw codes whatever the modifiers: Return, Tab, the arrows, F1 to F20, …
    static const std::set<std::uint16_t>& commandKeys();
    // The Mac virtual key code of a key event: by the key's place (its X keycode) when the
    // platform reports one, else by its Qt key on a US layout; none for keys the Mac lacks.
    static std::optional<std::uint16_t> macCode(const QKeyEvent& event);
    // The code a key event travels as: a modifier by its place, any other key by what its
    // label says (its Qt key, as the US layout's key of that name), by its place only when
    // the label names no key of the US layout, none for a character the US layout lacks.
    static std::optional<std::uint16_t> keyCode(const QKeyEvent& event);

    // A pointer event over a popup of the remote application shown beside the window (the
    // part of a menu or popover that reaches outside it), relayed as the picture's own:
    // `origin` is the popup's corner in the picture's points.
    void relayPopupMouse(const QMouseEvent& event, QPointF origin);

    // The handlers, public so that the window's tests can hand in events they made.
    bool handleKey(QKeyEvent& event);
    void handleInputMethod(const QString& commit);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    // Why the press is the click that made its window key, when it is.
    std::optional<std::string> activatingClick(const QMouseEvent& event) const;
    void press(QMouseEvent* event);
    void sendMouse(InputEvent::Mouse::Kind kind, std::int64_t button, QPointF at, std::int64_t clicks);
    std::int64_t countClick(std::int64_t button, QPointF at, std::uint64_t time);

    bool enabled_ = false;
    // The keys whose release is owed, by their X keycode (their Qt key without one), with the
    // code their press went as.
    using KeyId = std::pair<std::uint32_t, int>;
    std::map<KeyId, std::uint16_t> keysDown_;
    bool keysHeldBack_ = false;
    // A press swallowed as the activating click: its drags and release go too.
    bool swallowing_ = false;
    // When the window became key here, until the first press after that; the server's own
    // time of the activation, where the window system tells it, judges that press.
    std::optional<std::chrono::steady_clock::time_point> activatedAt_;
    std::shared_ptr<ActivationTimes> activations_;
    QPointF pointer_;
    // The click count of the last press, from Qt's double-click interval.
    struct LastPress {
        std::int64_t button = -1;
        QPointF at;
        std::uint64_t time = 0;
        std::int64_t clicks = 0;
    } last_;
};

}  // namespace duvo
