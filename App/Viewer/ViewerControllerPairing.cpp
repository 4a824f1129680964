// The viewer's side of pairing and reconnecting: every message before authentication goes
// through the handshake, whose events are carried out here; the paired hosts are kept.

#include "App/Viewer/ViewerController.h"
#include "App/Viewer/ViewerLog.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <algorithm>

namespace duvo {

void ViewerController::pair(const std::string& name) {
    const auto entry = std::find_if(nearby_.begin(), nearby_.end(), [&](const auto& e) { return e.name == name; });
    if (entry == nearby_.end()) return;
    // Copied out, since closing the old link may change nearby_ and leave entry dangling.
    const auto to = entry->endpoint;
    // Links are kept by id, so the old one has to end before another is made under the same name.
    if (const auto held = link(name)) held->connection->close("pairing instead");
    connect(name, to, Mode::pair);
}

void ViewerController::confirmPairing(const std::string& id) {
    const auto held = link(id);
    if (!held || !held->handshake) return;
    // Goes through run() like a received message, so confirming can send, save or authenticate by
    // the same path.
    run(held->handshake->confirm(), held);
}

void ViewerController::cancelPairing(const std::string& id) {
    if (const auto held = link(id)) held->connection->close("pairing cancelled");
    // Does nothing if closing has already removed the link. With it gone, run() drops any events
    // still to come for it.
    links_.erase(id);
    setState(id, Mac::NotPaired{});
}

void ViewerController::previewPairing() {
    // Only an entry in the list: no connection or handshake stands behind it.
    macs_.push_back(Mac{"preview", "Sample Mac", Mac::Pairing{"605172"}, "MacBook Pro"});
    emit macsChanged();
}

void ViewerController::intake(const Signal& signal, const std::shared_ptr<HostLink>& link) {
    // The first message on a link sets up its handshake; later ones go straight to it.
    if (!link->handshake) {
        const auto certificate = link->connection->hostCertificate().value_or("");
        // The check for empty keeps two missing certificates from passing as a match.
        if (!certificate.empty() && certificate == ownCertificate_) {
            // Noted before the close, so whatever the close sets off already finds this id marked.
            thisMac_.insert(link->id);
            viewerLog(link->id + " is this Mac: left out");
            link->connection->close("this is this Mac");
            return;
        }
        link->certificate = certificate;
        link->handshake.emplace(link->mode, certificate, name_, deviceID_, options_.model());
    }
    // The current hosts go in with each message, so the handshake judges by the records as they
    // are now.
    run(link->handshake->receive(signal, hosts_), link);
}

void ViewerController::run(const ViewerHandshake::Events& events, const std::shared_ptr<HostLink>& link) {
    for (const auto& event : events) {
        // An event may close the link; what follows it then has nothing left to act on.
        if (links_.find(link->id) == links_.end() || links_.at(link->id) != link) return;
        if (const auto* send = event.as<ViewerHandshake::Send>()) {
            link->connection->send(send->signal);
        } else if (const auto* show = event.as<ViewerHandshake::ShowCode>()) {
            setState(link->id, Mac::Pairing{show->code});
        } else if (const auto* paired = event.as<ViewerHandshake::Paired>()) {
            // Saved before authenticated(), because identify() looks for the host's colour in
            // hosts_.
            save(TrustedHost::adding(paired->host, hosts_));
            authenticated(paired->host, true, link);
        } else if (const auto* known = event.as<ViewerHandshake::Authenticated>()) {
            auto list = TrustedHost::withAccents(hosts_);
            const auto match = std::find_if(list.begin(), list.end(),
                                            [&](const auto& h) { return h.certificate == known->host.certificate; });
            // The certificate identifies the host, so one renamed on its own side keeps its record
            // and takes the new name. Saving is skipped when nothing differs.
            if (match != list.end()) match->name = known->host.name;
            if (list != hosts_) save(std::move(list));
            authenticated(known->host, false, link);
        } else if (const auto* unknown = event.as<ViewerHandshake::UnknownHost>()) {
            setState(link->id, Mac::NotPaired{});
            viewerLog(unknown->name + " is not paired with this Mac");
            link->connection->close("not paired");
        } else if (const auto* refusal = event.as<ViewerHandshake::Refused>()) {
            refused(refusal->reason, link);
        }
    }
}

void ViewerController::authenticated(const TrustedHost& host, bool paired, const std::shared_ptr<HostLink>& link) {
    // Set before forget(), which would otherwise put the forgetting off again. A link being
    // forgotten returns early and is never shown as connected.
    link->authenticated = true;
    if (link->forgetOnceAuthenticated) {
        forget(link->id);
        return;
    }
    identify(*link, host.certificate, host.name);
    setState(link->id, Mac::Connected{}, host.name);
    // A success clears the count of failed attempts, so a later break starts counting afresh.
    failures_.erase(link->id);
    viewerLog(std::string(paired ? "paired with " : "authenticated to ") + host.name + " (certificate " +
              host.certificate.substr(0, 8) + ") via " + link->id + " at " + link->connection->remote());
    ready(link);
}

void ViewerController::refused(Refusal refusal, const std::shared_ptr<HostLink>& link) {
    switch (refusal) {
    case Refusal::unknownToken:
        // Only what this connection's certificate names is forgotten: the host is known by it,
        // never by the name it gives.
        if (!link->certificate.empty()) {
            auto list = hosts_;
            std::erase_if(list, [&](const TrustedHost& h) { return h.certificate == link->certificate; });
            save(std::move(list));
            // Windows kept from an earlier link to this host are told too, as the pairing they
            // would return with is gone.
            for (const auto& [id, kept] : detached_) {
                if (kept.session->restorable && kept.certificate == link->certificate) kept.session->revoked();
            }
        }
        setState(link->id, Mac::Unavailable{noLongerKnown});
        break;
    case Refusal::busy:
        setState(link->id, Mac::Unavailable{answeringAnother});
        // A host that cannot read its paired Macs yet (a keyring still locked) answers a
        // returning viewer so: it is asked again, as an unreachable one would be.
        if (link->mode == ViewerHandshake::Mode::reconnect) {
            ++failures_[link->id];
            reconnectSoon(link->id);
        }
        break;
    case Refusal::tooManyAttempts:
        setState(link->id, Mac::Unavailable{tooManyAttempts});
        break;
    case Refusal::declined:
        setState(link->id, Mac::NotPaired{});
        break;
    case Refusal::versionMismatch:
        setState(link->id, Mac::Unavailable{anotherVersion});
        break;
    case Refusal::unexpected:
        setState(link->id, Mac::Unavailable{interrupted});
        break;
    }
    const auto name = std::string(rawValue(refusal));
    viewerLog("refused by " + link->id + ": " + name);
    link->connection->close("refused: " + name);
}

void ViewerController::identify(HostLink& link, const std::string& certificate, const std::string& name) {
    link.hostName = name;
    const auto stored =
        std::find_if(hosts_.begin(), hosts_.end(), [&](const auto& h) { return h.certificate == certificate; });
    // A host with no record or no chosen colour passes nullopt, leaving the certificate alone to
    // decide the colour.
    link.accent = MacAccent::colour(stored == hosts_.end() ? std::nullopt : stored->accent, certificate);
}

void ViewerController::keep(const std::shared_ptr<LinkSession>& session, const std::string& certificate,
                            const std::string& host) {
    // Holds the session strongly, so its window outlives the link it came from; the certificate
    // tells later whose it is.
    detached_[session->id] = Detached{session, certificate, host};
    std::weak_ptr<ViewerController> weak = weak_from_this();
    // Captures the id and a weak controller, not the session, which would otherwise hold itself
    // alive through its own callback. Closing the window drops the entry.
    session->onWindowClosed = [weak, id = session->id] {
        if (auto self = weak.lock()) self->detached_.erase(id);
    };
}

}  // namespace duvo
