/*
 * Runs a state machine that goes from Challenged, through ShowingCode when a new viewer pairs, to
 * Done. Messages from the viewer enter through receive(), the answers of the person at the host
 * through hostConfirms() and hostDeclines(). The nonce drawn at construction links the steps: the
 * challenge carries its digest, the code is computed from it, and Reveal then discloses it. A
 * message that does not fit the current state is answered with a refusal.
 */
#include "DuvoKit/Pairing/HostHandshake.h"

#include "DuvoKit/Core/Characters.h"
#include "DuvoKit/Pairing/PairingCode.h"

#include <chrono>

namespace duvo {
namespace {

// Tokens are 44 characters; anything this long is not one, and is refused unhashed.
constexpr std::size_t tokenLimit = 255;

Date systemDate() {
    const auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return Date::fromUnix(since1970.count());
}

}  // namespace

// An empty clock is replaced here, so complete() can call clock_ without a check.
HostHandshake::HostHandshake(std::string hostName, std::string certificate, Permissions permissions, Clock clock)
    : nonce_(PairingCode::nonce()), certificate_(std::move(certificate)), permissions_(permissions),
      clock_(clock ? std::move(clock) : Clock(systemDate)) {
    // Set in the body because challenge_ is declared before nonce_ and would be initialised ahead
    // of it.
    challenge_ = Signal::Challenge{std::move(hostName), PairingCode::digest(nonce_)};
}

const std::string& HostHandshake::hostName() const {
    return challenge_.as<Signal::Challenge>()->name;
}

HostHandshake::Events HostHandshake::receive(const Signal& signal, const std::vector<TrustedViewer>& trusted,
                                             const CanPair& canPair) {
    if (std::holds_alternative<Challenged>(state_)) {
        if (const auto* message = signal.as<Signal::Authenticate>()) return authenticate(*message, trusted);
        if (const auto* message = signal.as<Signal::Pair>()) return pair(*message, canPair);
    } else if (auto* showing = std::get_if<ShowingCode>(&state_)) {
        // A second Confirm fails this test and is refused like any other message that arrives
        // while the code is shown.
        if (signal.is<Signal::Confirm>() && !showing->viewerConfirmed) {
            showing->viewerConfirmed = true;
            return complete();
        }
    }
    return refuse(Refusal::unexpected);
}

HostHandshake::Events HostHandshake::authenticate(const Signal::Authenticate& message,
                                                  const std::vector<TrustedViewer>& trusted) {
    if (Characters::count(message.token) > tokenLimit) return refuse(Refusal::unknownToken);
    const std::string digest = PairingCode::digest(message.token);
    // Every entry is compared, in constant time each, so the answer's timing tells nothing
    // about which stored digest came close or where in the list it sits.
    const TrustedViewer* match = nullptr;
    for (const auto& entry : trusted) {
        // The comparison stands before the test of match, since && would otherwise skip it once a
        // match was found. With duplicates the first entry wins.
        if (PairingCode::sameSecret(entry.tokenDigest, digest) && !match) match = &entry;
    }
    if (!match) return refuse(Refusal::unknownToken);
    state_ = Done{};
    return {Send{Signal::Authorized{hostName(), std::nullopt, match->permissions}}, Authenticated{*match}};
}

HostHandshake::Events HostHandshake::pair(const Signal::Pair& message, const CanPair& canPair) {
    // Kept before the checks below, so requestModel() also has the model of a request that is then
    // refused.
    requestModel_ = message.model ? std::optional(Characters::name(*message.model, Characters::nameCharacters)) : std::nullopt;
    if (const auto refusal = canPair()) return refuse(*refusal);
    std::string code;
    try {
        // This throws when the viewer's nonce is not Base64 for 32 bytes; the catch turns that
        // into an ordinary refusal.
        code = PairingCode::code(certificate_, nonce_, message.nonce, PairingCode::digest(nonce_));
    } catch (const RefusalError& error) {
        return refuse(error.refusal());
    }
    std::string name = Characters::name(message.name, Characters::nameCharacters);
    state_ = ShowingCode{code, message.nonce, name, message.deviceID, false, false};
    // The host nonce is disclosed only now that the viewer's has arrived: until here the viewer
    // had just its digest, and could not choose its own nonce to steer the code.
    return {Send{Signal::Reveal{nonce_}}, ShowCode{std::move(code), std::move(name)}};
}

HostHandshake::Events HostHandshake::hostConfirms(std::optional<Permissions> permissions) {
    auto* showing = std::get_if<ShowingCode>(&state_);
    // A repeated confirmation does nothing, so it cannot replace the permissions given with the
    // first.
    if (!showing || showing->hostConfirmed) return {};
    if (permissions) permissions_ = *permissions;
    showing->hostConfirmed = true;
    return complete();
}

HostHandshake::Events HostHandshake::hostDeclines() {
    // A timeout that fires after the handshake has ended must not produce a second ending.
    if (!isPairing()) return {};
    return refuse(Refusal::declined);
}

// Pairing completes on whichever of the two confirmations comes second.
HostHandshake::Events HostHandshake::complete() {
    const auto* showing = std::get_if<ShowingCode>(&state_);
    if (!showing || !showing->hostConfirmed || !showing->viewerConfirmed) return {};
    const std::string token = PairingCode::nonce();
    const Date now = clock_();
    // The token leaves the host once, in `authorized`; the host keeps only its digest.
    TrustedViewer viewer(Uuid::random(), showing->deviceID, showing->name, PairingCode::digest(token), permissions_,
                         now);
    viewer.lastSeen = now;
    viewer.model = requestModel_;
    // This destroys the ShowingCode that `showing` points to, so everything needed from it is
    // copied into the record beforehand.
    state_ = Done{};
    return {Send{Signal::Authorized{hostName(), token, permissions_}}, Paired{std::move(viewer)}};
}

HostHandshake::Events HostHandshake::refuse(Refusal reason) {
    state_ = Done{};
    return {Send{Signal::Refused{reason}}, End{reason}};
}

}  // namespace duvo
