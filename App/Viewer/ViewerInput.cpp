#include "App/Viewer/ViewerInput.h"

#include "App/Input/MacKeys.h"
#include "App/Viewer/ActivationTimes.h"
#include "DuvoKit/Input/KeyLedger.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QStyleHints>
#include <qpa/qwindowsysteminterface.h>

#include <cmath>

namespace duvo {

namespace {

using Kind = InputEvent::Mouse::Kind;

constexpr std::uint16_t capsLock = 57;
// A second press further than this (points) from the first is a new click, not a double one.
constexpr double clickDistance = 4;
// Where the X server's times are unknown, a press taken in this soon after the window became
// key is the click that made it key: the window manager may tell of the activation before it
// hands over the press.
constexpr auto activationClick = std::chrono::milliseconds(250);

std::int64_t buttonNumber(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    default: break;
    }
    // Back, forward and the rest, in Qt's order after the middle button.
    auto bits = std::uint32_t(button);
    std::int64_t number = 0;
    while (bits > 1) {
        bits >>= 1;
        ++number;
    }
    return number;
}

// A drag carries the lowest button held.
std::int64_t lowestButton(Qt::MouseButtons buttons) {
    for (auto candidate : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton}) {
        if (buttons.testFlag(candidate)) return buttonNumber(candidate);
    }
    return 0;
}

std::optional<std::uint16_t> byQtKey(int key) {
    switch (key) {
    case Qt::Key_Return: return 36;
    case Qt::Key_Enter: return 76;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 48;
    case Qt::Key_Space: return 49;
    case Qt::Key_Backspace: return 51;
    case Qt::Key_Escape: return 53;
    case Qt::Key_Meta: return 55;
    case Qt::Key_Shift: return 56;
    case Qt::Key_CapsLock: return capsLock;
    case Qt::Key_Alt: return 58;
    case Qt::Key_Control: return 59;
    case Qt::Key_AltGr: return 61;
    case Qt::Key_Help:
    case Qt::Key_Insert: return 114;
    case Qt::Key_Home: return 115;
    case Qt::Key_PageUp: return 116;
    case Qt::Key_Delete: return 117;
    case Qt::Key_End: return 119;
    case Qt::Key_PageDown: return 121;
    case Qt::Key_Left: return 123;
    case Qt::Key_Right: return 124;
    case Qt::Key_Down: return 125;
    case Qt::Key_Up: return 126;
    default: break;
    }
    static constexpr std::uint16_t functionKeys[] = {122, 120, 99,  118, 96,  97,  98,  100, 101, 109,
                                                     103, 111, 105, 107, 113, 106, 64,  79,  80,  90};
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) return functionKeys[key - Qt::Key_F1];
    if (key > 0 && key < 0x80) return MacKeys::labelled(char32_t(key));
    return std::nullopt;
}

bool isDeadKey(int key) { return (key >= Qt::Key_Dead_Grave && key <= 0x0100127f) || key == Qt::Key_Multi_key; }

// By code points: an emoji's two UTF-16 halves are no characters of their own.
bool printable(const QString& text) {
    if (text.isEmpty()) return false;
    for (char32_t c : text.toUcs4()) {
        if (!QChar::isPrint(c)) return false;
    }
    return true;
}

}  // namespace

ViewerInput::ViewerInput(QQuickItem* parent) : QQuickItem(parent), activations_(ActivationTimes::shared()) {
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setFlag(ItemAcceptsInputMethod, true);
    setFlag(ItemIsFocusScope, true);
    setActiveFocusOnTab(false);
}

const std::set<std::uint16_t>& ViewerInput::commandKeys() {
    static const std::set<std::uint16_t> keys{36,  76,  48,  51,  53,  123, 124, 125, 126, 115, 119, 116,
                                              121, 117, 114, 122, 120, 99,  118, 96,  97,  98,  100, 101,
                                              109, 103, 111, 105, 107, 113, 106, 64,  79,  80,  90};
    return keys;
}

std::optional<std::uint16_t> ViewerInput::macCode(const QKeyEvent& event) {
    if (event.nativeScanCode() != 0) return MacKeys::fromXKeycode(event.nativeScanCode());
    return byQtKey(event.key());
}

std::optional<std::uint16_t> ViewerInput::keyCode(const QKeyEvent& event) {
    const auto place = macCode(event);
    // A modifier is its own key, left or right, wherever the layout put it.
    auto side = [&](std::uint16_t left, std::uint16_t right) { return place == right ? right : left; };
    switch (event.key()) {
    case Qt::Key_Shift: return side(56, 60);
    case Qt::Key_Control: return side(59, 62);
    case Qt::Key_Alt: return side(58, 61);
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return side(55, 54);
    default: break;
    }
    // Any other key is the one its label names: Z on a German keyboard is the Z key wherever
    // it sits, and a key the layout made € is no function key.
    if (const auto named = byQtKey(event.key())) return named;
    if (event.key() >= 0x80 && event.key() < Qt::Key_Escape) return std::nullopt;
    return place;
}

void ViewerInput::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    keysDown_.clear();
    swallowing_ = false;
    // While disabled the items beneath (the overlay's buttons, the band) take the pointer.
    setAcceptedMouseButtons(enabled ? Qt::AllButtons : Qt::NoButton);
    setAcceptHoverEvents(enabled);
    if (enabled) forceActiveFocus();
    updateInputMethod(Qt::ImEnabled);
}

void ViewerInput::activated() { activatedAt_ = std::chrono::steady_clock::now(); }

bool ViewerInput::handleKey(QKeyEvent& event) {
    if (!enabled_) return false;
    if (keysHeldBack_) return true;
    const bool down = event.type() == QEvent::KeyPress;
    if (!down && event.type() != QEvent::KeyRelease) return false;
    // AltGr only picks another character of the keys here: that character travels as text,
    // and the key itself would be a modifier the host's applications take for Alt.
    if (event.key() == Qt::Key_AltGr || event.key() == Qt::Key_Mode_switch) return true;
    const auto code = keyCode(event);

    if (code && KeyLedger::isModifier(*code)) {
        // Each modifier key's own press and release, so that letting go of one of two held
        // Shift keys releases that one on the host.
        if (!event.isAutoRepeat()) send({InputEvent(InputEvent::Key{*code, down})});
        return true;
    }
    if (code == capsLock) return true;

    const KeyId id{event.nativeScanCode(), event.nativeScanCode() != 0 ? 0 : event.key()};
    if (!down) {
        // X repeats a held key as release and press pairs: only the last release counts.
        if (event.isAutoRepeat()) return true;
        if (const auto held = keysDown_.find(id); held != keysDown_.end()) {
            const std::uint16_t sent = held->second;
            keysDown_.erase(held);
            send({InputEvent(InputEvent::Key{sent, false})});
        }
        return true;
    }

    const bool command = event.modifiers().testAnyFlags(Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
    if (!command && printable(event.text())) {
        send({InputEvent(InputEvent::Text{event.text().toStdString()})});
        return true;
    }
    if (code && (command || commandKeys().contains(*code))) {
        keysDown_.insert_or_assign(id, *code);
        send({InputEvent(InputEvent::Key{*code, true})});
        return true;
    }
    // A key that types nothing (a dead key waits for the next one) stays here; any other is a
    // command for the remote application, pressed and released at once.
    if (code && !isDeadKey(event.key())) {
        send({InputEvent(InputEvent::Key{*code, true}), InputEvent(InputEvent::Key{*code, false})});
    }
    return true;
}

void ViewerInput::handleInputMethod(const QString& commit) {
    // Composing text stays local; only what the input method commits travels.
    if (enabled_ && !keysHeldBack_ && !commit.isEmpty()) send({InputEvent(InputEvent::Text{commit.toStdString()})});
}

void ViewerInput::keyPressEvent(QKeyEvent* event) { event->setAccepted(handleKey(*event)); }

void ViewerInput::keyReleaseEvent(QKeyEvent* event) { event->setAccepted(handleKey(*event)); }

void ViewerInput::inputMethodEvent(QInputMethodEvent* event) {
    // X's compose step commits as it reads the keys, while the keys before it still wait in
    // the window system's queue: those go first, so that "a" then "é" stay in that order.
    if (!event->commitString().isEmpty()) QWindowSystemInterface::flushWindowSystemEvents();
    handleInputMethod(event->commitString());
    event->accept();
}

QVariant ViewerInput::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return enabled_;
    // Candidate windows appear next to the pointer.
    case Qt::ImCursorRectangle: return QRectF(pointer_, QSizeF(1, 18));
    case Qt::ImHints: return int(Qt::ImhNoPredictiveText);
    default: return QQuickItem::inputMethodQuery(query);
    }
}

void ViewerInput::sendMouse(Kind kind, std::int64_t button, QPointF at, std::int64_t clicks) {
    pointer_ = at;
    send({InputEvent(InputEvent::Mouse{kind, button, at.x(), at.y(), clicks})});
}

std::int64_t ViewerInput::countClick(std::int64_t button, QPointF at, std::uint64_t time) {
    const auto interval = std::uint64_t(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    const bool again = last_.button == button && time >= last_.time && time - last_.time <= interval &&
                       std::hypot(at.x() - last_.at.x(), at.y() - last_.at.y()) <= clickDistance;
    last_ = {button, at, time, again ? last_.clicks + 1 : 1};
    return last_.clicks;
}

void ViewerInput::mousePressEvent(QMouseEvent* event) {
    if (!enabled_) {
        event->ignore();
        return;
    }
    event->accept();
    forceActiveFocus();
    // A gesture the window manager took over never told of its release.
    if (event->buttons() == event->button()) swallowing_ = false;
    const auto activating = activatingClick(*event);
    activatedAt_.reset();
    if (activating) {
        EventLog::write("viewer", "a press kept here as the click that made its window key: " + *activating);
        swallowing_ = true;
        return;
    }
    press(event);
}

std::optional<std::string> ViewerInput::activatingClick(const QMouseEvent& event) const {
    if (!window() || !window()->isActive()) return "the window was not key";
    if (!activatedAt_) return std::nullopt;
    // By when the two happened, where the server's times are known: a busy viewer takes both
    // in late, and a click well after the activation may reach it soon after the activation
    // did. The window manager hands on the press that made the window key with the time it
    // was pressed, before it announced the activation; a press stamped after the announcement
    // was made on a window already key (activated from the keyboard or a pager, say), however
    // soon after.
    if (activations_ && activations_->announcementDue(window()->winId())) {
        return "pressed before the window manager announced it key";
    }
    if (const auto at = activations_ ? activations_->activatedAt(window()->winId()) : std::nullopt) {
        const auto since = std::int32_t(std::uint32_t(event.timestamp()) - *at);
        if (since > 0) return std::nullopt;
        return "pressed " + std::to_string(-since) + " ms before the window manager announced it key";
    }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *activatedAt_);
    if (since >= activationClick) return std::nullopt;
    return "taken in " + std::to_string(since.count()) + " ms after the window became key";
}

void ViewerInput::press(QMouseEvent* event) {
    const QPointF at = event->position();
    const std::int64_t button = buttonNumber(event->button());
    const std::int64_t clicks = countClick(button, at, event->timestamp());
    sendMouse(Kind::down, button, at, clicks);
}

void ViewerInput::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt tells of the second press apart; it counts in the press's click count.
    event->setAccepted(enabled_);
}

void ViewerInput::mouseMoveEvent(QMouseEvent* event) {
    if (!enabled_ || swallowing_) return;
    sendMouse(Kind::drag, lowestButton(event->buttons()), event->position(), last_.clicks);
}

void ViewerInput::relayPopupMouse(const QMouseEvent& event, QPointF origin) {
    if (!enabled_) return;
    const QPointF at = event.position() + origin;
    const std::int64_t button = buttonNumber(event.button());
    switch (event.type()) {
    case QEvent::MouseButtonPress: sendMouse(Kind::down, button, at, countClick(button, at, event.timestamp())); break;
    case QEvent::MouseButtonRelease: sendMouse(Kind::up, button, at, last_.clicks); break;
    case QEvent::MouseMove:
        if (event.buttons() == Qt::NoButton) sendMouse(Kind::move, 0, at, 0);
        else sendMouse(Kind::drag, lowestButton(event.buttons()), at, last_.clicks);
        break;
    default: break;
    }
}

void ViewerInput::mouseReleaseEvent(QMouseEvent* event) {
    if (!enabled_) return;
    if (swallowing_) {
        if (event->buttons() == Qt::NoButton) swallowing_ = false;
        return;
    }
    const std::int64_t button = buttonNumber(event->button());
    sendMouse(Kind::up, button, event->position(), last_.clicks);
}

void ViewerInput::hoverMoveEvent(QHoverEvent* event) {
    if (!enabled_) {
        event->ignore();
        return;
    }
    sendMouse(Kind::move, 0, event->position(), 0);
}

void ViewerInput::wheelEvent(QWheelEvent* event) {
    if (!enabled_) {
        event->ignore();
        return;
    }
    InputEvent::Scroll scroll;
    scroll.x = event->position().x();
    scroll.y = event->position().y();
    const QPoint pixels = event->pixelDelta();
    scroll.precise = !pixels.isNull();
    if (scroll.precise) {
        scroll.dx = pixels.x();
        scroll.dy = pixels.y();
    } else {
        // A wheel notch is 120 eighths of a degree and scrolls one line.
        scroll.dx = event->angleDelta().x() / 120.0;
        scroll.dy = event->angleDelta().y() / 120.0;
    }
    switch (event->phase()) {
    case Qt::ScrollBegin: scroll.phase = 1; break;
    case Qt::ScrollUpdate: scroll.phase = 2; break;
    case Qt::ScrollEnd: scroll.phase = 4; break;
    // Coasting after the fingers left: X reports no momentum phases, only the movement.
    case Qt::ScrollMomentum: scroll.phase = 0; break;
    case Qt::NoScrollPhase: scroll.phase = 0; break;
    }
    scroll.momentum = 0;
    scroll.time = double(event->timestamp()) / 1000;
    pointer_ = event->position();
    send({InputEvent(scroll)});
    event->accept();
}

}  // namespace duvo
