/*
 * Exercises pairing and reconnecting between a host and a viewer, two state machines that take a
 * message and return a list of events. A new pairing runs challenge, pair, reveal, a code on both
 * sides, confirm and authorized; stored records shorten this to challenge, authenticate and
 * authorized. The first test joins both machines through an in-memory wire, and later ones drive
 * one side alone with hand-made messages. Two tables bring a fresh machine into a state, give it
 * one input that must end it, and check that the end is final.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Pairing/HostHandshake.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Core/Characters.h"
#include "DuvoKit/Pairing/PairingCode.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

// The clock stands still so that the dates in the stored records can be compared for equality.
const Date now{700'000'000.5};
Date fixedClock() { return now; }

const std::string hostCertificate = PairingCode::digest("host certificate");
const Uuid viewerDevice = *Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
// Given to the host when it is built, and used when hostConfirms gets no argument. Tests that
// expect another source use a different set.
const Permissions atCreation{true, false, false, false};

std::optional<Refusal> allow() { return std::nullopt; }

HostHandshake makeHost() {
    return HostHandshake("Studio", hostCertificate, atCreation, fixedClock);
}

ViewerHandshake makeViewer(ViewerHandshake::Mode mode = ViewerHandshake::Mode::pair,
                           std::string certificate = hostCertificate) {
    return ViewerHandshake(mode, std::move(certificate), "Laptop", viewerDevice, "MacBookPro18,1", fixedClock);
}

// Gives a repeatable nonce: byte i is seed * 7 + i cut to eight bits, so seed 42 starts at 294 -
// 256 = 38 and seed 43 at 45. The size counts bytes before encoding. Both 32 and 31 bytes become
// 44 Base64 characters, so the length of the text does not give away the short nonce in the
// refusal table.
std::string fixedNonce(std::uint8_t seed, std::size_t size = 32) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 7 + i);
    return Base64::encode(bytes);
}

// Runs two handshakes against each other in memory: each side's `send` goes to the other at
// once, every other event is kept for the test to read.
struct Wire {
    // The handshakes are held by reference and must outlive the wire. A Paired event is not added
    // to the trusted lists, so a reconnect needs a new wire built with the stored records.
    Wire(HostHandshake& host, ViewerHandshake& viewer, std::vector<TrustedViewer> hostTrusted = {},
         std::vector<TrustedHost> viewerTrusted = {})
        : host(host), viewer(viewer), hostTrusted(std::move(hostTrusted)), viewerTrusted(std::move(viewerTrusted)) {}

    HostHandshake& host;
    ViewerHandshake& viewer;
    std::vector<TrustedViewer> hostTrusted;
    std::vector<TrustedHost> viewerTrusted;
    std::vector<Signal> messages;
    std::vector<HostHandshake::Event> hostEvents;
    std::vector<ViewerHandshake::Event> viewerEvents;

    // Before this returns, the nested calls have carried the exchange to a code on both sides, or
    // to authorized when the records match. challenge() is asked twice and must answer the same
    // both times, or the recorded message would not be the one delivered.
    void open() {
        messages.push_back(host.challenge());
        fromViewer(viewer.receive(host.challenge(), viewerTrusted));
    }
    // Recurses through fromViewer: a Send is delivered and answered in full before the next event
    // of the same list is looked at. When the host returns a reveal and a ShowCode, the viewer's
    // code is therefore kept before the host's. Messages still stand in sending order, since each
    // is recorded before it is delivered.
    void fromHost(const HostHandshake::Events& events) {
        for (const auto& event : events) {
            if (const auto* send = event.as<HostHandshake::Send>()) {
                messages.push_back(send->signal);
                fromViewer(viewer.receive(send->signal, viewerTrusted));
            } else {
                hostEvents.push_back(event);
            }
        }
    }
    void fromViewer(const ViewerHandshake::Events& events) {
        for (const auto& event : events) {
            if (const auto* send = event.as<ViewerHandshake::Send>()) {
                messages.push_back(send->signal);
                fromHost(host.receive(send->signal, hostTrusted, allow));
            } else {
                viewerEvents.push_back(event);
            }
        }
    }
    std::vector<std::string_view> keys() const {
        std::vector<std::string_view> out;
        for (const auto& message : messages) out.push_back(message.key());
        return out;
    }
};

using Keys = std::vector<std::string_view>;

class HandshakePairing : public testing::TestWithParam<bool> {};

TEST_P(HandshakePairing, BothSidesPairThenReconnectWithTheStoredRecords) {
    const bool hostConfirmsFirst = GetParam();
    auto host = makeHost();
    auto viewer = makeViewer();
    Wire wire{host, viewer};
    wire.open();
    // The exchange stops here by itself, waiting for both people. The code crosses in no message;
    // each side works it out, so equal codes mean both used the same certificate, nonces and
    // commitment.
    EXPECT_EQ(wire.keys(), (Keys{"challenge", "pair", "reveal"}));
    ASSERT_EQ(wire.hostEvents.size(), 1u);
    ASSERT_EQ(wire.viewerEvents.size(), 1u);
    const auto* hostCode = wire.hostEvents[0].as<HostHandshake::ShowCode>();
    const auto* viewerCode = wire.viewerEvents[0].as<ViewerHandshake::ShowCode>();
    ASSERT_TRUE(hostCode && viewerCode);
    EXPECT_EQ(hostCode->code, viewerCode->code);
    EXPECT_EQ(hostCode->code.size(), 6u);
    EXPECT_EQ(hostCode->viewer, "Laptop");
    EXPECT_EQ(viewerCode->host, "Studio");
    EXPECT_TRUE(host.isPairing());
    EXPECT_EQ(host.requestModel(), "MacBookPro18,1");

    const Permissions chosen{true, true, false, true};
    // The first confirmation must not pair, whichever side it comes from. A host that goes first
    // sends nothing and waits for the viewer's confirm message; a viewer that goes first has its
    // confirm delivered, and the host waits for its own person. The second confirmation makes the
    // host send authorized, which makes the viewer report Paired.
    if (hostConfirmsFirst) {
        wire.fromHost(host.hostConfirms(chosen));
        EXPECT_EQ(wire.hostEvents.size(), 1u) << "paired before the viewer confirmed";
        wire.fromViewer(viewer.confirm());
    } else {
        wire.fromViewer(viewer.confirm());
        EXPECT_EQ(wire.hostEvents.size(), 1u) << "paired before the host confirmed";
        wire.fromHost(host.hostConfirms(chosen));
    }
    EXPECT_EQ(wire.keys(), (Keys{"challenge", "pair", "reveal", "confirm", "authorized"}));
    EXPECT_FALSE(host.isPairing());

    ASSERT_EQ(wire.hostEvents.size(), 2u);
    ASSERT_EQ(wire.viewerEvents.size(), 2u);
    const auto* hostPaired = wire.hostEvents[1].as<HostHandshake::Paired>();
    const auto* viewerPaired = wire.viewerEvents[1].as<ViewerHandshake::Paired>();
    ASSERT_TRUE(hostPaired && viewerPaired);

    const TrustedViewer& storedViewer = hostPaired->viewer;
    const TrustedHost& storedHost = viewerPaired->host;
    // The host can recognise a returning viewer only if its digest stems from the very token the
    // viewer stored. The 44 characters checked next are the Base64 length of 32 bytes.
    EXPECT_EQ(PairingCode::digest(storedHost.token), storedViewer.tokenDigest);
    EXPECT_EQ(storedHost.token.size(), 44u);
    EXPECT_EQ(storedHost.certificate, hostCertificate);
    EXPECT_EQ(storedHost.name, "Studio");
    EXPECT_EQ(storedHost.paired, now);
    EXPECT_EQ(storedHost.accent, std::nullopt);
    EXPECT_EQ(viewerPaired->permissions, chosen);

    EXPECT_EQ(storedViewer.deviceID, viewerDevice);
    EXPECT_EQ(storedViewer.name, "Laptop");
    EXPECT_EQ(storedViewer.permissions, chosen);
    EXPECT_EQ(storedViewer.paired, now);
    EXPECT_EQ(storedViewer.lastSeen, now);
    EXPECT_EQ(storedViewer.model, "MacBookPro18,1");
    // The token crossed once, in `authorized`; the host's record holds only its digest.
    EXPECT_EQ(wire.messages.back(), Signal(Signal::Authorized{"Studio", storedHost.token, chosen}));
    EXPECT_EQ(toJson(storedViewer).dump().find(storedHost.token), std::string::npos);

    // A second connection with the stored records: no code, both sides authenticated.
    auto host2 = makeHost();
    auto viewer2 = makeViewer(ViewerHandshake::Mode::reconnect);
    // Each list holds just the record from the pairing above, so this connection rests on what the
    // two sides would have stored. In reconnect mode an unknown host would end with UnknownHost
    // instead of a new pairing.
    Wire again{host2, viewer2, TrustedViewer::adding(storedViewer, {}), TrustedHost::adding(storedHost, {})};
    again.open();
    EXPECT_EQ(again.keys(), (Keys{"challenge", "authenticate", "authorized"}));
    EXPECT_EQ(again.messages[1], Signal(Signal::Authenticate{storedHost.token}));
    // The viewer already holds the token, so authorized comes without one. A token here would make
    // the viewer refuse, as its refusal table shows.
    EXPECT_EQ(again.messages[2], Signal(Signal::Authorized{"Studio", std::nullopt, chosen}));
    ASSERT_EQ(again.hostEvents.size(), 1u);
    ASSERT_EQ(again.viewerEvents.size(), 1u);
    EXPECT_EQ(again.hostEvents[0], HostHandshake::Event(HostHandshake::Authenticated{storedViewer}));
    auto renamed = again.viewerTrusted[0];
    EXPECT_EQ(again.viewerEvents[0], ViewerHandshake::Event(ViewerHandshake::Authenticated{renamed, chosen}));
}

INSTANTIATE_TEST_SUITE_P(EitherConfirmationFirst, HandshakePairing, testing::Bool());

// The commitment fixes the host's nonce before the host has seen the viewer's, and the viewer
// sends its own before the reveal. Neither side can pick its nonce to reach a wanted code after
// learning the other's.
TEST(HostHandshake, ChallengeCommitsToTheRevealedNonce) {
    auto host = makeHost();
    const auto* challenge = host.challenge().as<Signal::Challenge>();
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->name, "Studio");
    EXPECT_EQ(host.hostName(), "Studio");
    EXPECT_FALSE(host.isPairing());
    EXPECT_EQ(host.requestModel(), std::nullopt);

    const std::string viewerNonce = fixedNonce(9);
    const auto events = host.receive(Signal::Pair{viewerNonce, "Laptop", viewerDevice, std::nullopt}, {}, allow);
    ASSERT_EQ(events.size(), 2u);
    const auto* reveal = events[0].as<HostHandshake::Send>()->signal.as<Signal::Reveal>();
    ASSERT_TRUE(reveal);
    // The digest is taken of the nonce as it is sent, the Base64 text and not the decoded bytes.
    // The viewer has to check it the same way.
    EXPECT_EQ(PairingCode::digest(reveal->nonce), challenge->commitment);
    EXPECT_EQ(events[1], HostHandshake::Event(HostHandshake::ShowCode{
                             PairingCode::code(hostCertificate, reveal->nonce, viewerNonce, challenge->commitment),
                             "Laptop"}));
}

// Only the second record holds the digest of the presented token. Its permissions differ from
// those of the first record and of the host itself, so the result shows which record they came
// from.
TEST(HostHandshake, AuthenticateTakesTheMatchingViewerAndItsOwnPermissions) {
    const std::string token = PairingCode::nonce();
    TrustedViewer first(Uuid::random(), Uuid::random(), "First", PairingCode::digest("other"), atCreation, now);
    TrustedViewer second(Uuid::random(), Uuid::random(), "Second", PairingCode::digest(token),
                         Permissions{false, true, false, true}, now);
    auto host = makeHost();
    const auto events = host.receive(Signal::Authenticate{token}, {first, second}, allow);
    EXPECT_EQ(events, (HostHandshake::Events{
                          HostHandshake::Send{Signal::Authorized{"Studio", std::nullopt, second.permissions}},
                          HostHandshake::Authenticated{second}}));
}

// The accepted token has 255 characters but 256 code points and 254 + 3 = 257 bytes, so a limit
// counted in either of those units would refuse it.
TEST(HostHandshake, TokenLengthIsCountedInCharacters) {
    // 255 characters of which one is a combining sequence of two code points: accepted.
    const std::string accepted = std::string(254, 't') + "e\u0301";
    ASSERT_EQ(Characters::count(accepted), 255u);
    const std::string refused = accepted + "t";
    for (const auto& [token, ok] : {std::pair{accepted, true}, std::pair{refused, false}}) {
        auto host = makeHost();
        // The record is made from the token under test, so the longer one is known too and is
        // refused for its length alone. Both outcomes have two events, which is why the kind of
        // the second is checked.
        TrustedViewer known(Uuid::random(), Uuid::random(), "Known", PairingCode::digest(token), atCreation, now);
        const auto events = host.receive(Signal::Authenticate{token}, {known}, allow);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].is<HostHandshake::Authenticated>(), ok) << Characters::count(token);
    }
}

// The 81st character follows a letter with a combining accent in 80th place: a cut by code
// points or bytes would keep the letter and drop its accent.
const std::string longName = std::string(79, 'x') + "e\u0301" + "z";
const std::string cutName = std::string(79, 'x') + "e\u0301";

// Follows a long name from the pair message to the code display and into the stored record; the
// model gets the same cut. The viewer's Confirm comes first, so hostConfirms is the call that
// returns Authorized and Paired.
TEST(HostHandshake, ViewerNameAndModelAreCutToEightyCharacters) {
    ASSERT_EQ(Characters::count(longName), 81u);
    auto host = makeHost();
    const std::string viewerNonce = fixedNonce(1);
    const auto events = host.receive(Signal::Pair{viewerNonce, longName, viewerDevice, longName}, {}, allow);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].as<HostHandshake::ShowCode>()->viewer, cutName);
    EXPECT_EQ(host.requestModel(), cutName);
    host.receive(Signal::Confirm{}, {}, allow);
    const auto done = host.hostConfirms();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].as<HostHandshake::Paired>()->viewer.name, cutName);
    EXPECT_EQ(done[1].as<HostHandshake::Paired>()->viewer.model, cutName);
    // No permissions given: the ones from creation.
    EXPECT_EQ(done[1].as<HostHandshake::Paired>()->viewer.permissions, atCreation);
}

// The name and model a pairing request shows and the record keeps are what a person can see:
// nothing invisible, no character of thousands of code points.
TEST(HostHandshake, ViewerNameAndModelKeepOnlyWhatIsSeen) {
    // This is one character of 100,001 code points, 200,001 bytes in UTF-8, so a limit of eighty
    // characters alone would let it through whole. Three of its accents are kept. The other case
    // loses a zero-width space.
    std::string swollen = "e";
    for (int i = 0; i < 100'000; ++i) swollen += "\u0301";
    const std::pair<std::string, std::string> cases[] = {
        {"Legit\u200B Viewer", "Legit Viewer"},
        {swollen, "e\u0301\u0301\u0301"},
    };
    for (const auto& [sent, kept] : cases) {
        auto host = makeHost();
        const auto events = host.receive(Signal::Pair{fixedNonce(1), sent, viewerDevice, sent}, {}, allow);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].as<HostHandshake::ShowCode>()->viewer, kept);
        EXPECT_EQ(host.requestModel(), kept);
    }
}

// The model can still be read after the gate has turned the request away, cut to eighty characters
// as usual. The gate's reason appears twice, in the message for the viewer and in the End for the
// caller.
TEST(HostHandshake, ModelIsKeptEvenWhenThePairingIsRefused) {
    auto host = makeHost();
    const std::string model(100, 'm');
    const auto events = host.receive(Signal::Pair{fixedNonce(1), "Laptop", viewerDevice, model}, {},
                                     [] { return std::optional(Refusal::busy); });
    EXPECT_EQ(host.requestModel(), std::string(80, 'm'));
    EXPECT_EQ(events, (HostHandshake::Events{HostHandshake::Send{Signal::Refused{Refusal::busy}},
                                             HostHandshake::End{Refusal::busy}}));
}

// The permissions of the first confirmation are kept while the host waits for the viewer. A second
// call with other permissions neither pairs nor replaces them.
TEST(HostHandshake, SecondConfirmationChangesNothing) {
    auto host = makeHost();
    host.receive(Signal::Pair{fixedNonce(1), "Laptop", viewerDevice, std::nullopt}, {}, allow);
    EXPECT_TRUE(host.hostConfirms(Permissions{true, true, false, true}).empty());
    EXPECT_TRUE(host.hostConfirms(Permissions{false, false, false, false}).empty());
    const auto events = host.receive(Signal::Confirm{}, {}, allow);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].as<HostHandshake::Paired>()->viewer.permissions, (Permissions{true, true, false, true}));
    // Done: people's answers do nothing, messages are unexpected.
    EXPECT_TRUE(host.hostConfirms().empty());
    EXPECT_TRUE(host.hostDeclines().empty());
}

// How a host handshake is brought into a state before the row's input.
using HostSetup = std::function<void(HostHandshake&)>;
using HostInput = std::function<HostHandshake::Events(HostHandshake&, const HostHandshake::CanPair&)>;

// The records below and storedHost further down are built from this token. Constants in one file
// are initialised in the order they stand, so it must stay above them.
const std::string knownToken = PairingCode::nonce();
const std::vector<TrustedViewer> knownViewers = {
    TrustedViewer(Uuid::random(), Uuid::random(), "Known", PairingCode::digest(knownToken), atCreation, now)};

// Turns a message into a table input, with the signal copied in because the row outlives the
// expression that made it. knownViewers goes along, so a row that sends knownToken is refused for
// the state it arrives in, not for an unknown token.
HostInput message(Signal signal) {
    return [signal](HostHandshake& host, const HostHandshake::CanPair& canPair) {
        return host.receive(signal, knownViewers, canPair);
    };
}

// Each row expects the same two events, a Refused message and an End with the row's reason. The
// state matters as much as the input: confirm is refused before a pair request and after a first
// confirm, though it is right while a code is shown.
TEST(HostHandshake, RefusalTable) {
    const HostSetup challenged = [](HostHandshake&) {};
    const HostSetup showingCode = [](HostHandshake& host) {
        host.receive(Signal::Pair{fixedNonce(1), "Laptop", viewerDevice, std::nullopt}, {}, allow);
    };
    const HostSetup viewerConfirmed = [&](HostHandshake& host) {
        showingCode(host);
        host.receive(Signal::Confirm{}, {}, allow);
    };
    const HostSetup hostConfirmed = [&](HostHandshake& host) {
        showingCode(host);
        host.hostConfirms();
    };
    const HostSetup done = [](HostHandshake& host) { host.receive(Signal::ListWindows{}, {}, allow); };
    const HostSetup paired = [&](HostHandshake& host) {
        viewerConfirmed(host);
        host.hostConfirms();
    };

    // This token is in the list it is checked against, so only its length can be the cause. At 256
    // characters it is one past the limit and is reported as unknownToken.
    const std::string longToken(256, 'k');
    const std::vector<TrustedViewer> longTokenKnown = {
        TrustedViewer(Uuid::random(), Uuid::random(), "Long", PairingCode::digest(longToken), atCreation, now)};
    const HostInput declines = [](HostHandshake& host, const HostHandshake::CanPair&) { return host.hostDeclines(); };
    const Signal pair = Signal::Pair{fixedNonce(2), "Laptop", viewerDevice, std::nullopt};

    struct Row {
        const char* what;
        HostSetup state;
        HostInput input;
        std::optional<Refusal> canPairAnswer;
        Refusal expected;
        // How often the gate must be asked. In these rows only a pair message in the first state
        // reaches it; authenticate, stray messages and a second pair leave the count at 0. A pair
        // with a bad nonce still counts 1, so the gate is asked before the nonce is checked.
        int canPairCalls;
    };
    const Row rows[] = {
        {"unknown token", challenged, message(Signal::Authenticate{"nope"}), {}, Refusal::unknownToken, 0},
        {"token of 256 characters",
         challenged,
         [&](HostHandshake& host, const HostHandshake::CanPair& canPair) {
             return host.receive(Signal::Authenticate{longToken}, longTokenKnown, canPair);
         },
         {}, Refusal::unknownToken, 0},
        {"no paired viewers",
         challenged,
         [](HostHandshake& host, const HostHandshake::CanPair& canPair) {
             return host.receive(Signal::Authenticate{knownToken}, {}, canPair);
         },
         {}, Refusal::unknownToken, 0},
        {"pair while busy", challenged, message(pair), Refusal::busy, Refusal::busy, 1},
        {"pair past the gate", challenged, message(pair), Refusal::tooManyAttempts, Refusal::tooManyAttempts, 1},
        {"pair with a short nonce", challenged,
         message(Signal::Pair{fixedNonce(2, 31), "Laptop", viewerDevice, std::nullopt}), {}, Refusal::unexpected, 1},
        {"pair with a nonce not Base64", challenged,
         message(Signal::Pair{"%%%", "Laptop", viewerDevice, std::nullopt}), {}, Refusal::unexpected, 1},
        {"confirm before pair", challenged, message(Signal::Confirm{}), {}, Refusal::unexpected, 0},
        {"reveal to the host", challenged, message(Signal::Reveal{fixedNonce(1)}), {}, Refusal::unexpected, 0},
        {"challenge to the host", challenged, message(Signal::Challenge{"X", std::string(64, 'a')}), {},
         Refusal::unexpected, 0},
        {"refused to the host", challenged, message(Signal::Refused{Refusal::busy}), {}, Refusal::unexpected, 0},
        {"regular message before authentication", challenged, message(Signal::ListWindows{}), {},
         Refusal::unexpected, 0},
        {"second pair", showingCode, message(pair), {}, Refusal::unexpected, 0},
        {"authenticate while a code is shown", showingCode, message(Signal::Authenticate{knownToken}), {},
         Refusal::unexpected, 0},
        {"regular message while a code is shown", showingCode, message(Signal::ListWindows{}), {},
         Refusal::unexpected, 0},
        {"second confirm", viewerConfirmed, message(Signal::Confirm{}), {}, Refusal::unexpected, 0},
        {"host declines", showingCode, declines, {}, Refusal::declined, 0},
        {"host declines after confirming", hostConfirmed, declines, {}, Refusal::declined, 0},
        {"host declines after the viewer confirmed", viewerConfirmed, declines, {}, Refusal::declined, 0},
        {"authenticate after done", done, message(Signal::Authenticate{knownToken}), {}, Refusal::unexpected, 0},
        {"pair after done", done, message(pair), {}, Refusal::unexpected, 0},
        {"confirm after pairing", paired, message(Signal::Confirm{}), {}, Refusal::unexpected, 0},
        {"authenticate after pairing", paired, message(Signal::Authenticate{knownToken}), {}, Refusal::unexpected, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto host = makeHost();
        row.state(host);
        int calls = 0;
        const HostHandshake::CanPair canPair = [&] {
            ++calls;
            return row.canPairAnswer;
        };
        EXPECT_EQ(row.input(host, canPair), (HostHandshake::Events{HostHandshake::Send{Signal::Refused{row.expected}},
                                                                   HostHandshake::End{row.expected}}));
        EXPECT_EQ(calls, row.canPairCalls);
        EXPECT_FALSE(host.isPairing());
        // Done is terminal.
        EXPECT_EQ(host.receive(Signal::Authenticate{knownToken}, knownViewers, canPair),
                  (HostHandshake::Events{HostHandshake::Send{Signal::Refused{Refusal::unexpected}},
                                         HostHandshake::End{Refusal::unexpected}}));
        // A late decline gives no events at all, whereas a late message is answered with another
        // refusal, even with a token that a fresh host would accept.
        EXPECT_TRUE(host.hostDeclines().empty());
    }
}

TEST(HostHandshake, DeclineOutsideAPairingDoesNothing) {
    auto host = makeHost();
    EXPECT_TRUE(host.hostDeclines().empty());
    EXPECT_TRUE(host.hostConfirms().empty());
    EXPECT_EQ(host.receive(Signal::Authenticate{knownToken}, knownViewers, allow).size(), 2u);
}

// --- Viewer ---

const std::string hostNonce = fixedNonce(42);
const std::string commitment = PairingCode::digest(hostNonce);
const Signal challenge = Signal::Challenge{"Studio", commitment};
// The old name, the date and the last field let a test see what changes on a reconnect: the name
// is replaced and the others stay. otherHost differs in its certificate and must not be picked.
const TrustedHost storedHost{hostCertificate, knownToken, "Old name", Date{1000}, 4};
const TrustedHost otherHost{PairingCode::digest("other"), "other-token", "Other", Date{900}, 1};

// The record is found by certificate: otherHost stands first in the list and is passed over, and
// the stored name differs from the challenge's. Pair mode must not start a new pairing with a
// known host.
TEST(ViewerHandshake, StoredHostIsAuthenticatedInEitherMode) {
    for (auto mode : {ViewerHandshake::Mode::pair, ViewerHandshake::Mode::reconnect}) {
        auto viewer = makeViewer(mode);
        EXPECT_EQ(viewer.receive(challenge, {otherHost, storedHost}),
                  (ViewerHandshake::Events{ViewerHandshake::Send{Signal::Authenticate{knownToken}}}));
        TrustedHost renamed = storedHost;
        renamed.name = "New name";
        const Permissions granted{false, true, false, false};
        // The list is empty this time, yet the full record comes back, so the viewer keeps the one
        // it found at the challenge. The name is taken from this message, not from the challenge,
        // which said Studio.
        EXPECT_EQ(viewer.receive(Signal::Authorized{"New name", std::nullopt, granted}, {}),
                  (ViewerHandshake::Events{ViewerHandshake::Authenticated{renamed, granted}}));
    }
}

TEST(ViewerHandshake, PairRequestCarriesAFreshNonceAndTheViewersOwnDetails) {
    auto viewer = ViewerHandshake(ViewerHandshake::Mode::pair, hostCertificate, longName, viewerDevice,
                                  std::nullopt, fixedClock);
    const auto events = viewer.receive(challenge, {otherHost});
    ASSERT_EQ(events.size(), 1u);
    const auto* pair = events[0].as<ViewerHandshake::Send>()->signal.as<Signal::Pair>();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->nonce.size(), 44u);
    EXPECT_EQ(pair->name, longName);  // the host cuts it
    EXPECT_EQ(pair->deviceID, viewerDevice);
    EXPECT_EQ(pair->model, std::nullopt);

    // The expected code uses the nonce caught in the pair message, with the arguments in the same
    // order as in the host's test. A second confirm sends nothing; the host would refuse a
    // repeated one as unexpected.
    EXPECT_EQ(viewer.receive(Signal::Reveal{hostNonce}, {}),
              (ViewerHandshake::Events{ViewerHandshake::ShowCode{
                  PairingCode::code(hostCertificate, hostNonce, pair->nonce, commitment), "Studio"}}));
    EXPECT_EQ(viewer.confirm(), (ViewerHandshake::Events{ViewerHandshake::Send{Signal::Confirm{}}}));
    EXPECT_TRUE(viewer.confirm().empty());
}

// The name arrives twice, in the challenge for the code display and in authorized for the record,
// and both are cut. The certificate in the record is the one the viewer was built with, as neither
// message carries it.
TEST(ViewerHandshake, HostNameFromTheOtherMacIsCutToEightyCharacters) {
    auto viewer = makeViewer();
    viewer.receive(Signal::Challenge{longName, commitment}, {});
    const auto shown = viewer.receive(Signal::Reveal{hostNonce}, {});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].as<ViewerHandshake::ShowCode>()->host, cutName);
    viewer.confirm();
    const auto paired = viewer.receive(Signal::Authorized{longName, "token", atCreation}, {});
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_EQ(paired[0], ViewerHandshake::Event(ViewerHandshake::Paired{
                             TrustedHost{hostCertificate, "token", cutName, now, std::nullopt}, atCreation}));
}

TEST(ViewerHandshake, WithoutAHostCertificateNothingIsSent) {
    // A stored record with an empty fingerprint must not hand its token to whatever answers.
    const TrustedHost blank{"", "secret-token", "Blank", Date{1}, std::nullopt};
    // The modes part ways on a host they do not know: pair would send a request and reconnect
    // would report UnknownHost. Here neither may happen, and the handshake ends at once.
    for (auto mode : {ViewerHandshake::Mode::pair, ViewerHandshake::Mode::reconnect}) {
        auto viewer = makeViewer(mode, "");
        EXPECT_EQ(viewer.receive(challenge, {blank}),
                  (ViewerHandshake::Events{ViewerHandshake::Refused{Refusal::unexpected}}));
        EXPECT_EQ(viewer.receive(challenge, {}),
                  (ViewerHandshake::Events{ViewerHandshake::Refused{Refusal::unexpected}}));
        EXPECT_TRUE(viewer.confirm().empty());
    }
    // Not even the host's refusal is taken at its word: whatever answers without a fingerprint
    // is not known to be the host, so its reason (unknownToken would drop the stored record)
    // is reported as unexpected, and nothing is sent.
    for (auto reason : {Refusal::unknownToken, Refusal::busy, Refusal::declined, Refusal::versionMismatch}) {
        SCOPED_TRACE(std::string(rawValue(reason)));
        auto viewer = makeViewer(ViewerHandshake::Mode::pair, "");
        EXPECT_EQ(viewer.receive(Signal::Refused{reason}, {blank}),
                  (ViewerHandshake::Events{ViewerHandshake::Refused{Refusal::unexpected}}));
        EXPECT_EQ(viewer.receive(challenge, {blank}),
                  (ViewerHandshake::Events{ViewerHandshake::Refused{Refusal::unexpected}}));
    }
}

using ViewerSetup = std::function<void(ViewerHandshake&)>;

// Unlike the host, the viewer ends with a single event and sends no message about it. The rows
// come from a hand-written list and a generated block, and one loop runs them all.
TEST(ViewerHandshake, RefusalTable) {
    const ViewerSetup waiting = [](ViewerHandshake&) {};
    const ViewerSetup authenticating = [](ViewerHandshake& viewer) { viewer.receive(challenge, {storedHost}); };
    const ViewerSetup pairing = [](ViewerHandshake& viewer) { viewer.receive(challenge, {}); };
    const ViewerSetup showingCode = [&](ViewerHandshake& viewer) {
        pairing(viewer);
        viewer.receive(Signal::Reveal{hostNonce}, {});
    };
    const ViewerSetup confirmed = [&](ViewerHandshake& viewer) {
        showingCode(viewer);
        viewer.confirm();
    };
    const ViewerSetup done = [](ViewerHandshake& viewer) { viewer.receive(Signal::ListWindows{}, {}); };

    using E = ViewerHandshake::Event;
    const E unexpected = ViewerHandshake::Refused{Refusal::unexpected};
    // A token belongs in authorized at the end of a pairing this viewer has confirmed; on a
    // reconnect it must be absent. Each form is therefore the wrong one in some state.
    const Signal withToken = Signal::Authorized{"Studio", "token", atCreation};
    const Signal withoutToken = Signal::Authorized{"Studio", std::nullopt, atCreation};
    const auto reconnect = ViewerHandshake::Mode::reconnect;
    const auto pairMode = ViewerHandshake::Mode::pair;

    struct Row {
        const char* what;
        ViewerHandshake::Mode mode;
        ViewerSetup state;
        Signal message;
        E expected;
    };
    std::vector<Row> rows;
    const auto add = [&](const char* what, ViewerHandshake::Mode mode, const ViewerSetup& state, Signal message,
                         E expected) { rows.push_back(Row{what, mode, state, std::move(message), std::move(expected)}); };
    // A commitment of 63 or 65 characters ends with UnknownHost even in pair mode, so no pair
    // request goes out for it. A token that comes before this viewer has confirmed is refused, so
    // the host cannot finish a pairing on its own.
    const std::initializer_list<std::tuple<const char*, ViewerHandshake::Mode, ViewerSetup, Signal, E>> listed = {
        {"unknown host on a reconnect link", reconnect, waiting, challenge, ViewerHandshake::UnknownHost{"Studio"}},
        {"commitment of 63 characters", pairMode, waiting, Signal::Challenge{"Studio", std::string(63, 'a')},
         ViewerHandshake::UnknownHost{"Studio"}},
        {"commitment of 65 characters", pairMode, waiting, Signal::Challenge{"Studio", std::string(65, 'a')},
         ViewerHandshake::UnknownHost{"Studio"}},
        {"reveal before the challenge", pairMode, waiting, Signal::Reveal{hostNonce}, unexpected},
        {"authorized before the challenge", pairMode, waiting, withoutToken, unexpected},
        {"token while reconnecting", pairMode, authenticating, withToken, unexpected},
        {"second challenge while reconnecting", pairMode, authenticating, challenge, unexpected},
        {"reveal of another nonce", pairMode, pairing, Signal::Reveal{fixedNonce(43)}, unexpected},
        {"reveal not Base64", pairMode, pairing, Signal::Reveal{"%%%"}, unexpected},
        {"authorized before the reveal", pairMode, pairing, withToken, unexpected},
        {"second challenge while pairing", pairMode, pairing, challenge, unexpected},
        {"token before this viewer confirmed", pairMode, showingCode, withToken, unexpected},
        {"pairing without a token", pairMode, confirmed, withoutToken, unexpected},
        {"token of 256 characters", pairMode, confirmed,
         Signal::Authorized{"Studio", std::string(256, 't'), atCreation}, unexpected},
        {"second reveal", pairMode, confirmed, Signal::Reveal{hostNonce}, unexpected},
        {"regular message before the end", pairMode, showingCode, Signal::ListWindows{}, unexpected},
        {"challenge after done", pairMode, done, challenge, unexpected},
    };
    for (const auto& [what, mode, state, message, expected] : listed) add(what, mode, state, message, expected);
    // The host's refusal ends the exchange in every state, the terminal one included.
    const std::pair<const char*, ViewerSetup> everyState[] = {
        {"waiting", waiting}, {"authenticating", authenticating}, {"pairing", pairing},
        {"showing the code", showingCode}, {"confirmed", confirmed}, {"done", done}};
    // Six states times four reasons give 24 rows. The reason is passed on as the host gave it,
    // even after the end, where other messages yield unexpected.
    for (const auto& [name, state] : everyState) {
        for (auto reason : {Refusal::busy, Refusal::declined, Refusal::unknownToken, Refusal::tooManyAttempts}) {
            add(name, pairMode, state, Signal::Refused{reason}, ViewerHandshake::Refused{reason});
        }
    }

    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SCOPED_TRACE(row.message.key());
        auto viewer = makeViewer(row.mode);
        row.state(viewer);
        EXPECT_EQ(viewer.receive(row.message, {}), (ViewerHandshake::Events{row.expected}));
        // Done is terminal.
        EXPECT_TRUE(viewer.confirm().empty());
        // This is the message a reconnecting viewer waits for, so in the rows that start from
        // authenticating it would succeed if the end were not final.
        EXPECT_EQ(viewer.receive(withoutToken, {}), (ViewerHandshake::Events{unexpected}));
    }
}

// Covers the states before the challenge and after the pair request. No Confirm may leave the
// viewer until there is a code to compare.
TEST(ViewerHandshake, ConfirmBeforeTheCodeDoesNothing) {
    auto viewer = makeViewer();
    EXPECT_TRUE(viewer.confirm().empty());
    viewer.receive(challenge, {});
    EXPECT_TRUE(viewer.confirm().empty());
}

}  // namespace
}  // namespace duvo
