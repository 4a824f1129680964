/*
 * Checks the stored records of paired viewers and hosts: how adding one changes a list, how
 * accents are shared out, which JSON is accepted and when FirstRun says to show. Small builders
 * supply records that differ just where a case needs it. The list functions take a list and hand
 * back a new one, which is compared with records built afresh. The JSON tests encode a record,
 * trim or damage it, and decode it again.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Pairing/FirstRun.h"
#include "DuvoKit/Pairing/MacAccent.h"
#include "DuvoKit/Pairing/TrustedHost.h"
#include "DuvoKit/Pairing/TrustedViewer.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

// Puts n in the last byte and a fixed 0xAB in the first, so uuid(1) reads
// AB000000-0000-0000-0000-000000000001. One byte holds n: values from 0 to 255 stay distinct,
// while 256 would give the same id as 0.
Uuid uuid(int n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    bytes[0] = 0xAB;
    return Uuid(bytes);
}

// Control is the one permission granted, so audio starts out false. The fraction .25 has an exact
// binary form and can be compared for equality after a trip through JSON.
TrustedViewer viewer(int id, int device) {
    return TrustedViewer(uuid(id), uuid(device), "Viewer " + std::to_string(id), std::string(64, 'a'),
                         Permissions{true, false, false, false}, Date{700'000'000.25});
}

TrustedHost host(std::string certificate, double paired, std::optional<int> accent = std::nullopt) {
    return TrustedHost{std::move(certificate), "token", "Host", Date{paired}, accent};
}

std::vector<std::string> certificates(const std::vector<TrustedHost>& hosts) {
    std::vector<std::string> out;
    for (const auto& h : hosts) out.push_back(h.certificate);
    return out;
}

TEST(TrustedViewer, AddingReplacesEveryRecordOfTheSameMac) {
    const std::vector<TrustedViewer> list = {viewer(1, 10), viewer(2, 20), viewer(3, 10)};
    // Matching goes by device, not by record id: the new record has id 4, yet both records of
    // device 10 go. The survivor keeps its place and the new record comes last.
    const auto replaced = TrustedViewer::adding(viewer(4, 10), list);
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_EQ(replaced[0], viewer(2, 20));
    EXPECT_EQ(replaced[1], viewer(4, 10));

    const auto appended = TrustedViewer::adding(viewer(5, 30), list);
    ASSERT_EQ(appended.size(), 4u);
    EXPECT_EQ(appended.back(), viewer(5, 30));
}

TEST(TrustedViewer, JsonFormLeavesAbsentFieldsOut) {
    const TrustedViewer bare = viewer(1, 2);
    const Json json = toJson(bare);
    EXPECT_FALSE(json.contains("lastSeen"));
    EXPECT_FALSE(json.contains("model"));
    EXPECT_EQ(json["id"], "AB000000-0000-0000-0000-000000000001");
    EXPECT_EQ(json["paired"], 700'000'000.25);
    EXPECT_EQ(fromJson<TrustedViewer>(json), bare);

    TrustedViewer full = bare;
    full.lastSeen = Date{700'000'100};
    full.model = "MacBookPro18,1";
    EXPECT_EQ(fromJson<TrustedViewer>(parseJson(dumpJson(toJson(full)))), full);

    Json withNull = json;
    withNull["model"] = nullptr;
    withNull["lastSeen"] = nullptr;
    EXPECT_EQ(fromJson<TrustedViewer>(withNull), bare);
}

TEST(TrustedViewer, OneBadRecordFailsTheWholeList) {
    Json list = Json::array({toJson(viewer(1, 1)), toJson(viewer(2, 2))});
    EXPECT_EQ(fromJson<std::vector<TrustedViewer>>(list).size(), 2u);
    // These keys are required, so losing one throws instead of giving a default. The damage is in
    // the second record, which shows that a good first record is not returned alone.
    for (const char* key : {"id", "deviceID", "name", "tokenDigest", "permissions", "paired"}) {
        SCOPED_TRACE(key);
        Json broken = list;
        broken[1].erase(key);
        EXPECT_THROW(fromJson<std::vector<TrustedViewer>>(broken), JsonError);
    }
    Json wrongKind = list;
    wrongKind[0]["paired"] = "yesterday";
    EXPECT_THROW(fromJson<std::vector<TrustedViewer>>(wrongKind), JsonError);
}

TEST(TrustedViewer, KeepingSoundUpgradesOnlyRecordsWithoutTheAudioField) {
    Json stored = Json::array({toJson(viewer(1, 1)), toJson(viewer(2, 2)), toJson(viewer(3, 3))});
    stored[0]["permissions"].erase("audio");      // written before sound could be relayed
    stored[1]["permissions"]["audio"] = false;    // the person turned sound off
    stored[2]["permissions"]["audio"] = true;

    const auto upgraded = fromJson<std::vector<TrustedViewer>>(TrustedViewer::keepingSound(stored));
    ASSERT_EQ(upgraded.size(), 3u);
    EXPECT_TRUE(upgraded[0].permissions.audio);
    EXPECT_FALSE(upgraded[1].permissions.audio);
    EXPECT_TRUE(upgraded[2].permissions.audio);
    // Nothing else changes.
    auto expected = viewer(1, 1);
    // viewer() leaves audio false, so this is the one difference the upgrade may make to the first
    // record.
    expected.permissions.audio = true;
    EXPECT_EQ(upgraded[0], expected);

    EXPECT_EQ(TrustedViewer::keepingSound(Json::array()), Json::array());
    // A record in the wrong shape is left for decoding to reject, not repaired.
    Json broken = Json::array({Json::object({{"permissions", "all"}})});
    EXPECT_EQ(TrustedViewer::keepingSound(broken), broken);
}

TEST(TrustedHost, JsonForm) {
    const TrustedHost bare = host("cert", 12.5);
    const Json json = toJson(bare);
    EXPECT_FALSE(json.contains("accent"));
    EXPECT_EQ(fromJson<TrustedHost>(json), bare);
    const TrustedHost coloured = host("cert", 12.5, 3);
    EXPECT_EQ(toJson(coloured)["accent"], 3);
    EXPECT_EQ(fromJson<TrustedHost>(toJson(coloured)), coloured);
    Json missingToken = json;
    missingToken.erase("token");
    EXPECT_THROW(fromJson<TrustedHost>(missingToken), JsonError);
    Json fractionalAccent = json;
    fractionalAccent["accent"] = 1.5;
    EXPECT_THROW(fromJson<TrustedHost>(fractionalAccent), JsonError);
}

TEST(TrustedHost, AddingKeepsTheColourOfAHostThatPairsAgain) {
    const std::vector<TrustedHost> list = {host("a", 1, 3), host("b", 2, 3), host("c", 3, 0)};
    // The new record for "a" brings no accent and takes over 3 from the old one, though "b" has 3
    // as well: keeping a host's colour comes before avoiding a duplicate. The date is the new one,
    // and the host moves to the end.
    const auto result = TrustedHost::adding(host("a", 9), list);
    EXPECT_EQ(certificates(result), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(result.back().accent, 3);
    EXPECT_EQ(result.back().paired, Date{9});
    // A given accent wins over the stored one.
    EXPECT_EQ(TrustedHost::adding(host("a", 9, 6), list).back().accent, 6);
}

TEST(TrustedHost, AddingANewHostTakesTheLowestFreeColour) {
    EXPECT_EQ(TrustedHost::adding(host("n", 1), {host("a", 1, 0), host("b", 1, 1), host("c", 1, 3)}).back().accent, 2);
    EXPECT_EQ(TrustedHost::adding(host("n", 1), {}).back().accent, 0);
    std::vector<TrustedHost> full;
    // Eight hosts use up accents 0 to 7, the whole palette, so the choice falls back to one
    // derived from the certificate "n".
    for (int i = 0; i < 8; ++i) full.push_back(host("h" + std::to_string(i), 1, i));
    EXPECT_EQ(TrustedHost::adding(host("n", 1), full).back().accent, MacAccent::fallback("n"));
}

TEST(TrustedHost, WithAccentsGivesColoursInPairingOrder) {
    // Accents follow the dates, not the positions: B at 10 gets 0, C at 20 gets 1, A at 30 gets 2.
    // The list itself stays in its order.
    const auto result = TrustedHost::withAccents({host("A", 30), host("B", 10), host("C", 20)});
    EXPECT_EQ(certificates(result), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(result[0].accent, 2);
    EXPECT_EQ(result[1].accent, 0);
    EXPECT_EQ(result[2].accent, 1);

    // Existing accents stay and are taken; equal dates keep list order.
    const auto mixed = TrustedHost::withAccents({host("A", 5), host("B", 5, 0), host("C", 5)});
    EXPECT_EQ(mixed[0].accent, 1);
    EXPECT_EQ(mixed[1].accent, 0);
    EXPECT_EQ(mixed[2].accent, 2);
}

TEST(MacAccent, AssignFallbackAndColour) {
    // Neither the repeated 1 nor the 9 outside the palette gets in the way of 0, the lowest free
    // index.
    EXPECT_EQ(MacAccent::assign("x", {1, 1, 9}), 0);
    EXPECT_EQ(MacAccent::assign("x", {0, 1, 2, 3, 4, 5, 6, 7}), MacAccent::fallback("x"));
    EXPECT_EQ(MacAccent::fallback(""), 5);
    EXPECT_EQ(MacAccent::fallback("a"), 4);
    EXPECT_EQ(MacAccent::colour(std::nullopt, "").systemName, "systemTeal");
    // An index outside 0 to 7 still yields a colour, and a different one from the missing accent
    // above, so it is not treated as absent.
    EXPECT_EQ(MacAccent::colour(9, "").systemName, "systemOrange");
    EXPECT_EQ(MacAccent::colour(-1, "").systemName, "systemIndigo");
    EXPECT_EQ(MacAccent::palette.size(), 8u);
    EXPECT_EQ(MacAccent::palette[3].light.blue, 255);
    // Equality is by name only.
    EXPECT_EQ((MacAccent::Colour{"systemBlue", {}, {}}), MacAccent::palette[3]);
}

TEST(FirstRun, ShowsOnlyBeforeAnythingIsPaired) {
    EXPECT_TRUE(FirstRun::shouldShow(false, 0));
    EXPECT_FALSE(FirstRun::shouldShow(true, 0));
    EXPECT_FALSE(FirstRun::shouldShow(false, 1));
    EXPECT_FALSE(FirstRun::shouldShow(true, 2));
}

}  // namespace
}  // namespace duvo
