// Serving an authenticated host link: every message the host sends from then on, routed to the
// link's sessions, the lists of the host, its clock and the clipboard.

#include "App/Shell/Pasteboard.h"
#include "App/Viewer/ViewerController.h"

#include "DuvoKit/Core/Characters.h"
#include "DuvoKit/Protocol/SessionEnd.h"
#include "DuvoPlatform/Support/EventLog.h"

namespace duvo {
namespace {

void log(const std::string& message) { EventLog::write("viewer", message); }

// Overloaded lambdas for one visit over the message's cases.
template <class... Handlers>
struct Cases : Handlers... {
    using Handlers::operator()...;
};

// The case name, followed for a case with a payload by its labelled values; cut so that a
// host cannot fill the log through it.
std::string describe(const Signal& signal) {
    const Json json = toJson(signal);
    std::string text(signal.key());
    for (const auto& [key, payload] : json.items()) {
        if (payload.is_object() && !payload.empty()) text += "(" + Characters::prefix(dumpJson(payload), 200) + ")";
    }
    return text;
}

}  // namespace

void ViewerController::receive(const Signal& signal, const std::shared_ptr<HostLink>& link) {
    link->lastHeard = options_.clock.now();
    if (link->authenticated) {
        serve(signal, link);
    } else {
        intake(signal, link);
    }
}

void ViewerController::serve(const Signal& signal, const std::shared_ptr<HostLink>& link) {
    const auto session = [&](const Uuid& id) -> LinkSession* {
        const auto found = link->sessions.find(id);
        return found == link->sessions.end() ? nullptr : found->second.get();
    };
    std::visit(
        Cases{
            [&](const Signal::Windows& message) {
                auto lists = windowLists_;
                lists[link->id] = message.value;
                setWindowLists(std::move(lists));
            },
            [&](const Signal::Offer& message) {
                if (auto* open = session(message.session)) open->answer(message.sdp);
            },
            [&](const Signal::Candidate& message) {
                if (auto* open = session(message.session)) open->add(message);
            },
            [&](const Signal::Close& message) { closeSession(message.session, message.reason, *link); },
            [&](const Signal::ClockPong& message) {
                const double received = options_.clock.wall();
                std::lock_guard guard(link->clock->lock);
                link->clock->clock.add(message.sent, message.host, received);
            },
            [&](const Signal::LinkTest& message) { linkTest(message, *link); },
            [&](const Signal::HostStateMessage& message) {
                auto states = hostStates_;
                states[link->id] = message.value;
                setHostStates(std::move(states));
            },
            [&](const Signal::Notice& message) {
                if (auto* open = session(message.session)) open->notice(message.text);
            },
            [&](const Signal::Apps& message) {
                auto lists = appLists_;
                lists[link->id] = message.value;
                setAppLists(std::move(lists));
            },
            // What launching and the host's new windows lead to belongs to the sessions' work.
            [&](const Signal::Launched&) {},
            [&](const Signal::NewWindow&) {},
            [&](const Signal::Resized& message) {
                auto* open = session(message.session);
                if (open && open->hasWindow()) {
                    open->accepted(message.width, message.height, message.number, message.maxWidth, message.maxHeight);
                }
            },
            [&](const Signal::MenuBar& message) {
                if (auto* open = session(message.session)) open->received(message.app, message.menus);
            },
            // Icons, sound and the microphone are taken up by the parts that keep them.
            [&](const Signal::AppIcon&) {},
            [&](const Signal::MicrophoneAnswer&) {},
            [&](const Signal::MacSoundState&) {},
            [&](const Signal::Clipboard& message) { clipboard(message, *link); },
            [&](const Signal::SessionStats& message) {
                if (auto* open = session(message.session)) open->setHostPart(message.encode, message.send);
            },
            [&](const auto&) {
                link->connection->close("unexpected " + describe(signal) + " after authorization");
            },
        },
        signal.value);
}

void ViewerController::closeSession(const Uuid& id, const std::optional<std::string>& reason, HostLink& link) {
    const auto found = link.sessions.find(id);
    if (found == link.sessions.end()) return;
    const auto session = found->second;
    link.sessions.erase(found);
    if (!reason) {
        session->stop("closed by the host");
        return;
    }
    // A window closed on the host may be replaced by its application's next window: that
    // belongs to restoring, which keeps the session meanwhile as below.
    if (*reason == SessionEnd::windowClosed || *reason == SessionEnd::stoppedOnHost) {
        keep(session, link.certificate);
        session->endMedia(*reason);
        if (session->hasWindow()) session->closedOnHost(*reason == SessionEnd::stoppedOnHost, false);
        return;
    }
    session->stop(*reason);
}

void ViewerController::clipboard(const Signal::Clipboard& part, HostLink& link) {
    const auto state = hostStates_.find(link.id);
    if (state == hostStates_.end() || !state->second.clipboard) return;
    const auto items = link.clipboardIn.add(part.transfer, part.part, part.parts, part.bytes);
    if (!items || items->empty()) return;
    clipboardSent_[link.id] = options_.writeClipboard(*items);
    log("clipboard from " + link.hostName + ": " + Pasteboard::summary(*items));
}

void ViewerController::linkTest(const Signal::LinkTest& test, HostLink& link) {
    const auto rate = link.linkMeter.add(test.index, test.count, static_cast<std::int64_t>(test.filler.size()),
                                         options_.clock.now());
    if (!rate) return;
    log("link test from " + link.id + ": " + std::to_string(static_cast<std::int64_t>(*rate)) + " Mbit/s");
    link.connection->send(Signal::LinkResult{*rate});
}

void ViewerController::endSessions(HostLink& link, const std::string& reason) {
    link.pings.reset();
    for (const auto& [id, session] : std::exchange(link.sessions, {})) {
        keep(session, link.certificate);
        session->endMedia("the connection ended: " + reason);
        session->restorable = true;
        if (session->hasWindow()) session->lost();
    }
}

}  // namespace duvo
