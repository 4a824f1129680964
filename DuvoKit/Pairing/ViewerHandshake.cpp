/*
 * Runs the viewer's side of the exchange as a state machine that does no sending or storing
 * itself: each call returns events for the owner to carry out. A challenge leads from Waiting to
 * Authenticating for a stored host, or to Pairing for a new one. Pairing goes on to ShowingCode
 * once the revealed nonce checks out, and confirm must be called there before the host's
 * authorization is accepted. Every ending goes through finish, which leaves the state at Done.
 */
#include "DuvoKit/Pairing/ViewerHandshake.h"

#include "DuvoKit/Core/Characters.h"
#include "DuvoKit/Pairing/PairingCode.h"

#include <algorithm>
#include <chrono>

namespace duvo {
namespace {

// The host refuses longer tokens, so one of these could never be used again.
constexpr std::size_t tokenLimit = 255;
// A commitment is a SHA-256 digest in hexadecimal.
constexpr std::size_t commitmentLength = 64;

Date systemDate() {
    const auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return Date::fromUnix(since1970.count());
}

}  // namespace

// An empty std::function throws when called, so a missing clock is replaced by systemDate here.
ViewerHandshake::ViewerHandshake(Mode mode, std::string certificate, std::string viewerName, Uuid deviceID,
                                 std::optional<std::string> model, Clock clock)
    : mode_(mode), certificate_(std::move(certificate)), name_(std::move(viewerName)), deviceID_(deviceID),
      model_(std::move(model)), clock_(clock ? std::move(clock) : Clock(systemDate)) {}

ViewerHandshake::Events ViewerHandshake::receive(const Signal& signal, const std::vector<TrustedHost>& trusted) {
    // Without the host's fingerprint a stored token could go to any Mac, and a code would not
    // tell two Macs apart from one in the middle: take no step at all.
    if (certificate_.empty()) return finish(Refused{Refusal::unexpected});

    // A refusal from the host is accepted in every state, so it is handled before the state is
    // looked at.
    if (const auto* refused = signal.as<Signal::Refused>()) return finish(Refused{refused->value});

    if (std::holds_alternative<Waiting>(state_)) {
        if (const auto* message = signal.as<Signal::Challenge>()) return challenged(*message, trusted);
    } else if (const auto* pairing = std::get_if<Pairing>(&state_)) {
        if (const auto* message = signal.as<Signal::Reveal>()) {
            try {
                std::string code = PairingCode::code(certificate_, message->nonce, pairing->nonce, pairing->commitment);
                // Copied before state_ is assigned: `pairing` points into state_, and the
                // assignment destroys what it points to.
                std::string host = pairing->host;
                state_ = ShowingCode{host, false};
                return {ShowCode{std::move(code), std::move(host)}};
            } catch (const RefusalError&) {
                return finish(Refused{Refusal::unexpected});
            }
        }
    } else if (const auto* showing = std::get_if<ShowingCode>(&state_)) {
        const auto* message = signal.as<Signal::Authorized>();
        // The person here must have confirmed first; an authorization that comes earlier ends the
        // handshake. A token of 255 characters still passes, one of 256 does not.
        if (message && showing->confirmed && message->token &&
            Characters::count(*message->token) <= tokenLimit) {
            // The accent stays empty here; TrustedHost::adding chooses it when the record joins
            // the list.
            TrustedHost host{certificate_, *message->token, Characters::name(message->name, Characters::nameCharacters), clock_(),
                             std::nullopt};
            return finish(Paired{std::move(host), message->permissions});
        }
    } else if (const auto* authenticating = std::get_if<Authenticating>(&state_)) {
        const auto* message = signal.as<Signal::Authorized>();
        // A stored host must answer without a token, as the viewer keeps the one it has.
        if (message && !message->token) {
            TrustedHost host = authenticating->host;
            host.name = Characters::name(message->name, Characters::nameCharacters);
            return finish(Authenticated{std::move(host), message->permissions});
        }
    }
    // Reached by a message that does not fit the state or fails its conditions, and by any message
    // other than a refusal after Done.
    return finish(Refused{Refusal::unexpected});
}

ViewerHandshake::Events ViewerHandshake::challenged(const Signal::Challenge& message,
                                                    const std::vector<TrustedHost>& trusted) {
    // A stored host is always authenticated with its token, whatever the mode.
    const auto stored = std::find_if(trusted.begin(), trusted.end(),
                                     [&](const TrustedHost& host) { return host.certificate == certificate_; });
    if (stored != trusted.end()) {
        state_ = Authenticating{*stored};
        return {Send{Signal::Authenticate{stored->token}}};
    }
    std::string host = Characters::name(message.name, Characters::nameCharacters);
    // Only the commitment's length is checked here; its content is compared in PairingCode::code
    // once the host reveals its nonce.
    if (mode_ == Mode::pair && Characters::count(message.commitment) == commitmentLength) {
        std::string nonce = PairingCode::nonce();
        // The state keeps its own copy of the nonce, since the code is computed from it when the
        // reveal arrives.
        state_ = Pairing{nonce, message.commitment, std::move(host)};
        return {Send{Signal::Pair{std::move(nonce), name_, deviceID_, model_}}};
    }
    return finish(UnknownHost{std::move(host)});
}

ViewerHandshake::Events ViewerHandshake::confirm() {
    auto* showing = std::get_if<ShowingCode>(&state_);
    if (!showing || showing->confirmed) return {};
    showing->confirmed = true;
    return {Send{Signal::Confirm{}}};
}

// Takes the event by value, so it outlives the state that is replaced here.
ViewerHandshake::Events ViewerHandshake::finish(Event event) {
    state_ = Done{};
    return {std::move(event)};
}

}  // namespace duvo
