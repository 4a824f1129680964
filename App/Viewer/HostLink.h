#pragma once

#include "App/Viewer/ClockBox.h"
#include "App/Viewer/LinkSession.h"
#include "App/Viewer/ViewerAudioLink.h"
#include "DuvoKit/Clipboard/ClipboardAssembler.h"
#include "DuvoKit/Link/LinkMeter.h"
#include "DuvoKit/Pairing/MacAccent.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"
#include "DuvoPlatform/Link/SignalConnection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace duvo {

// The viewer's record of one signalling connection to a host. Owned by the viewer controller
// through std::shared_ptr; the connection's callbacks hold it weakly.
struct HostLink {
    HostLink(std::string id, std::shared_ptr<SignalConnection> connection, ViewerHandshake::Mode mode, double now)
        : id(id), connection(std::move(connection)), mode(mode), lastHeard(now), hostName(std::move(id)) {}

    std::string id;
    std::shared_ptr<SignalConnection> connection;
    // Where the connection was made to.
    SignalConnection::Endpoint address;
    ViewerHandshake::Mode mode;
    // Made on the host's first message, consulted until the link is authenticated.
    std::optional<ViewerHandshake> handshake;
    bool authenticated = false;
    // Forget was pressed before the link was authenticated: the host hears it once it is.
    bool forgetOnceAuthenticated = false;
    // The host certificate's fingerprint as this connection saw it, once the host spoke.
    std::string certificate;
    std::map<Uuid, std::shared_ptr<LinkSession>> sessions;
    std::shared_ptr<ClockBox> clock = std::make_shared<ClockBox>();
    // The run number of the ping task going on; none when no task runs.
    std::optional<std::uint64_t> pings;
    LinkMeter linkMeter;
    ClipboardAssembler clipboardIn;
    // Monotonic seconds of the last message received.
    double lastHeard;
    bool responding = true;
    // Kept windows of this link whose media ended while the host was silent, or which wait out
    // a back-off before asking for their media again: each asks at once when the host is heard
    // after a silence.
    std::vector<std::weak_ptr<LinkSession>> askingAgain;
    std::string hostName;
    MacAccent::Colour accent = MacAccent::palette[0];
    // The open audio link; none while closed.
    std::shared_ptr<ViewerAudioLink> audio;
    // `macSound(on: true)` went out on this connection and was neither withdrawn nor refused.
    bool soundAsked = false;
    // `speakerWanted` went out and its answer has not come.
    bool speakerAsked = false;
};

}  // namespace duvo
