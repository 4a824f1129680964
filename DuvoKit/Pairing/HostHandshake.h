#pragma once

#include "DuvoKit/Core/JsonFields.h"
#include "DuvoKit/Core/OneOf.h"
#include "DuvoKit/Pairing/Permissions.h"
#include "DuvoKit/Protocol/Refusal.h"
#include "DuvoKit/Protocol/Signal.h"
#include "DuvoKit/Pairing/TrustedViewer.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace duvo {

// The host's half of the exchange that opens every signalling connection: a paired viewer
// proves itself with its token, or a new one is paired once the people at both Macs confirm
// the same six digits, or the viewer is refused. It does no input or output: its owner feeds
// it each arriving message and carries out the returned events in order.
class HostHandshake {
public:
    // Send this message to the viewer.
    struct Send {
        Signal signal;
        friend bool operator==(const Send&, const Send&) = default;
    };
    // Show this pairing request to the person at the host.
    struct ShowCode {
        std::string code;
        std::string viewer;
        friend bool operator==(const ShowCode&, const ShowCode&) = default;
    };
    // A known viewer proved itself; its stored record, unchanged.
    struct Authenticated {
        TrustedViewer viewer;
        friend bool operator==(const Authenticated&, const Authenticated&) = default;
    };
    // A new viewer was paired; its new record, to be stored.
    struct Paired {
        TrustedViewer viewer;
        friend bool operator==(const Paired&, const Paired&) = default;
    };
    // The handshake failed; always right after the `refused` message with the same reason.
    struct End {
        Refusal reason;
        friend bool operator==(const End&, const End&) = default;
    };

    struct Event : OneOf<Send, ShowCode, Authenticated, Paired, End> {
        using OneOf::OneOf;
    };
    using Events = std::vector<Event>;

    // Whether a pairing may start now: no refusal, or the one to answer with (busy,
    // tooManyAttempts). Must be callable; called at most once per `pair` message.
    using CanPair = std::function<std::optional<Refusal>()>;
    // The current date, for the records of new pairings; the system clock when not given.
    using Clock = std::function<Date()>;

    // Draws the host nonce and builds the challenge that commits to it.
    HostHandshake(std::string hostName, std::string certificate, Permissions permissions, Clock clock = {});

    Events receive(const Signal& signal, const std::vector<TrustedViewer>& trusted, const CanPair& canPair);

    // The person at the host accepts the shown code, with the permissions chosen on the request
    // (the ones from creation when none are given).
    Events hostConfirms(std::optional<Permissions> permissions = std::nullopt);
    // The person at the host declines the shown code, or the request timed out.
    Events hostDeclines();

    const Signal& challenge() const { return challenge_; }
    const std::string& hostName() const;
    // The viewer's model from its `pair` message, cut to 80 characters.
    const std::optional<std::string>& requestModel() const { return requestModel_; }
    bool isPairing() const { return std::holds_alternative<ShowingCode>(state_); }

private:
    struct ShowingCode {
        std::string code;
        std::string nonce;  // the viewer's
        std::string name;   // cut to 80 characters
        Uuid deviceID;
        bool hostConfirmed = false;
        bool viewerConfirmed = false;
        friend bool operator==(const ShowingCode&, const ShowingCode&) = default;
    };
    struct Challenged {
        friend bool operator==(const Challenged&, const Challenged&) = default;
    };
    struct Done {
        friend bool operator==(const Done&, const Done&) = default;
    };
    using State = std::variant<ShowingCode, Challenged, Done>;

    Events authenticate(const Signal::Authenticate& message, const std::vector<TrustedViewer>& trusted);
    Events pair(const Signal::Pair& message, const CanPair& canPair);
    Events complete();
    Events refuse(Refusal reason);

    Signal challenge_;
    std::string nonce_;
    std::string certificate_;
    Permissions permissions_;
    State state_ = Challenged{};
    std::optional<std::string> requestModel_;
    Clock clock_;
};

}  // namespace duvo
