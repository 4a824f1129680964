// Opening a shared window: an admitted `open` becomes a running host session, or a `close`
// that tells the viewer why not; and the rows of the shared windows that the menu lists.

#include "App/Host/HostController.h"
#include "App/Host/HostLog.h"
#include "App/Host/HostWatches.h"
#include "App/Host/detail/SessionLine.h"

#include "DuvoKit/Protocol/SessionEnd.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Windows/HostCatalog.h"
#include "DuvoPlatform/Windows/Screens.h"
#include "DuvoPlatform/Windows/WindowServer.h"
#include "App/Stage/HostStage.h"

#include <QSettings>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace duvo {
namespace {

// Gives the opening's place in the viewer's limit back when the opening ends, however it ends.
std::shared_ptr<void> reserve(const std::shared_ptr<Peer>& peer, const Uuid& session) {
    std::weak_ptr<Peer> weak = peer;
    // A shared pointer made with a deleter runs it when the last copy goes, even though the
    // pointer is null. It therefore tests false while it still holds the place: keep it or reset
    // it, but don't check it. Erasing an id that is already gone does nothing.
    return std::shared_ptr<void>(nullptr, [weak, session](void*) {
        if (auto held = weak.lock()) held->opening.erase(session);
    });
}

}  // namespace

// The area a window may grow into: the screen that holds the window's centre, less what the
// desktop reserves. A window at x 1800 that is 400 wide has its centre at 2000, so it belongs to a
// second screen that starts at 1920.
std::optional<Rect> HostController::room(std::uint32_t window) {
    const auto frame = HostStage::ownFrame(window);
    if (!frame) return std::nullopt;
    const double x = frame->minX() + frame->width() / 2;
    const double y = frame->minY() + frame->height() / 2;
    const auto screens = Screens::current();
    const auto screen = std::find_if(screens.begin(), screens.end(), [&](const Screen& candidate) {
        const auto& f = candidate.frame;
        // The far edges are left out, so a centre exactly on the border of two adjoining screens
        // matches just one of them.
        return x >= f.x && x < f.x + f.width && y >= f.y && y < f.y + f.height;
    });
    // A stage display is sized for its window: it has no room of its own to offer.
    if (screen == screens.end() || !screen->name) return std::nullopt;
    Rect area{{screen->frame.x, screen->frame.y}, {screen->frame.width, screen->frame.height}};
    auto* server = WindowServer::shared();
    const auto work = server ? server->workArea() : std::nullopt;
    if (!work) return area;
    // The work area can span several screens, so it is cut to this one. With a screen at 1920,0 of
    // 1920 by 1080 and a work area at 0,32 of 3840 by 1048, the result starts at 1920,32 and
    // measures 1920 by 1048.
    const double left = std::max(area.minX(), work->minX());
    const double top = std::max(area.minY(), work->minY());
    const double right = std::min(area.minX() + area.width(), work->minX() + work->width());
    const double bottom = std::min(area.minY() + area.height(), work->minY() + work->height());
    // Without an overlap the whole screen is given, so the size is never zero or negative.
    if (right <= left || bottom <= top) return area;
    return Rect{{left, top}, {right - left, bottom - top}};
}

// A window that may not be listed is still accepted when this viewer already has a session in the
// same process, such as a dialog of a shared application. A window without a process id can't
// qualify that way.
std::optional<WindowInfo> HostController::openable(const ShareableWindow& window, const Peer& peer) {
    const auto entries = HostApps::entries();
    if (auto listed = info(window, *entries)) return listed;
    const bool worksIn = window.pid && std::any_of(peer.sessions.begin(), peer.sessions.end(), [&](const auto& entry) {
                             return entry.second->pid == window.pid;
                         });
    return worksIn ? ownInfo(window, *entries) : std::nullopt;
}

// Finds the window, judges it, starts reading its menus, and brings it back first if it is off
// screen. The session's id must already be in the peer's openings, because opened gives up without
// a word when it isn't there. Each early return drops the reservation and so frees the place.
void HostController::open(const Uuid& session, std::uint32_t window, const std::shared_ptr<Peer>& peer) {
    auto reservation = reserve(peer, session);
    const auto refuse = [&](const std::string& reason) { peer->connection->send(Signal::Close{session, reason}); };
    const auto content = ShareableContent::get(false);
    if (!content) return refuse(windowUnavailable);
    const auto found = std::find_if(content->windows.begin(), content->windows.end(),
                                    [&](const ShareableWindow& candidate) { return candidate.id == window; });
    if (found == content->windows.end()) return refuse(windowUnavailable);
    const ShareableWindow target = *found;
    // Judged before anything touches the window: a never-shared or too small window is left
    // exactly as it was, its menus unread.
    if (!openable(target, *peer)) return refuse(windowUnavailable);

    const auto prefix = sessionPrefix(session);
    const bool accessibility = options_.accessibility ? options_.accessibility() : HostMenus::available();
    // The read reports through a callback and the opening goes on without waiting for it. The
    // callback holds the peer weakly, so a slow application doesn't keep a departed viewer's peer
    // alive.
    if (target.pid && accessibility) {
        const auto pid = *target.pid;
        const auto owner = listed(target, *HostApps::entries());
        // Without a listed owner the menus go out with an empty application name.
        const std::string app = owner ? owner->first : std::string();
        std::weak_ptr<Peer> weakPeer = peer;
        const auto read = options_.readMenus ? options_.readMenus : HostMenus::read;
        read(pid, [weakPeer, session, app, prefix](HostMenus::Read menus) {
            if (auto held = weakPeer.lock()) held->connection->send(Signal::MenuBar{session, app, menus.menus});
            hostLog(prefix + app + "\u2019s menus sent before the window is ready, read in " +
                    std::to_string(static_cast<std::int64_t>(menus.seconds * 1000)) + " ms");
        });
    }

    if (target.onScreen) {
        opened(session, target, peer, std::move(reservation));
        return;
    }
    // Minimised, or on another desktop, where the window manager unmaps it and nothing can be
    // captured: both are brought back first.
    const auto places = HostCatalog::places(HostCatalog::candidates({target}));
    const auto place = places.find(window);
    // Bringing a window back needs both its place and its process id; without either the opening
    // ends here.
    if (place == places.end() || !target.pid) return refuse(windowUnavailable);
    if (place->second == WindowInfo::Place::otherSpace) {
        hostLog(prefix + "the window is on another Space; it is brought to this one to be captured");
    }
    std::weak_ptr<HostController> weak = weak_from_this();
    // The callback keeps a copy of the reservation, so the opening counts towards the viewer's
    // limit for as long as the window is being brought back. It also keeps the peer, so the
    // refusal can still be sent.
    restore(window, place->second, *target.pid, session,
            [weak, session, peer, reservation, where = place->second](std::optional<ShareableWindow> back) {
                auto self = weak.lock();
                if (!self) return;
                if (!back) {
                    peer->connection->send(Signal::Close{session, notBroughtBack(where)});
                    return;
                }
                self->opened(session, *back, peer, reservation);
            });
}

// The rest of the opening, once the window is on screen here.
void HostController::opened(const Uuid& session, const ShareableWindow& window, const std::shared_ptr<Peer>& peer,
                            std::shared_ptr<void> reservation) {
    const auto refuse = [&](const std::string& reason) { peer->connection->send(Signal::Close{session, reason}); };
    // Judged again, because the window may have changed while it was being brought back.
    const auto description = openable(window, *peer);
    if (!description) return refuse(windowUnavailable);
    // A viewer that left, or closed the window, while it was brought back has nobody to show
    // it to.
    if (!present(*peer) || !peer->opening.contains(session)) return;

    const auto budget = peer->link ? LinkBudget::measured(*peer->link, floorCap()) : LinkBudget::unmeasured;
    const auto made = options_.makeSession ? options_.makeSession(session, *description, budget)
                                           : HostSession::make(session, *description, budget);
    // Wired before the start, so the session has its callbacks from its first message on.
    wire(*made, peer);
    made->setLocked(state_.locked);
    // A viewer that hears this whole Mac gets no window sound besides.
    if (peer->viewer && peer->viewer->permissions.audio && soundPeer_ != peer->id) {
        // One session per application carries the sound for a viewer. With two windows of the same
        // application open, the first sends it and the second stays silent until onStopped hands
        // the sound over.
        const bool taken = std::any_of(peer->sessions.begin(), peer->sessions.end(), [&](const auto& entry) {
            return entry.second->window.bundleID == description->bundleID && entry.second->sendsAudio->on();
        });
        if (!taken) made->sendsAudio->set(true);
    }
    peer->sessions[session] = made;
    // Counted among the open sessions from here on.
    peer->opening.erase(session);
    // Resetting this copy wouldn't have freed the place by itself, since the callback given to
    // restore may still hold another. When that one goes, its erase finds nothing.
    reservation.reset();
    watches_->watchStage();

    std::weak_ptr<HostController> weak = weak_from_this();
    std::weak_ptr<HostSession> weakMade = made;
    // The session is held weakly: if it is gone by the time the start reports, there is nothing
    // left to finish.
    made->start(window.id, [weak, weakMade, session, peer, description = *description](std::exception_ptr failure) {
        auto self = weak.lock();
        auto started = weakMade.lock();
        if (self && started) self->started(session, started, description, peer, failure);
    });
}

// The end of the opening, once the session's start has returned.
void HostController::started(const Uuid& session, const std::shared_ptr<HostSession>& made,
                             const WindowInfo& description, const std::shared_ptr<Peer>& peer,
                             std::exception_ptr failure) {
    if (failure) {
        std::string error = "unknown error";
        // An exception pointer gives up its message only by being thrown again. Anything not
        // derived from std::exception keeps the text set above.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& thrown) {
            error = thrown.what();
        } catch (...) {
        }
        // Only the session this opening stored is taken out.
        if (const auto found = peer->sessions.find(session); found != peer->sessions.end() && found->second == made) {
            peer->sessions.erase(found);
        }
        peer->connection->send(Signal::Close{session, "Could not open this window: " + error});
        hostLog("could not open " + description.app + ": " + error);
        return;
    }
    watches_->syncWindowWatches();
    // The erase returns 1 only if the session was still stored, so a session already taken out
    // elsewhere isn't stopped a second time here.
    if (!present(*peer) && peer->sessions.erase(session) != 0) {
        // Its connection ended during the start: the session is ended here, not kept.
        made->stop("the viewer disconnected");
        return;
    }
    // The session may have ended during its own start, and onEnded has then taken it out. Adding a
    // row now would leave one that nothing removes.
    if (!peer->sessions.contains(session)) return;

    auto rows = shared_;
    // Both rates stay empty until onRates reports the first ones.
    rows.push_back(Shared{session, description.app, description.bundleID,
                          peer->viewer ? peer->viewer->name : std::string("a Mac"), controls(*peer), std::nullopt,
                          std::nullopt});
    setShared(std::move(rows));
    const auto screen = room(description.id);
    // Tells the viewer the window's size and how large it may become; without a known room the
    // general maximum applies.
    peer->connection->send(Signal::Resized{session, description.width, description.height, 0,
                                           screen ? screen->width() : largestWidth,
                                           screen ? screen->height() : largestHeight});
}

// Must run before the session starts, on a session already held by a shared pointer. The callbacks
// hold controller, peer and session weakly, since the session itself stores them. Permissions are
// looked up at each call, so a change applies to a running session without wiring it again.
void HostController::wire(HostSession& session, const std::shared_ptr<Peer>& peer) {
    std::weak_ptr<HostController> weak = weak_from_this();
    std::weak_ptr<Peer> weakPeer = peer;
    const Uuid id = session.id;
    session.send = [weakPeer](const Signal& message) {
        if (auto held = weakPeer.lock()) held->connection->send(message);
    };
    session.allowsControl = [weak, weakPeer] {
        auto self = weak.lock();
        auto held = weakPeer.lock();
        return self && held && self->controls(*held);
    };
    session.allowsSound = [weakPeer] {
        auto held = weakPeer.lock();
        return held && held->viewer && held->viewer->permissions.audio;
    };
    session.onRates = [weak, id](double megabits, double fps) {
        auto self = weak.lock();
        if (!self) return;
        auto rows = self->shared_;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Shared& shared) { return shared.id == id; });
        if (row == rows.end()) return;
        row->megabits = megabits;
        // This call must copy the rows, because row still points into them for the next change. A
        // report that changes both rates emits the signal twice.
        self->setShared(rows);
        row->fps = fps;
        self->setShared(std::move(rows));
    };
    session.onEnded = [weak, weakPeer, id](const std::string& reason) {
        auto self = weak.lock();
        if (!self) return;
        // Done before the peer is looked up, so the row goes even when the viewer has already
        // gone.
        self->dropShared(id);
        auto held = weakPeer.lock();
        if (!held) return;
        const auto found = held->sessions.find(id);
        if (found == held->sessions.end()) return;
        // Keeps the session alive once it is erased from the map, until the deferred stop has run.
        const auto ended = found->second;
        held->sessions.erase(found);
        // Only these two reasons are passed on to the viewer; for others the close carries none.
        const bool told = reason == SessionEnd::windowClosed || reason == SessionEnd::stoppedOnHost;
        held->connection->send(Signal::Close{id, told ? std::optional(reason) : std::nullopt});
        // Put off to the next turn of the event loop, so the session isn't stopped from inside its
        // own callback.
        QTimer::singleShot(0, self.get(), [ended, reason] { ended->stop(reason); });
    };
    // A shared pointer stored in the session's own callback would keep the session alive for ever.
    std::weak_ptr<HostSession> weakSession = session.shared_from_this();
    session.onStopped = [weak, weakPeer, weakSession, id, window = session.window.id](const std::string& reason) {
        auto self = weak.lock();
        if (!self) return;
        self->dropShared(id);
        // Taken out of its peer's sessions before it stops, so the watches count it no more.
        self->watches_->syncWindowWatches();
        self->watches_->stopped(window, reason, id);
        auto stopped = weakSession.lock();
        auto held = weakPeer.lock();
        // Only a session that was sending sound has any to hand over.
        if (!stopped || !held || !stopped->sendsAudio->on()) return;
        if (!held->viewer || !held->viewer->permissions.audio || self->soundPeer_ == held->id) return;
        // The first remaining session of the same application takes over the sound, and only that
        // one. The loop doesn't compare ids: it relies on the stopped session being out of the
        // map, or it could choose that one again.
        for (const auto& [otherID, other] : held->sessions) {
            if (other->window.bundleID != stopped->window.bundleID) continue;
            other->sendsAudio->set(true);
            hostLog(sessionPrefix(otherID) + stopped->window.app + "\u2019s sound goes on here");
            return;
        }
    };
}

// An id without a row leaves the list equal, so no signal is sent. That lets onEnded and onStopped
// both call this for the same session.
void HostController::dropShared(const Uuid& session) {
    auto rows = shared_;
    std::erase_if(rows, [&](const Shared& shared) { return shared.id == session; });
    setShared(std::move(rows));
}

void HostController::setShared(std::vector<Shared> value) {
    // Callers change a copy and hand it in. Rows edited in place would compare equal to
    // themselves, and the menu would not hear of the change.
    if (shared_ == value) return;
    shared_ = std::move(value);
    emit sharedChanged();
}

QVariantList HostController::sharedList() const {
    QVariantList rows;
    for (const auto& row : shared_) {
        QVariantMap map;
        map["id"] = QString::fromStdString(row.id.text());
        map["app"] = QString::fromStdString(row.app);
        map["bundleID"] = QString::fromStdString(row.bundleID);
        map["viewer"] = QString::fromStdString(row.viewer);
        map["control"] = row.control;
        // A rate not yet measured becomes an invalid QVariant, which keeps it apart from a
        // measured 0.
        map["megabits"] = row.megabits ? QVariant(*row.megabits) : QVariant();
        map["fps"] = row.fps ? QVariant(*row.fps) : QVariant();
        rows.push_back(map);
    }
    return rows;
}

}  // namespace duvo
