#pragma once

#include "App/Session/HostSession.h"
#include "DuvoKit/Clipboard/ClipboardAssembler.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Pairing/HostHandshake.h"
#include "DuvoKit/Pairing/TrustedViewer.h"
#include "DuvoPlatform/Link/SignalConnection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace duvo {

class HostAudioLink;

// Names one accepted connection for as long as the controller runs; never reused, so a late
// timer or a stale pairing request cannot reach a newer peer. 0 is the controller itself.
using PeerID = std::uint64_t;

// One accepted viewer connection, private to the host controller, which holds it by
// std::shared_ptr; the connection's callbacks and the peer's timers hold it weakly.
struct Peer {
    PeerID id = 0;
    std::shared_ptr<SignalConnection> connection;
    HostHandshake handshake;
    // The other end has sent a message.
    bool heard = false;
    // Set once the viewer proved itself or was paired; only then is the peer served.
    std::optional<TrustedViewer> viewer;
    // Its pairing was taken away: nothing it sends is served in the moment before it closes.
    bool revoked = false;
    // The windows this viewer has open, by session id.
    std::map<Uuid, std::shared_ptr<HostSession>> sessions;
    // Windows admitted and still being opened: they count against the limit of open windows,
    // so a burst of requests cannot pass it while earlier ones wait on the window manager.
    std::set<Uuid> opening;
    // Reassembles the clipboard transfers this viewer sends.
    ClipboardAssembler clipboardIn;
    // The model the viewer last reported, until it is stored.
    std::optional<std::string> modelWaiting;
    // The viewer's measured link rate in Mbit/s.
    std::optional<double> link;
    // Host media-clock seconds of the viewer's latest input or menu choice.
    double lastAction = 0;
    // Host media-clock seconds of the latest message of any kind from the viewer.
    double lastHeard = 0;
    // The other end without its port: pairing attempts are limited per address.
    std::string address;
    // The other end as the log shows it.
    std::string remote;
    // The viewer's audio link, when it opened one.
    std::shared_ptr<HostAudioLink> audio;
    // When that link was asked for, until the viewer answered its offer.
    std::optional<double> audioUnanswered;
    // Host-clock times of the audio links this viewer opened lately.
    std::vector<double> audioOpens;
    // Host-clock seconds by which it must have finished its handshake (unless it is pairing
    // then), and by which, once its TLS is ready, it must have said something. One timer of the
    // controller watches them all: a timer each would pile up under strangers connecting fast.
    std::optional<double> handshakeDue;
    std::optional<double> firstMessageDue;

    Peer(PeerID id, std::shared_ptr<SignalConnection> connection, HostHandshake handshake)
        : id(id), connection(std::move(connection)), handshake(std::move(handshake)) {}
};

}  // namespace duvo
