/*
 * Joins one remote window's link to the viewer: make() builds the media parts and a ViewerSession
 * around them, and the remaining methods pass the link's calls on to that session, to its window
 * or to the transport both objects share. The window belongs to the ViewerSession and may be
 * absent, so each method that touches it asks for viewerWindow() afresh and, finding none, does
 * nothing or returns an empty or false answer. Callers set up the session with make(), then call
 * start().
 */
#include "App/Viewer/detail/WindowSession.h"

#include "App/Viewer/ViewerLog.h"
#include "App/Viewer/ViewerWindow.h"
#include "App/Viewer/detail/PlayerOutput.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/SelfCheck/FrameLog.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Video/FrameSink.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace duvo {
namespace {

// The test fixture application's windows are measured frame by frame.
constexpr std::string_view fixtureBundle = "com.fenwarik.duvo.fixture";

}  // namespace

// Builds a session from `opening`, taken by value because its handlers are moved out. When
// `opening.reusing` is a WindowSession, its window and frame sink carry over; an empty pointer or
// another kind of session fails the cast and the session starts afresh.
std::shared_ptr<WindowSession> WindowSession::make(ViewerController::Opening opening) {
    auto made = std::make_shared<WindowSession>();
    made->transport_ = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);

    std::optional<ViewerSession::HandOver> handed;
    if (const auto old = std::dynamic_pointer_cast<WindowSession>(opening.reusing)) {
        // The inner session gets the current `restorable` before handOver() runs. The old
        // session's own flag is cleared only afterwards, or the copied value would already be
        // false.
        old->session_->restorable = old->restorable;
        handed = old->session_->handOver();
        old->restorable = false;
    }

    std::shared_ptr<FrameSink> sink;
    // A window taken over goes on drawing from the sink it already has, so the new session must
    // feed that same sink; a second one would never reach the picture.
    if (handed) {
        sink = handed->sink;
    } else {
        try {
            sink = FrameSink::make(opening.window.width);
        } catch (const std::exception& error) {
            // A converter that can't be made doesn't end the opening: `sink` stays null and the
            // session is built with it.
            EventLog::write("viewer", "session " + tag(opening.id) + ": no frame converter: " + error.what());
        }
    }

    FrameMeter::FrameLog frames;
    // For other applications `frames` stays an empty function. The lambda shares ownership of the
    // log, which therefore lasts as long as the function is kept.
    if (opening.window.bundleID == fixtureBundle) {
        auto file = std::make_shared<FrameLog>("viewer", opening.id, "drawn_low32_ms,decoded_host_ms,decoded_sharpness");
        frames = [file](std::uint32_t drawn, double hostNow, double sharpness) {
            file->write({static_cast<double>(drawn), hostNow, sharpness});
        };
    }

    ViewerSession::Parts parts;
    parts.id = opening.id;
    parts.window = opening.window;
    parts.transport = made->transport_;
    parts.player = std::make_shared<PlayerOutput>();
    parts.meter = std::make_shared<FrameMeter>(opening.window, opening.clock, std::move(frames));
    parts.sink = sink;
    parts.host = opening.host;
    parts.accent = opening.accent;
    parts.clockBox = opening.clock;
    // Only handlers that were given are assigned, so an empty one leaves in place whatever
    // `parts.audio` starts with.
    if (opening.soundOn) parts.audio.sound = opening.soundOn;
    if (opening.microphoneOn) parts.audio.microphone = opening.microphoneOn;
    if (opening.toggleSound) parts.audio.toggleSound = opening.toggleSound;
    if (opening.toggleMicrophone) parts.audio.toggleMicrophone = opening.toggleMicrophone;
    auto session = ViewerSession::make(std::move(parts));
    session->send = std::move(opening.send);
    session->onEnded = std::move(opening.onEnded);
    session->onMediaEnded = std::move(opening.onMediaEnded);
    session->onFront = std::move(opening.onFront);
    session->onTryAgain = std::move(opening.onTryAgain);
    session->onOffline = std::move(opening.onOffline);
    session->onShowWindows = std::move(opening.onShowWindows);
    if (opening.clipboardShared) session->clipboardShared = std::move(opening.clipboardShared);
    // `made` owns the session that stores this handler, so a strong pointer here would form a
    // cycle and neither would be freed. The handler looks up `onWindowClosed` when the window
    // closes, so it may be set after make() returns.
    std::weak_ptr<WindowSession> weak = made;
    session->onWindowClosed = [weak] {
        auto self = weak.lock();
        if (self && self->onWindowClosed) self->onWindowClosed();
    };
    // Comes after the handlers are assigned, so the window taken over joins a session that can
    // already report.
    if (handed) session->reuse(handed->window, handed->sink);
    made->session_ = std::move(session);
    return made;
}

void WindowSession::answer(const std::string& offer) { session_->answer(offer); }

// Goes straight to the transport, the same object the session received in make().
void WindowSession::add(const Signal::Candidate& candidate) {
    transport_->add(candidate.sdp, candidate.mid, candidate.line);
}

void WindowSession::notice(const std::string& text) { session_->notice(text); }

void WindowSession::received(const std::string& app, const std::vector<MenuEntry>& menus) {
    session_->received(app, menus);
}

// The host's share of the latency: the next statistics pass shows it as "Other Mac".
void WindowSession::setHostPart(double encode, double send) { session_->hostPart = std::pair{encode, send}; }

bool WindowSession::hasWindow() const { return session_->viewerWindow() != nullptr; }

void WindowSession::accepted(double width, double height, std::int64_t number, double maxWidth, double maxHeight) {
    session_->accepted(width, height, number, maxWidth, maxHeight);
}

bool WindowSession::pictured() const { return session_->pictured(); }

void WindowSession::live() { session_->answersAgain(); }

void WindowSession::lost() {
    if (auto* window = session_->viewerWindow()) window->lost();
}

void WindowSession::offline() {
    if (auto* window = session_->viewerWindow()) window->offline();
}

void WindowSession::closedOnHost(bool stopped, bool revoked) {
    if (auto* window = session_->viewerWindow()) window->closedOnHost(stopped, revoked);
}

// `restorable` falls first, so whatever the session does on being revoked already finds it false.
void WindowSession::revoked() {
    restorable = false;
    session_->revoked();
}

void WindowSession::stop(const std::string& reason) { session_->stop(reason); }

void WindowSession::refused(const std::string& reason) { session_->refused(reason); }

void WindowSession::endMedia(const std::string& reason) { session_->endMedia(reason); }

void WindowSession::start() {
    // The frame must be known before start(). Position and size are rounded separately: x 10.4 and
    // width 20.4 give 10 and 20, so the right edge lands at 30 although 30.8 would round to 31.
    if (over) {
        session_->centreOn = QRect(int(std::lround(over->minX())), int(std::lround(over->minY())),
                                   int(std::lround(over->width())), int(std::lround(over->height())));
    }
    session_->start();
}

// Returns true only when an open window changed. Without a window the value is still stored in
// both places, yet the answer is false.
bool WindowSession::setViewOnly(bool value) {
    viewOnly = value;
    session_->viewOnly = value;
    auto* window = session_->viewerWindow();
    if (!window || window->viewOnly() == value) return false;
    window->setViewOnly(value);
    return true;
}

// Nothing is kept here when there is no window: the state and `unlock` are dropped, and the caller
// has to repeat them once one exists.
void WindowSession::setLocked(bool locked, std::function<void()> unlock) {
    if (auto* window = session_->viewerWindow()) window->setLocked(locked, std::move(unlock));
}

// Measured with the window manager's frame, as moveTo() places it, so a corner read here can be
// given back there without shifting by the frame's width.
std::optional<LinkSession::Point> WindowSession::topLeft() const {
    auto* window = session_->viewerWindow();
    if (!window) return std::nullopt;
    const auto frame = window->window().frameGeometry();
    return Point{static_cast<double>(frame.x()), static_cast<double>(frame.y())};
}

std::optional<Rect> WindowSession::frame() const {
    auto* window = session_->viewerWindow();
    if (!window) return std::nullopt;
    const auto shown = window->window().frameGeometry();
    return Rect{{double(shown.x()), double(shown.y())}, {double(shown.width()), double(shown.height())}};
}

bool WindowSession::isKey() const {
    auto* window = session_->viewerWindow();
    return window && window->isKey();
}

// Rounds to whole points, halves away from zero: 100.5 becomes 101 and -0.5 becomes -1. The
// position is read back at once, and a difference is only logged, not tried again.
void WindowSession::moveTo(Point corner) {
    auto* window = session_->viewerWindow();
    if (!window) return;
    QQuickWindow& shown = window->window();
    const QPoint wanted(static_cast<int>(std::lround(corner.x)), static_cast<int>(std::lround(corner.y)));
    shown.setFramePosition(wanted);
    // Some window managers place mapped windows themselves; their choice stands.
    if (shown.framePosition() != wanted) {
        EventLog::write("viewer", "session " + tag(id) + ": the window manager kept the window at " +
                                      std::to_string(shown.framePosition().x()) + "," +
                                      std::to_string(shown.framePosition().y()));
    }
}

void WindowSession::retitle(const std::string& title) {
    // The stored title changes even when no window is there to show it.
    window.title = title;
    if (auto* shown = session_->viewerWindow()) shown->retitle(title);
}

void WindowSession::showPopups(const std::vector<PopupPicture>& popups) {
    if (auto* shown = session_->viewerWindow()) shown->showPopups(popups);
}

void WindowSession::front() {
    auto* window = session_->viewerWindow();
    if (!window) return;
    // Shown first, since a hidden window can't take the keyboard focus.
    window->window().show();
    window->window().raise();
    window->window().requestActivate();
}

// Takes the path of the person's own close button; the window's close() would skip its `onClose`.
void WindowSession::close() {
    if (auto* window = session_->viewerWindow()) window->performClose();
}

}  // namespace duvo
