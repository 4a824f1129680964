/*
 * Pins the rules of the connection between two machines: who may hold a connection slot, how a
 * speed test becomes a bit rate and then a budget, how the clocks are related, and how the session
 * description is rewritten. ConnectionSlots, LinkMeter and ClockOffset carry state from call to
 * call, so their rows are steps of one story and cannot be reordered. LinkBudget and SDP are
 * checked as pure functions. Time is passed in as seconds, and even the ten-second flood is only
 * simulated.
 */
#include "DuvoKit/Link/ClockOffset.h"
#include "DuvoKit/Link/ConnectionSlots.h"
#include "DuvoKit/Link/LinkBudget.h"
#include "DuvoKit/Link/LinkMeter.h"
#include "DuvoKit/Link/LinkTest.h"
#include "DuvoKit/Link/SDP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace duvo {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// The size given for each message by measure, so that only indexes and times differ between its
// cases.
constexpr std::int64_t fill = 900'000;

// Sixteen idle strangers reopened as they expire kept every viewer out: they may not.
TEST(ConnectionSlots, StrangersCannotKeepAKnownViewerOut) {
    using Admission = ConnectionSlots::Admission;
    const std::string stranger = "198.51.100.7", other = "198.51.100.8", viewer = "192.0.2.4";
    ConnectionSlots slots(6);
    struct Step {
        const char* name;
        std::uint64_t id;
        std::string address;
        Admission admission;
        bool proveIt = false;
    };
    // An address may have four unproven connections, so its fifth replaces its own oldest even
    // though two places are free. Once all six are taken, the oldest unproven one goes, whichever
    // address it has. At the end 5, 6, 7, 8, 9 and 10 are held, with 6 and 8 proven.
    const Step steps[] = {
        {"a stranger", 1, stranger, {true, std::nullopt}},
        {"its second", 2, stranger, {true, std::nullopt}},
        {"its third", 3, stranger, {true, std::nullopt}},
        {"its fourth", 4, stranger, {true, std::nullopt}},
        {"its fifth takes the place of its oldest", 5, stranger, {true, 1}},
        {"a viewer that proves itself", 6, viewer, {true, std::nullopt}, true},
        {"another stranger fills the last place", 7, other, {true, std::nullopt}},
        {"full: the oldest stranger goes", 8, viewer, {true, 2}, true},
        {"full again: proven places are kept", 9, other, {true, 3}},
        {"full: the oldest stranger again", 10, stranger, {true, 4}},
    };
    // Each a while after the last, past any newcomer's grace.
    double now = 100;
    for (const auto& step : steps) {
        EXPECT_EQ(slots.admit(step.id, step.address, now), step.admission) << step.name;
        // Proof comes after admission, so a viewer enters as a newcomer like the rest and is
        // protected from the next step on.
        if (step.proveIt) slots.prove(step.id);
        now += 10;
    }
    EXPECT_EQ(slots.held(), 6);
    EXPECT_EQ(slots.unproven(stranger), 2);  // 5 and 10

    // Every place proven: a newcomer is turned away and nobody is dropped.
    ConnectionSlots known(2);
    known.admit(1, viewer, 0);
    known.prove(1);
    known.admit(2, viewer, 0);
    known.prove(2);
    EXPECT_EQ(known.admit(3, stranger, 10), (Admission{false, std::nullopt}));
    known.release(1);
    // Releasing the same id twice must free one place only. If the second call also counted, held
    // would be 0 and the limit would drift upwards.
    known.release(1);
    EXPECT_EQ(known.held(), 1);
    EXPECT_EQ(known.admit(3, stranger, 10), (Admission{true, std::nullopt}));
}

// Strangers reopened the moment they are dropped pushed a viewer from their own address out
// before it could say who it was: a newcomer keeps its place for its grace.
TEST(ConnectionSlots, ANewcomerKeepsItsPlaceUntilItCouldHaveSpoken) {
    using Admission = ConnectionSlots::Admission;
    const std::string shared = "192.0.2.9", other = "198.51.100.8";
    const double grace = ConnectionSlots::newcomerGrace;
    ConnectionSlots slots(6);
    // Four connections fill the address's share at time 0. The argument saying whether the client
    // spoke is left out in this test, and these connections do get a grace.
    for (std::uint64_t id = 1; id <= 4; ++id) slots.admit(id, shared, 0);
    struct Step {
        const char* name;
        std::uint64_t id;
        std::string address;
        double at;
        Admission admission;
    };
    // A grace that has lasted exactly its length is over, so at that moment 1 can be dropped.
    // Connections 10 to 13 then replace 1 to 4 one by one, and each starts a grace of its own.
    // That is why 14 finds nobody to displace 0.1 s later, and why 10 can go at twice the grace.
    const Step steps[] = {
        {"the viewer, once the strangers' grace is over, takes the oldest's place", 10, shared, grace, {true, 1}},
        {"the dropped stranger at once: the next oldest stranger goes", 11, shared, grace, {true, 2}},
        {"and again", 12, shared, grace, {true, 3}},
        {"and again", 13, shared, grace, {true, 4}},
        {"now every place of the address is a newcomer's: turned away, the viewer kept", 14, shared, grace + 0.1,
         {false, std::nullopt}},
        {"another address still has room", 20, other, grace + 0.1, {true, std::nullopt}},
        {"after the grace the oldest newcomer, the viewer if it never spoke, goes", 15, shared, 2 * grace,
         {true, 10}},
    };
    for (const auto& step : steps) EXPECT_EQ(slots.admit(step.id, step.address, step.at), step.admission) << step.name;

    // A full listener of newcomers turns a stranger away rather than drop one of them.
    ConnectionSlots full(2);
    full.admit(1, shared, 0);
    full.admit(2, other, 0);
    EXPECT_EQ(full.admit(3, "203.0.113.1", grace / 2), (Admission{false, std::nullopt}));
    // The id refused above is used again: a refusal must leave no trace of it. By now the grace of
    // both places is over, and the older one goes.
    EXPECT_EQ(full.admit(3, "203.0.113.1", grace), (Admission{true, 1}));
}

// A client speaks first: one that had said nothing when it was taken in has no grace, and the
// oldest of those goes before any that spoke.
TEST(ConnectionSlots, ASilentConnectionGoesFirstAndHasNoGrace) {
    using Admission = ConnectionSlots::Admission;
    const std::string shared = "192.0.2.9";
    const double grace = ConnectionSlots::newcomerGrace;
    ConnectionSlots slots(6);
    struct Step {
        const char* name;
        std::uint64_t id;
        double at;
        bool spoke;
        Admission admission;
    };
    // The share of four decides here; the capacity of six is not reached. Silent places go first,
    // oldest first, so 2, 3, 5 and 7 leave while the speakers 1, 4, 6 and 8 stay. Then 9 has to
    // wait until the grace of 1, which began at 0, is over. Speaker 4 came at 0.2 and is still
    // protected at grace + 0.1, so 11 is refused.
    const Step steps[] = {
        {"one that spoke", 1, 0, true, {true, std::nullopt}},
        {"a silent one", 2, 0, false, {true, std::nullopt}},
        {"another silent one", 3, 0.1, false, {true, std::nullopt}},
        {"another that spoke fills the address's share", 4, 0.2, true, {true, std::nullopt}},
        {"a silent newcomer takes the oldest silent place at once", 5, 0.3, false, {true, 2}},
        {"one that spoke takes the next silent place", 6, 0.3, true, {true, 3}},
        {"a silent newcomer takes the newest silent one's place", 7, 0.4, false, {true, 5}},
        {"and one that spoke takes its place", 8, 0.5, true, {true, 7}},
        {"only speakers in their grace: a silent newcomer is turned away", 9, 0.6, false, {false, std::nullopt}},
        {"the oldest speaker's grace is over: it goes", 9, grace + 0.1, false, {true, 1}},
        {"one that spoke takes the silent newcomer's place", 10, grace + 0.1, true, {true, 9}},
        {"the other speakers are still in their grace", 11, grace + 0.1, true, {false, std::nullopt}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(slots.admit(step.id, shared, step.at, step.spoke), step.admission) << step.name;
    }
}

// Strangers reconnecting far faster than a newcomer's grace runs out, against a viewer that
// was proven before and now retries once a second: it must be in within a few seconds. A try
// counts once the viewer has kept its place long enough to say who it is. The viewer speaks
// first, as a TLS client does; strangers speak or stay silent, from many addresses or from the
// viewer's own.
TEST(ConnectionSlots, APairedViewerRetryingGetsInPastStrangersReconnectingFast) {
    const std::string viewer = "198.18.0.2";
    constexpr int capacity = 16, reserved = 4;
    // Strangers arrive 4,000 times a second for up to ten simulated seconds, which is 40,000
    // arrivals. The viewer needs 0.05 s in its place before it can prove itself, and 200 strangers
    // arrive in that time.
    constexpr double toSpeak = 0.05, flood = 4000, lasts = 10, within = 3;
    constexpr int viewersOwn = 0;
    struct FloodCase {
        const char* name;
        int addresses;         // viewersOwn: all from the viewer's address
        double strangersStay;  // seconds a stranger stays unless dropped
        bool strangersSpeak;
    };
    const FloodCase cases[] = {
        {"two hundred addresses, each stranger staying until dropped", 200, inf, true},
        {"two hundred addresses, each stranger leaving after a tenth of a second", 200, 0.1, true},
        {"one other address, each stranger staying until dropped", 1, inf, true},
        {"sixteen addresses, each stranger staying its grace and a bit", 16, ConnectionSlots::newcomerGrace + 0.5,
         true},
        {"two hundred addresses, silent strangers staying until dropped", 200, inf, false},
        {"the viewer's address, silent strangers staying until dropped", viewersOwn, inf, false},
        {"the viewer's address, silent strangers leaving after a fifth of a second", viewersOwn, 0.2, false},
        {"the viewer's address, silent strangers staying their grace and a bit", viewersOwn,
         ConnectionSlots::newcomerGrace + 0.5, false},
        {"the viewer's address, strangers leaving as soon as they came", viewersOwn, 0, true},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        ConnectionSlots slots(capacity, reserved);
        // The viewer was here before the flood, and left.
        std::uint64_t nextId = 1;
        const std::uint64_t earlier = nextId++;
        // Having proved itself and left is all that sets the viewer apart once it returns, so
        // ConnectionSlots has to remember the address after the release.
        ASSERT_TRUE(slots.admit(earlier, viewer, -100).admitted);
        slots.prove(earlier);
        slots.release(earlier);

        std::map<std::uint64_t, double> strangersLeave;  // id → when it leaves by itself
        // Ids start at 1, which leaves 0 free to mean none.
        std::uint64_t trying = 0;  // the viewer's connection waiting to speak; none when 0
        // Tries fall at 0.5, 1.5 and 2.5 s, so the limit of three seconds allows three of them.
        double triedAt = 0, nextTry = 0.5;
        std::optional<double> gotIn;
        // Viewer and strangers share this path, because either can push out the other. A dropped
        // stranger must leave the map, or its id would be released again later; a dropped viewer
        // goes back to waiting for its next try.
        const auto admit = [&](std::uint64_t id, const std::string& address, double now, bool spoke) {
            const auto admission = slots.admit(id, address, now, spoke);
            if (admission.evicted) {
                strangersLeave.erase(*admission.evicted);
                if (trying == *admission.evicted) trying = 0;
            }
            return admission.admitted;
        };
        for (int arrival = 0; !gotIn && arrival < int(flood * lasts); ++arrival) {
            const double now = arrival / flood;
            // Those who leave go first, so their places are free for the viewer and the stranger
            // that arrive in the same step. The iterator is taken from erase because the old one
            // is no longer valid.
            for (auto it = strangersLeave.begin(); it != strangersLeave.end();) {
                if (it->second <= now) {
                    slots.release(it->first);
                    it = strangersLeave.erase(it);
                } else {
                    ++it;
                }
            }
            // Reaching this with trying still set means that no arrival displaced the viewer for
            // the whole 0.05 s.
            if (trying != 0 && now - triedAt >= toSpeak) {
                slots.prove(trying);
                // The time of the successful try is what counts, not the later moment of proof.
                gotIn = triedAt;
                break;
            }
            if (trying == 0 && now >= nextTry) {
                const std::uint64_t id = nextId++;
                if (admit(id, viewer, now, true)) {
                    trying = id;
                    triedAt = now;
                }
                // The next try is scheduled even after a refusal, which keeps the viewer to one
                // try a second.
                nextTry += 1;
            }
            const std::uint64_t id = nextId++;
            // The viewer's own case is chosen first, since a remainder by zero addresses would be
            // undefined. Otherwise the third part starts at 1, so no stranger coincides with the
            // viewer, whose third part is 0. The last part runs from 1 to 250 before the third
            // would move on.
            const std::string address =
                example.addresses == viewersOwn
                    ? viewer
                    : "198.18." + std::to_string(1 + arrival % example.addresses / 250) + "." +
                          std::to_string(1 + arrival % example.addresses % 250);
            // An infinite stay means that the stranger leaves only when dropped. A stay of 0 has
            // it released at the next arrival.
            if (admit(id, address, now, example.strangersSpeak)) strangersLeave[id] = now + example.strangersStay;
        }
        if (!gotIn) {
            ADD_FAILURE() << "never in over " << lasts << " s";
            // Going on to the next case avoids reading the empty optional below.
            continue;
        }
        EXPECT_LE(*gotIn, within);
    }
}

TEST(LinkTest, FillerIsNineHundredThousandLetterT) {
    const std::string filler = LinkTest::filler();
    EXPECT_EQ(filler.size(), LinkTest::fillerBytes);
    EXPECT_EQ(filler.find_first_not_of('t'), std::string::npos);
    EXPECT_EQ(LinkTest::messages, 4);
}

struct Message {
    std::int64_t index, count;
    double time;
};

// Feeds the messages and collects every rate given.
std::vector<std::optional<double>> measure(LinkMeter& meter, const std::vector<Message>& messages) {
    std::vector<std::optional<double>> rates;
    for (const auto& m : messages) rates.push_back(meter.add(m.index, m.count, fill, m.time));
    return rates;
}

TEST(LinkMeter, MeasuresTheBytesAfterTheFirstOverTheSpan) {
    LinkMeter meter;
    const auto rates = measure(meter, {{0, 4, 10.0}, {1, 4, 10.1}, {2, 4, 10.3}, {3, 4, 10.5}});
    EXPECT_EQ(rates[0], std::nullopt);
    EXPECT_EQ(rates[2], std::nullopt);
    ASSERT_TRUE(rates[3]);
    // The first message only starts the span, so its bytes are left out: 3 × 900,000 bytes × 8
    // bits / 0.5 s = 43.2 million bits per second.
    EXPECT_NEAR(*rates[3], 43.2, 1e-9);
    // Giving a rate clears the meter, which makes it ready for the next test without a separate
    // call.
    EXPECT_FALSE(meter.first());
    EXPECT_EQ(meter.received(), 0);
    EXPECT_EQ(meter.bytesAfterFirst(), 0);
}

TEST(LinkMeter, IncompleteOrInstantTestsGiveNothingAndReset) {
    struct Case {
        const char* what;
        std::vector<Message> messages;
    };
    // A rate needs every message of the test and a positive span. Without the check on the span,
    // equal times would divide by zero and reversed ones give a negative rate. In the last row,
    // count - 1 would overflow the smallest 64-bit value.
    const Case cases[] = {
        {"message 2 missing", {{0, 4, 10.0}, {1, 4, 10.1}, {3, 4, 10.5}}},
        {"first and last at the same time", {{0, 4, 10.0}, {1, 4, 10.0}, {2, 4, 10.0}, {3, 4, 10.0}}},
        {"last arrives before first", {{0, 4, 10.0}, {1, 4, 9.0}, {2, 4, 9.0}, {3, 4, 9.5}}},
        {"only the last", {{3, 4, 10.0}}},
        {"a count that cannot be counted down", {{0, std::numeric_limits<std::int64_t>::min(), 1.0}}},
    };
    for (const auto& c : cases) {
        LinkMeter meter;
        const auto rates = measure(meter, c.messages);
        for (const auto& rate : rates) EXPECT_EQ(rate, std::nullopt) << c.what;
        // Index 3 is the last of four and ends a test with or without a rate, so the meter is
        // empty again. The row with the impossible count ends nothing, and its one message stays
        // counted.
        const bool endedATest = c.messages.back().index == 3;
        EXPECT_EQ(meter.received(), endedATest ? 0 : 1) << c.what;
    }
}

TEST(LinkMeter, AnUnfinishedTestSpoilsTheNextButNotTheOneAfter) {
    LinkMeter meter;
    const auto rates = measure(meter, {{0, 4, 1.0}, {1, 4, 1.1},  // never finished
                                       {0, 4, 5.0}, {1, 4, 5.1}, {2, 4, 5.2}, {3, 4, 5.5},
                                       {0, 4, 9.0}, {1, 4, 9.1}, {2, 4, 9.2}, {3, 4, 9.5}});
    // The two messages left over from the first run add to the four of the second. The last index
    // clears the meter even so, which is why the third run measures correctly.
    EXPECT_EQ(rates[5], std::nullopt);  // six messages counted for a test of four
    ASSERT_TRUE(rates[9]);
    EXPECT_NEAR(*rates[9], 2'700'000.0 * 8 / 0.5 / 1e6, 1e-9);
}

TEST(LinkMeter, HugeByteCountsSaturate) {
    LinkMeter meter;
    // The first message's bytes are not part of the rate, so the two that follow are what counts.
    // Together they exceed a signed 64-bit sum, which has to stop at its maximum instead of
    // overflowing.
    meter.add(0, 3, 0, 1.0);
    meter.add(1, 3, std::numeric_limits<std::int64_t>::max(), 1.5);
    const auto rate = meter.add(2, 3, std::numeric_limits<std::int64_t>::max(), 2.0);
    ASSERT_TRUE(rate);
    EXPECT_TRUE(std::isfinite(*rate));
}

TEST(LinkBudget, FollowsTheMeasuredRate) {
    struct Case {
        double measured;
        std::int64_t cap;
        LinkBudget expected;
    };
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    // The three values are a quarter, a half and the whole of the rate, held between 4 and 80
    // million: 20 gives 5, 10 and 20 million. The cap limits only the first value and is applied
    // before the lower bound, so 75 million under a cap of 3 million still ends at 4 million. A
    // rate of 9.3e12 is 9.3e18 bits, beyond a signed 64-bit integer, so the limits must act before
    // the conversion.
    const Case cases[] = {
        {20, 60'000'000, {5'000'000, 10'000'000, 20'000'000}},
        {400, 60'000'000, {60'000'000, 80'000'000, 80'000'000}},
        {1, 60'000'000, {4'000'000, 4'000'000, 4'000'000}},
        {300, 3'000'000, {4'000'000, 80'000'000, 80'000'000}},
        {100, top, {25'000'000, 50'000'000, 80'000'000}},
        // Rates from the other machine that no real link gives: held, never undefined.
        {1e300, 60'000'000, {60'000'000, 80'000'000, 80'000'000}},
        {9.3e12, top, {80'000'000, 80'000'000, 80'000'000}},
        {inf, 60'000'000, {60'000'000, 80'000'000, 80'000'000}},
        {-5, 60'000'000, {4'000'000, 4'000'000, 4'000'000}},
        {std::nan(""), 60'000'000, {4'000'000, 4'000'000, 4'000'000}},
    };
    for (const auto& c : cases) EXPECT_EQ(LinkBudget::measured(c.measured, c.cap), c.expected) << c.measured;
    // Without a second argument the cap is floorCap.
    EXPECT_EQ(LinkBudget::measured(20), LinkBudget::measured(20, LinkBudget::floorCap));
    EXPECT_EQ(LinkBudget::unmeasured, (LinkBudget{4'000'000, 30'000'000, 80'000'000}));
}

TEST(ClockOffset, KeepsTheFastestRoundTrip) {
    struct Sample {
        double sent, host, received;
        double roundTrip, offset;  // the estimate afterwards
    };
    // The offset is the host's time minus the midpoint of sending and receiving: 250.25 - 100.25 =
    // 150, and in the third row 450.5 - 300.125 = 150.375. A quicker round trip leaves less room
    // for uneven delays, so only a strictly faster sample replaces the estimate. The second row
    // would give 798.75 but merely ties. Negative or non-finite samples leave the estimate as it
    // was.
    const Sample samples[] = {
        {100.0, 250.25, 100.5, 0.5, 150.0},
        {200.0, 999.0, 200.5, 0.5, 150.0},     // equally fast: kept
        {300.0, 450.5, 300.25, 0.25, 150.375}, // faster: replaces
        {400.0, 1.0, 399.0, 0.25, 150.375},    // negative round trip
        {-inf, 1.0, 500.0, 0.25, 150.375},     // infinite round trip
        {500.0, inf, 500.1, 0.25, 150.375},    // infinite host time
        {600.0, std::nan(""), 600.1, 0.25, 150.375},
    };
    ClockOffset clock;
    EXPECT_FALSE(clock.offset());
    for (const auto& s : samples) {
        clock.add(s.sent, s.host, s.received);
        ASSERT_TRUE(clock.offset());
        EXPECT_DOUBLE_EQ(*clock.roundTrip(), s.roundTrip) << s.sent;
        EXPECT_DOUBLE_EQ(*clock.offset(), s.offset) << s.sent;
    }
}

TEST(SDP, RaisesTheH264LevelOfBothProfiles) {
    // In the two lower-case profile ids the last byte changes from 1f to 34, that is from 31 to
    // 52, wherever they occur, even back to back or at the very end of the text. The length stays
    // the same. Upper-case ids do not match and pass through unchanged, as does text without an
    // id.
    const std::pair<std::string, std::string> cases[] = {
        {"v=0\r\na=fmtp:96 packetization-mode=1\r\n", "v=0\r\na=fmtp:96 packetization-mode=1\r\n"},
        {"a=fmtp:96 profile-level-id=640c1f;x\r\na=fmtp:97 profile-level-id=42e01f\r\na=fmtp:98 profile-level-id=640c1f",
         "a=fmtp:96 profile-level-id=640c34;x\r\na=fmtp:97 profile-level-id=42e034\r\na=fmtp:98 profile-level-id=640c34"},
        {"profile-level-id=640C1F profile-level-id=42E01F", "profile-level-id=640C1F profile-level-id=42E01F"},
        {"profile-level-id=640c1fprofile-level-id=640c1f", "profile-level-id=640c34profile-level-id=640c34"},
        {"", ""},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(SDP::raisingH264Level(given), expected);
    EXPECT_EQ(SDP::maximumLength, 65'536u);
}

}  // namespace
}  // namespace duvo
