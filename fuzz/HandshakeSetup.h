#pragma once

// The two sides of the opening exchange as the handshake target builds them, shared with the
// seed writer so that recorded exchanges replay against the same records.

#include "DuvoKit/Pairing/HostHandshake.h"
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"

#include <string>
#include <vector>

namespace duvo::fuzz {

// The first input byte: which side reads the messages, in which mode, what the host's pairing
// gate answers, and whether that side has never met the other (no stored record: the viewer
// must pair, the host must take a pairing).
enum HandshakeFlags : std::uint8_t { viewerSide = 1, reconnectMode = 2, pairingBusy = 4, strangers = 8 };
// Record tags: a message from the peer (its frame's JSON text), or the local person's answer.
enum HandshakeStep : std::uint8_t { message = 0, personConfirms = 1, personDeclines = 2 };

inline const Date handshakeDate{700'000'000.5};
inline const std::string handshakeToken = "c3RvcmVkIHRva2VuIG9mIHRoZSBmdXp6IHZpZXdlcg==";

inline std::string hostCertificate() { return PairingCode::digest("fuzz host certificate"); }

inline HostHandshake makeHost() {
    return HostHandshake("Studio", hostCertificate(), Permissions{true, false, false, false}, [] { return handshakeDate; });
}

inline ViewerHandshake makeViewer(bool reconnect) {
    return ViewerHandshake(reconnect ? ViewerHandshake::Mode::reconnect : ViewerHandshake::Mode::pair,
                           hostCertificate(), "Laptop", *Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"),
                           "MacBookPro18,1", [] { return handshakeDate; });
}

inline std::vector<TrustedViewer> trustedViewers(bool stranger = false) {
    if (stranger) return {};
    return {TrustedViewer(*Uuid::parse("11111111-2222-4333-8444-555555555555"),
                          *Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"), "Laptop",
                          PairingCode::digest(handshakeToken), Permissions{true, true, false, true}, handshakeDate)};
}

inline std::vector<TrustedHost> trustedHosts(bool stranger = false) {
    if (stranger) return {};
    TrustedHost host;
    host.certificate = hostCertificate();
    host.token = handshakeToken;
    host.name = "Studio";
    host.paired = handshakeDate;
    return {host};
}

}  // namespace duvo::fuzz
