#pragma once

#include "DuvoKit/Core/JsonFields.h"
#include "DuvoKit/Core/OneOf.h"
#include "DuvoKit/Pairing/Permissions.h"
#include "DuvoKit/Protocol/Refusal.h"
#include "DuvoKit/Protocol/Signal.h"
#include "DuvoKit/Pairing/TrustedHost.h"
#include "DuvoKit/Core/Uuid.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace duvo {

// The viewer's half of the opening exchange: it answers the host's challenge with the token
// stored for that host, or (in pair mode, for a host not stored) with a pairing request, checks
// the revealed nonce against the commitment, reports the code to show and ends with the host's
// record or a refusal. It never sends a refusal; failures go to its owner, which closes the link.
class ViewerHandshake {
public:
    enum class Mode { reconnect, pair };

    // Send this message to the host.
    struct Send {
        Signal signal;
        friend bool operator==(const Send&, const Send&) = default;
    };
    // Show this code for that host.
    struct ShowCode {
        std::string code;
        std::string host;
        friend bool operator==(const ShowCode&, const ShowCode&) = default;
    };
    // Pairing finished: the new record to store, and what the host granted.
    struct Paired {
        TrustedHost host;
        Permissions permissions;
        friend bool operator==(const Paired&, const Paired&) = default;
    };
    // Reconnect finished: the stored record with the host's current name, and what it grants.
    struct Authenticated {
        TrustedHost host;
        Permissions permissions;
        friend bool operator==(const Authenticated&, const Authenticated&) = default;
    };
    // The host is not stored and no pairing request was made; nothing was sent.
    struct UnknownHost {
        std::string name;
        friend bool operator==(const UnknownHost&, const UnknownHost&) = default;
    };
    // The host refused, or the exchange broke (unexpected); nothing was sent.
    struct Refused {
        Refusal reason;
        friend bool operator==(const Refused&, const Refused&) = default;
    };

    struct Event : OneOf<Send, ShowCode, Paired, Authenticated, UnknownHost, Refused> {
        using OneOf::OneOf;
    };
    using Events = std::vector<Event>;

    // The current date, for the records of new pairings; the system clock when not given.
    using Clock = std::function<Date()>;

    // `certificate` is the host certificate's fingerprint as this connection observed it; a
    // handshake without one refuses every message, since neither the stored token nor the code
    // would then be bound to the Mac at the other end.
    ViewerHandshake(Mode mode, std::string certificate, std::string viewerName, Uuid deviceID,
                    std::optional<std::string> model, Clock clock = {});

    Events receive(const Signal& signal, const std::vector<TrustedHost>& trusted);

    // The person at the viewer confirms the shown code; sends `confirm` at most once.
    Events confirm();

    Mode mode() const { return mode_; }
    const std::string& certificate() const { return certificate_; }

private:
    struct Authenticating {
        TrustedHost host;
        friend bool operator==(const Authenticating&, const Authenticating&) = default;
    };
    struct Pairing {
        std::string nonce;  // the viewer's
        std::string commitment;
        std::string host;
        friend bool operator==(const Pairing&, const Pairing&) = default;
    };
    struct ShowingCode {
        std::string host;
        bool confirmed = false;
        friend bool operator==(const ShowingCode&, const ShowingCode&) = default;
    };
    struct Waiting {
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    struct Done {
        friend bool operator==(const Done&, const Done&) = default;
    };
    using State = std::variant<Authenticating, Pairing, ShowingCode, Waiting, Done>;

    Events challenged(const Signal::Challenge& message, const std::vector<TrustedHost>& trusted);
    Events finish(Event event);

    Mode mode_;
    std::string certificate_;
    std::string name_;
    Uuid deviceID_;
    std::optional<std::string> model_;
    State state_ = Waiting{};
    Clock clock_;
};

}  // namespace duvo
