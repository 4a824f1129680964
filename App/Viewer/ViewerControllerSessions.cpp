// Remote windows on this machine: opening one as a media session, ending a link's sessions while
// their windows wait for the host, restoring them when it is back, letting a new window of an
// application take the place of the one the host just closed, the start-up open request, and
// the clipboard going to a host whose window comes to the front.

#include "App/Viewer/ViewerController.h"
#include "App/Viewer/ViewerLog.h"

#include "App/Shell/Pasteboard.h"
#include "App/Viewer/detail/WindowSession.h"
#include "DuvoKit/Windows/NewWindows.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace duvo {
namespace {

using namespace std::chrono_literals;

std::string replacementKey(const std::string& host, const WindowInfo& window) {
    return host + "|" + window.bundleID;
}

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(std::max<long long>(0, std::llround(seconds * 1000)));
}

bool hasArgument(const std::vector<std::string>& arguments, std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

// The number that follows the option, when one does.
std::optional<double> numberAfter(const std::vector<std::string>& arguments, std::string_view name) {
    const auto found = std::find(arguments.begin(), arguments.end(), name);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    const std::string& text = *std::next(found);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

constexpr int openTriesLimit = 10;
// A window asked for again that ends before its first picture is asked for once more while its
// host stays linked, 1, 2, 4, 8 and 16 s later; then it waits for the next link.
constexpr int unpicturedTries = 5;

}  // namespace

std::shared_ptr<LinkSession> ViewerController::makeSession(Opening opening) {
    if (options_.makeSession) return options_.makeSession(std::move(opening));
    return WindowSession::make(std::move(opening));
}

std::shared_ptr<LinkSession> ViewerController::shownIn(const HostLink& link, std::uint32_t window) const {
    for (const auto& [id, session] : link.sessions) {
        if (session->window.id == window) return session;
    }
    return nullptr;
}

// Opening -------------------------------------------------------------------------------------

void ViewerController::open(const WindowInfo& window, const std::shared_ptr<HostLink>& link,
                            std::optional<double> seconds, const std::shared_ptr<LinkSession>& reusing,
                            std::optional<Rect> over) {
    const Uuid id = Uuid::random();
    std::weak_ptr<ViewerController> weakSelf = weak_from_this();
    std::weak_ptr<HostLink> weakLink = link;
    const std::string hostID = link->id;
    const std::string key = replacementKey(hostID, window);

    Opening opening;
    opening.id = id;
    opening.window = window;
    opening.host = link->hostName;
    opening.accent = link->accent;
    opening.clock = link->clock;
    opening.reusing = reusing;
    opening.send = [weakSelf, weakLink, key](const Signal& message) {
        auto held = weakLink.lock();
        if (!held) return;
        // Input sent to a window, or a pick in its relayed menus, is the action after which its
        // application may open another.
        if (auto self = weakSelf.lock(); self && (message.is<Signal::Input>() || message.is<Signal::PickMenu>())) {
            self->lastAction_[key] = self->options_.clock.now();
        }
        held->connection->send(message);
    };
    opening.onEnded = [weakSelf, weakLink, id](const std::string& reason) {
        auto self = weakSelf.lock();
        auto held = weakLink.lock();
        if (!self || !held) return;
        const auto found = held->sessions.find(id);
        if (found == held->sessions.end()) return;
        const auto session = found->second;
        held->sessions.erase(found);
        held->connection->send(Signal::Close{id, std::nullopt});
        session->stop(reason);
        self->updateOpenWindows(*held, true);
    };
    opening.onMediaEnded = [weakSelf, weakLink, id](const std::string& reason) {
        auto self = weakSelf.lock();
        auto held = weakLink.lock();
        if (self && held) self->restartMedia(held, id, reason, true);
    };
    opening.onFront = [weakSelf, weakLink] {
        auto self = weakSelf.lock();
        auto held = weakLink.lock();
        if (self && held) self->sendClipboard(held);
    };
    opening.clipboardShared = [weakSelf, hostID] {
        auto self = weakSelf.lock();
        if (!self) return false;
        const auto state = self->hostStates_.find(hostID);
        return state != self->hostStates_.end() && state->second.clipboard;
    };
    opening.onTryAgain = [weakSelf, hostID] {
        auto self = weakSelf.lock();
        if (!self) return;
        viewerLog(hostID + ": Try Again from a window");
        self->retry(hostID);
    };
    opening.onOffline = [weakSelf, hostID] {
        if (auto self = weakSelf.lock()) self->windowOffline(hostID);
    };
    opening.onShowWindows = [weakSelf, hostID](const std::string& app) {
        auto self = weakSelf.lock();
        if (self && self->onShowWindows) self->onShowWindows(hostID, app);
    };
    opening.soundOn = [weakSelf, hostID] {
        auto self = weakSelf.lock();
        return self && self->macSounds_.contains(hostID);
    };
    opening.microphoneOn = [weakSelf, hostID] {
        auto self = weakSelf.lock();
        return self && self->microphoneChoices_.contains(hostID);
    };
    opening.toggleSound = [weakSelf, hostID] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->setSound(self->macSounds_.contains(hostID) ? std::nullopt : std::optional(self->lastSound(hostID)), hostID);
    };
    opening.toggleMicrophone = [weakSelf, hostID] {
        if (auto self = weakSelf.lock()) self->toggleMicrophone(hostID);
    };

    const auto session = makeSession(std::move(opening));
    session->id = id;
    session->window = window;
    session->host = link->hostName;
    session->reopened = reusing != nullptr;
    session->over = over;
    if (reusing) session->unpictured = reusing->unpictured;
    link->sessions[id] = session;
    updateOpenWindows(*link, true);

    const auto state = hostStates_.find(link->id);
    const bool viewOnly = state != hostStates_.end() && !(state->second.accessibility && state->second.control);
    link->connection->send(Signal::Open{id, window.id});
    session->start();
    if (viewOnly) session->setViewOnly(true);
    viewerLog("session " + tag(id) + ": opening " + window.app + " “" + window.title + "” on " + link->id);

    if (!seconds) return;
    const double limit = *seconds;
    options_.clock.after(milliseconds(limit), [weakSelf, weakLink, id, limit] {
        auto held = weakLink.lock();
        if (!held) return;
        const auto found = held->sessions.find(id);
        if (found == held->sessions.end()) return;
        const auto timed = found->second;
        held->sessions.erase(found);
        held->connection->send(Signal::Close{id, std::nullopt});
        timed->stop(std::to_string(static_cast<long long>(std::trunc(limit))) + " s are over");
        if (auto self = weakSelf.lock()) self->updateOpenWindows(*held, true);
    });
}

void ViewerController::endSessions(HostLink& link, const std::string& reason) {
    link.pings.reset();
    closeAudio(link);
    for (const auto& [id, session] : std::exchange(link.sessions, {})) {
        keep(session, link.certificate, link.id);
        session->endMedia("the connection ended: " + reason);
        session->restorable = true;
        if (session->hasWindow()) session->lost();
    }
    updateOpenWindows(link, false);
    // A launch whose answer can no longer come on this link may be asked for again.
    if (launching_.erase(link.id) > 0) {
        viewerLog(link.id + ": launches waiting for an answer were dropped with the link");
        emit launchingChanged();
    }
}

// A stall longer than the media's silence watch, or the host ending its side, ends a window's
// media while the signalling link still lives: the window stays, lost, and asks the host for
// the same window on a fresh session, whose first picture makes it live again. It asks at once
// while the host answers; while the host is silent it waits, since a session made then may be
// given no path the host can reach (an interface that is down offers none), and asks the
// moment the host is heard again. A session asked for again that ends before its first picture
// (the host or the path still recovering) is asked for once more after a back-off, a few
// times, so a path that cannot carry media is not retried in a loop; the host heard again after
// a silence cuts that back-off short. After the last try the window waits for the next link to
// restore it. A window that never showed a picture ends as before.
void ViewerController::restartMedia(const std::shared_ptr<HostLink>& link, const Uuid& id, const std::string& reason,
                                    bool tellHost) {
    const auto found = link->sessions.find(id);
    if (found == link->sessions.end()) return;
    const auto session = found->second;
    link->sessions.erase(found);
    if (tellHost) link->connection->send(Signal::Close{id, std::nullopt});
    if (!session->hasWindow() || (!session->pictured() && !session->reopened)) {
        session->stop(reason);
        updateOpenWindows(*link, true);
        return;
    }
    session->endMedia(reason);
    session->restorable = true;
    session->lost();
    const std::string what = session->window.app + " “" + session->window.title + "”";
    if (session->pictured()) session->unpictured = 0;
    const bool silent = options_.clock.now() - link->lastHeard > silenceLimit;
    if (!session->pictured() || silent) {
        keep(session, link->certificate, link->id);
        updateOpenWindows(*link, false);
    }
    if (silent) {
        link->askingAgain.push_back(session);
        viewerLog("session " + tag(id) + ": " + what + " lost its media (" + reason + ") while " + link->id +
                  " is silent: asking for it again once it is heard");
        return;
    }
    if (!session->pictured()) {
        if (session->unpictured >= unpicturedTries) {
            viewerLog("session " + tag(id) + ": " + what + " showed no picture before its media ended: it waits for the next connection");
            return;
        }
        const auto wait = std::chrono::seconds(1 << session->unpictured);
        ++session->unpictured;
        link->askingAgain.push_back(session);
        viewerLog("session " + tag(id) + ": " + what + " showed no picture before its media ended: asking for it again in " +
                  std::to_string(wait.count()) + " s while " + link->id + " is linked");
        std::weak_ptr<ViewerController> weakSelf = weak_from_this();
        std::weak_ptr<HostLink> weakLink = link;
        options_.clock.after(wait, [weakSelf, weakLink, session] {
            auto self = weakSelf.lock();
            auto held = weakLink.lock();
            if (!self || !held || !held->authenticated || !session->hasWindow()) return;
            // The link that ended meanwhile, or a window restored, asked for or closed since,
            // asks nothing.
            const auto current = self->links_.find(held->id);
            const auto kept = self->detached_.find(session->id);
            if (current == self->links_.end() || current->second != held || kept == self->detached_.end() ||
                kept->second.session != session) {
                return;
            }
            // A host silent now is asked once it is heard.
            if (self->options_.clock.now() - held->lastHeard > silenceLimit) return;
            std::erase_if(held->askingAgain, [&](const std::weak_ptr<LinkSession>& waiting) {
                return waiting.lock() == session;
            });
            self->detached_.erase(kept);
            self->open(session->window, held, std::nullopt, session);
        });
        return;
    }
    viewerLog("session " + tag(id) + ": " + what + " lost its media (" + reason + ") while " + link->id + " is linked: asking for it again");
    open(session->window, link, std::nullopt, session);
}

void ViewerController::askAgain(const std::shared_ptr<HostLink>& link) {
    for (const auto& waiting : std::exchange(link->askingAgain, {})) {
        const auto session = waiting.lock();
        if (!session || !session->hasWindow() || !session->restorable) continue;
        // Restored, asked for or closed since: nothing to ask.
        const auto kept = detached_.find(session->id);
        if (kept == detached_.end() || kept->second.session != session) continue;
        detached_.erase(kept);
        viewerLog("session " + tag(session->id) + ": " + session->window.app + " “" + session->window.title +
                  "” asks for its media again now that " + link->id + " is heard");
        open(session->window, link, std::nullopt, session);
    }
}

void ViewerController::sendClipboard(const std::shared_ptr<HostLink>& link) {
    const auto state = hostStates_.find(link->id);
    if (state == hostStates_.end() || !state->second.clipboard) return;
    const std::int64_t count = options_.clipboardCount();
    if (const auto sent = clipboardSent_.find(link->id); sent != clipboardSent_.end() && sent->second == count) return;
    clipboardSent_[link->id] = count;
    // The read may wait on another program here: the link is looked at again when it answers.
    std::weak_ptr<ViewerController> weakSelf = weak_from_this();
    std::weak_ptr<HostLink> weakLink = link;
    options_.readClipboard([weakSelf, weakLink](std::optional<std::vector<ClipboardItem>> items) {
        auto self = weakSelf.lock();
        auto held = weakLink.lock();
        if (!self || !held) return;
        const auto current = self->links_.find(held->id);
        const auto hostState = self->hostStates_.find(held->id);
        if (current == self->links_.end() || current->second != held || !held->connection ||
            hostState == self->hostStates_.end() || !hostState->second.clipboard) {
            return;
        }
        if (!items) {
            viewerLog(held->hostName + "’s window in front: the clipboard here has nothing to send (private, empty or over 20 MB)");
            return;
        }
        Pasteboard::send(*items, *held->connection, "viewer", held->hostName);
    });
}

// Restoring -----------------------------------------------------------------------------------

void ViewerController::prepareRestore(const std::shared_ptr<HostLink>& link) {
    // Kept windows come back only onto the host that showed them: the same certificate, never
    // merely the same name.
    std::vector<std::shared_ptr<LinkSession>> sessions;
    for (const auto& [id, kept] : detached_) {
        if (kept.session->restorable && !link->certificate.empty() && kept.certificate == link->certificate) {
            sessions.push_back(kept.session);
        }
    }
    if (sessions.empty()) return;
    const auto count = sessions.size();
    pendingRestore_[link->id] = PendingRestore{std::move(sessions), options_.clock.now()};
    viewerLog(link->hostName + " is back: restoring " + std::to_string(count) + (count == 1 ? " window" : " windows"));
}

void ViewerController::restore(const std::vector<WindowInfo>& list, const std::shared_ptr<HostLink>& link) {
    const auto found = pendingRestore_.find(link->id);
    if (found == pendingRestore_.end()) return;
    const PendingRestore pending = std::move(found->second);
    pendingRestore_.erase(found);
    for (const auto& session : pending.sessions) {
        if (!session->restorable) continue;
        const WindowInfo& old = session->window;
        // A window id alone is not enough: a restarted host numbers its windows afresh, and
        // the same number may now belong to another application.
        const WindowInfo* match = nullptr;
        for (const auto& window : list) {
            if (window.id == old.id && window.bundleID == old.bundleID) {
                match = &window;
                break;
            }
        }
        if (!match) {
            for (const auto& window : list) {
                if (window.bundleID == old.bundleID && window.title == old.title) {
                    match = &window;
                    break;
                }
            }
        }
        if (!match) {
            const auto same = std::count_if(list.begin(), list.end(),
                                            [&](const WindowInfo& w) { return w.bundleID == old.bundleID; });
            if (same == 1) {
                match = &*std::find_if(list.begin(), list.end(),
                                       [&](const WindowInfo& w) { return w.bundleID == old.bundleID; });
            }
        }
        if (!match) {
            viewerLog(old.app + " “" + old.title + "” isn't on " + link->hostName + " any more: its window stays offline");
            continue;
        }
        detached_.erase(session->id);
        // A new link is a new start: its session has the whole back-off again.
        session->unpictured = 0;
        char delay[32];
        std::snprintf(delay, sizeof delay, "%.2f", options_.clock.now() - pending.since);
        viewerLog("restoring " + match->app + " “" + match->title + "” " + delay + " s after the reconnect");
        open(*match, link, std::nullopt, session);
    }
}

// Replacing -----------------------------------------------------------------------------------

bool ViewerController::replacedByNew(const std::shared_ptr<LinkSession>& session,
                                     const std::shared_ptr<HostLink>& link) {
    const auto key = replacementKey(link->id, session->window);
    const double now = options_.clock.now();
    if (const auto newer = lastNewWindow_.find(key); newer != lastNewWindow_.end()) {
        const Replacing candidate = std::move(newer->second);
        lastNewWindow_.erase(newer);
        const auto open = link->sessions.find(candidate.session->id);
        if (NewWindows::replaces(now, candidate.time) && open != link->sessions.end() &&
            open->second == candidate.session) {
            replace(session, candidate.session);
            return true;
        }
    }
    lastClosedOnHost_[key] = Replacing{now, session};
    return false;
}

void ViewerController::openNew(const WindowInfo& window, const std::shared_ptr<HostLink>& link) {
    if (shownIn(*link, window.id)) return;
    const auto key = replacementKey(link->id, window);
    const double now = options_.clock.now();
    // The host opens nothing here by itself: only a window of an application that has a
    // window here (or just had one closed), after input from here, and only a few.
    const auto refuse = [&](const std::string& why) {
        viewerLog("new window of " + window.app + " “" + window.title + "” from " + link->hostName + " refused: " + why);
    };
    const auto ofApp = [&](const LinkSession& session) { return session.window.bundleID == window.bundleID; };
    const bool appOpen =
        std::any_of(link->sessions.begin(), link->sessions.end(), [&](const auto& entry) { return ofApp(*entry.second); }) ||
        std::any_of(detached_.begin(), detached_.end(), [&](const auto& entry) {
            return entry.second.certificate == link->certificate && ofApp(*entry.second.session) &&
                   entry.second.session->hasWindow();
        });
    if (window.bundleID.empty() || !appOpen) return refuse("no window of that application is open here");
    const auto action = lastAction_.find(key);
    if (!NewWindows::follows(action == lastAction_.end() ? std::nullopt : std::optional<double>(action->second), now)) {
        return refuse("nothing was done in that application from here just before");
    }
    if (link->sessions.size() >= hostOpenedLimit) return refuse("too many windows of that host are open here");

    viewerLog("new window of " + window.app + " “" + window.title + "” after this Mac’s action: opened here");
    // It opens over the application's window the person works in: the key one, else any.
    std::optional<Rect> over;
    for (const auto& [id, shown] : link->sessions) {
        if (!ofApp(*shown)) continue;
        const auto frame = shown->frame();
        if (frame && (!over || shown->isKey())) over = frame;
    }
    open(window, link, std::nullopt, nullptr, over);
    const auto session = shownIn(*link, window.id);
    if (!session) return;
    if (const auto older = lastClosedOnHost_.find(key); older != lastClosedOnHost_.end()) {
        const Replacing candidate = std::move(older->second);
        lastClosedOnHost_.erase(older);
        if (NewWindows::replaces(candidate.time, now)) {
            replace(candidate.session, session);
            return;
        }
    }
    lastNewWindow_[key] = Replacing{now, session};
}

void ViewerController::replace(const std::shared_ptr<LinkSession>& old, const std::shared_ptr<LinkSession>& replacement) {
    if (old->hasWindow() && replacement->hasWindow()) {
        if (const auto corner = old->topLeft()) replacement->moveTo(*corner);
    }
    viewerLog("window “" + old->window.title + "” replaced by “" + replacement->window.title + "” of " +
              replacement->window.app + ": closed at once, the new one in its place");
    old->stop("replaced by “" + replacement->window.title + "”");
}

// The start-up open request -----------------------------------------------------------------------

void ViewerController::openRequested(const std::vector<WindowInfo>& list, const std::shared_ptr<HostLink>& link) {
    const auto& arguments = options_.arguments;
    const bool all = hasArgument(arguments, "--open-all");
    std::vector<WindowInfo> chosen;
    std::string_view rest = openOnConnect_->bundleID;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto part = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (part.empty()) continue;
        const WindowInfo* largest = nullptr;
        for (const auto& window : list) {
            if (window.bundleID != part) continue;
            if (all) {
                chosen.push_back(window);
            } else if (!largest || window.width * window.height > largest->width * largest->height) {
                largest = &window;
            }
        }
        if (largest) chosen.push_back(*largest);
    }
    if (chosen.empty()) {
        if (++openTries_ > openTriesLimit) return;
        std::weak_ptr<HostLink> weakLink = link;
        options_.clock.after(1s, [weakLink] {
            if (auto held = weakLink.lock()) held->connection->send(Signal::ListWindows{});
        });
        return;
    }
    const OpenRequest request = *std::exchange(openOnConnect_, std::nullopt);
    open(chosen.front(), link, numberAfter(arguments, "--close-first-after").value_or(request.seconds));
    for (std::size_t index = 1; index < chosen.size(); ++index) open(chosen[index], link, request.seconds);
    if (!hasArgument(arguments, "--open-again")) return;
    std::weak_ptr<ViewerController> weakSelf = weak_from_this();
    options_.clock.after(6s, [weakSelf, window = chosen.front().id, host = link->id] {
        if (auto self = weakSelf.lock()) self->open(std::vector<std::uint32_t>{window}, host);
    });
}

}  // namespace duvo
