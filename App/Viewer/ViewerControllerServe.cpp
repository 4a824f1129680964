// Serving an authenticated host link: every message the host sends from then on, routed to the
// link's sessions, the lists of the host, its clock and the clipboard.

#include "App/Shell/Pasteboard.h"
#include "App/Viewer/ViewerLog.h"
#include "App/Viewer/SelfChecks/ClipboardCheck.h"
#include "App/Viewer/AppIcons.h"
#include "App/Viewer/ViewerController.h"

#include "DuvoKit/Core/Characters.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Protocol/SessionEnd.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <cstdio>
#include <utility>

namespace duvo {
namespace {

// The case name, followed for a case with a payload by its labelled values; cut so that a
// host cannot fill the log through it.
std::string describe(const Signal& signal) {
    const Json json = toJson(signal);
    std::string text(signal.key());
    for (const auto& [key, payload] : json.items()) {
        // A case whose payload is no object, or an empty one, adds nothing here and is described
        // by its bare key.
        if (payload.is_object() && !payload.empty()) text += "(" + Characters::prefix(dumpJson(payload), 200) + ")";
    }
    return text;
}

}  // namespace

// The link's state picks the path: before authentication a message goes to intake and ends there,
// after it the message goes on to serve.
void ViewerController::receive(const Signal& signal, const std::shared_ptr<HostLink>& link) {
    const double now = options_.clock.now();
    // Reads the old time and stamps the new one in one step: last heard at 100.0 and now 112.5
    // gives a silence of 12.5. The stamp must come before askAgain and serve, because restartMedia
    // compares lastHeard with the clock and would otherwise take a host that has just spoken for a
    // silent one.
    const double silence = now - std::exchange(link->lastHeard, now);
    if (!link->authenticated) {
        intake(signal, link);
        return;
    }
    // The first word after a silence, before the next liveness check: the windows that lost
    // their media meanwhile ask for it again at once.
    if (silence > silenceLimit) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", silence);
        viewerLog(link->id + " is heard again after " + seconds + " s");
        askAgain(link);
    }
    serve(signal, link);
}

void ViewerController::serve(const Signal& signal, const std::shared_ptr<HostLink>& link) {
    // Null for an id this link does not hold, so a message that arrives after its session ended is
    // dropped by the tests below. The pointer owns nothing and is good only while the map keeps
    // the entry.
    const auto session = [&](const Uuid& id) -> LinkSession* {
        const auto found = link->sessions.find(id);
        return found == link->sessions.end() ? nullptr : found->second.get();
    };
    // What serveAudio takes ends here and so stays clear of the last case below, which closes the
    // connection.
    if (serveAudio(signal, link)) return;
    std::visit(
        Cases{
            [&](const Signal::Windows& message) {
                // An unusable list is dropped whole, which leaves a pending restore waiting for
                // the next usable one.
                if (!usable(message.value, *link)) return;
                received(message.value, link);
                retitle(message.value, *link);
                restore(message.value, link);
                // openRequested clears the request once a window matches. Until then it asks for
                // the list again after a second, up to ten times, and the answer comes back
                // through this case.
                if (openOnConnect_) openRequested(message.value, link);
            },
            [&](const Signal::Offer& message) {
                if (auto* open = session(message.session)) open->answer(message.sdp);
            },
            [&](const Signal::Candidate& message) {
                if (auto* open = session(message.session)) open->add(message);
            },
            [&](const Signal::Close& message) { closeSession(message.session, message.reason, link); },
            [&](const Signal::ClockPong& message) {
                // The arrival time is taken before the lock, so a wait for it is not counted into
                // the measurement. The sessions share this clock, hence the lock.
                const double received = options_.clock.wall();
                std::lock_guard guard(link->clock->lock);
                link->clock->clock.add(message.sent, message.host, received);
            },
            [&](const Signal::LinkTest& message) { linkTest(message, *link); },
            [&](const Signal::HostStateMessage& message) { received(message.value, link); },
            [&](const Signal::Notice& message) {
                if (auto* open = session(message.session)) open->notice(message.text);
            },
            [&](const Signal::Apps& message) { received(message.value, link); },
            [&](const Signal::Launched& message) {
                // The exchange gives the stored seconds to one launch answer; the next finds none
                // unless they were set again.
                received(message.bundleID, message.window, link, std::exchange(launchSeconds_, std::nullopt));
            },
            [&](const Signal::NewWindow& message) { openNew(message.value, link); },
            [&](const Signal::Resized& message) {
                auto* open = session(message.session);
                if (open && open->hasWindow()) {
                    open->accepted(message.width, message.height, message.number, message.maxWidth, message.maxHeight);
                }
            },
            [&](const Signal::MenuBar& message) {
                if (auto* open = session(message.session)) open->received(message.app, message.menus);
            },
            [&](const Signal::AppIcon& message) {
                if (!viewer::AppIcons::store(message.bundleID, message.png, link->id)) return;
                ++iconsArrived_;
                emit iconArrived(QString::fromStdString(message.bundleID));
                emit iconsArrivedChanged();
            },
            [&](const Signal::MicrophoneAnswer& message) { received(message, link); },
            [&](const Signal::MacSoundState& message) { received(message, link); },
            [&](const Signal::Clipboard& message) { clipboard(message, *link); },
            [&](const Signal::Popups& message) {
                if (auto* open = session(message.session)) open->showPopups(message.popups);
            },
            [&](const Signal::SessionStats& message) {
                if (auto* open = session(message.session)) open->setHostPart(message.encode, message.send);
            },
            [&](const auto&) {
                // A case neither listed above nor taken by serveAudio ends the connection, so a
                // new kind of message needs its own handler here.
                link->connection->close("unexpected " + describe(signal) + " after authorization");
            },
        },
        signal.value);
}

void ViewerController::closeSession(const Uuid& id, const std::optional<std::string>& reason,
                                    const std::shared_ptr<HostLink>& held) {
    HostLink& link = *held;
    const auto found = link.sessions.find(id);
    if (found == link.sessions.end()) return;
    // Without a reason the host ended the session for a fault of its own (its media failed,
    // say), not because the window went: the window asks for it again.
    if (!reason) return restartMedia(held, id, "closed by the host", false);
    // This copy keeps the session alive once the map lets go of it.
    const auto session = found->second;
    // With the entry gone, the onEnded callback made in open finds nothing for this id and sends
    // no Close back for a session the host has already ended.
    link.sessions.erase(found);
    updateOpenWindows(link, true);
    if (*reason == SessionEnd::windowClosed) {
        // True when a new window of the application came just before and has taken this one's
        // place. Otherwise the closed session is remembered, so that openNew can still replace it
        // if the new window comes second.
        if (replacedByNew(session, held)) return;
    }
    if (*reason == SessionEnd::windowClosed || *reason == SessionEnd::stoppedOnHost) {
        keep(session, link.certificate, link.id);
        session->endMedia(*reason);
        if (session->hasWindow()) session->closedOnHost(*reason == SessionEnd::stoppedOnHost, false);
        return;
    }
    session->refused(*reason);
}

void ViewerController::clipboard(const Signal::Clipboard& part, HostLink& link) {
    const auto state = hostStates_.find(link.id);
    if (state == hostStates_.end() || !state->second.clipboard) return;
    const auto items = link.clipboardIn.add(part.transfer, part.part, part.parts, part.bytes);
    if (!items || items->empty()) return;
    // The count after the write is stored as already sent. If it is 42, sendClipboard skips while
    // the count stays 42, so the host does not get its own items back; a copy made here changes
    // the count and goes out.
    clipboardSent_[link.id] = options_.writeClipboard(*items);
    viewerLog("clipboard from " + link.hostName + ": " + Pasteboard::summary(*items));
    ClipboardCheck::arrived(*items);
}

void ViewerController::linkTest(const Signal::LinkTest& test, HostLink& link) {
    const auto rate = link.linkMeter.add(test.index, test.count, static_cast<std::int64_t>(test.filler.size()),
                                         options_.clock.now());
    // No rate from the meter means nothing to report yet.
    if (!rate) return;
    // The log drops the fraction, 87.9 reading as 87, while the host is sent the rate uncut.
    viewerLog("link test from " + link.id + ": " + std::to_string(static_cast<std::int64_t>(*rate)) + " Mbit/s");
    link.connection->send(Signal::LinkResult{*rate});
}

}  // namespace duvo
