#include "DuvoKit/Clipboard/ClipboardAssembler.h"
#include "DuvoKit/Clipboard/ClipboardRules.h"
#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "DuvoKit/Clipboard/ClipboardWatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

namespace duvo {
namespace {

using ::testing::ElementsAre;

Bytes filled(std::size_t size, std::uint8_t seed = 1) {
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// A pasteboard offering these types with these sizes of bytes (a size of -1: offered, but its
// bytes cannot be had).
struct Pasteboard {
    std::vector<std::pair<std::string, long>> offered;

    std::vector<std::string> types() const {
        std::vector<std::string> names;
        for (const auto& [type, size] : offered) names.push_back(type);
        return names;
    }
    std::optional<Bytes> data(const std::string& type) const {
        for (const auto& [name, size] : offered) {
            if (name == type) return size < 0 ? std::nullopt : std::optional<Bytes>(Bytes(size, 'x'));
        }
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> selectedTypes() const {
        auto items = ClipboardRules::select(types(), [this](const std::string& t) { return data(t); });
        if (!items) return std::nullopt;
        std::vector<std::string> names;
        for (const auto& item : *items) names.push_back(item.type);
        return names;
    }
};

TEST(ClipboardRules, SelectsCarriedTypesInPreferenceOrder) {
    using Types = std::vector<std::string>;
    struct Case {
        const char* what;
        Pasteboard pasteboard;
        std::optional<Types> expected;
    };
    const Case cases[] = {
        {"PNG beats TIFF, text first",
         {{{"public.tiff", 10}, {"public.png", 10}, {"public.utf8-plain-text", 10}}},
         Types{"public.utf8-plain-text", "public.png"}},
        {"TIFF alone", {{{"public.tiff", 10}}}, Types{"public.tiff"}},
        {"concealed", {{{"org.nspasteboard.ConcealedType", 0}, {"public.utf8-plain-text", 10}}}, std::nullopt},
        {"password manager", {{{"public.html", 3}, {"com.agilebits.onepassword", 1}}}, std::nullopt},
        {"too large together: least preferred dropped",
         {{{"public.png", 19'999'500}, {"public.utf8-plain-text", 1'000}}},
         Types{"public.utf8-plain-text"}},
        {"one item over the limit", {{{"public.png", 20'000'001}}}, std::nullopt},
        {"one item at the limit", {{{"public.png", 20'000'000}}}, Types{"public.png"}},
        {"unsuppliable type skipped", {{{"public.rtf", -1}, {"public.html", 5}}}, Types{"public.html"}},
        {"nothing suppliable", {{{"public.rtf", -1}}}, std::nullopt},
        {"no carried type", {{{"com.example.private", 5}}}, std::nullopt},
        {"each type once", {{{"public.url", 4}, {"public.url", 4}}}, Types{"public.url"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.pasteboard.selectedTypes(), c.expected) << c.what;
}

TEST(ClipboardTransfer, PartsJoinToABinaryPropertyListThatDecodes) {
    const std::vector<ClipboardItem> items{{"public.utf8-plain-text", {'h', 'i'}}, {"public.png", filled(1000)},
                                           {"public.html", {}}};
    const auto parts = ClipboardTransfer::parts(items);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    const Bytes& encoded = parts->front();
    ASSERT_GE(encoded.size(), 8u);
    EXPECT_EQ(std::string(encoded.begin(), encoded.begin() + 8), "bplist00");
    EXPECT_EQ(ClipboardTransfer::items(encoded), items);
}

TEST(ClipboardTransfer, CutsAtSixHundredThousandBytes) {
    // Find the item size whose encoding is exactly one part long; one more byte makes two.
    auto encodedSize = [](std::size_t dataSize) {
        auto parts = ClipboardTransfer::parts({{"public.png", Bytes(dataSize, 7)}});
        std::size_t total = 0;
        for (const auto& p : *parts) total += p.size();
        return total;
    };
    const std::size_t overhead = encodedSize(599'000) - 599'000;
    const std::size_t exact = ClipboardTransfer::partBytes - overhead;
    ASSERT_EQ(encodedSize(exact), 600'000u);

    auto one = ClipboardTransfer::parts({{"public.png", Bytes(exact, 7)}});
    ASSERT_EQ(one->size(), 1u);
    auto two = ClipboardTransfer::parts({{"public.png", Bytes(exact + 1, 7)}});
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].size(), 600'000u);
    EXPECT_EQ((*two)[1].size(), 1u);

    auto empty = ClipboardTransfer::parts({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 1u);
    EXPECT_EQ(ClipboardTransfer::items(empty->front()), std::vector<ClipboardItem>{});
}

TEST(ClipboardTransfer, RefusesWhatIsNotAnItemList) {
    auto encode = [](plist_t root) {
        char* raw = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(root, &raw, &length);
        Bytes bytes(raw, raw + length);
        plist_to_bin_free(raw);
        plist_free(root);
        return bytes;
    };
    auto dictWith = [](std::initializer_list<std::pair<const char*, plist_t>> entries) {
        plist_t dict = plist_new_dict();
        for (auto [key, value] : entries) plist_dict_set_item(dict, key, value);
        return dict;
    };
    auto arrayOf = [](plist_t item) {
        plist_t array = plist_new_array();
        plist_array_append_item(array, item);
        return array;
    };
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"not a property list", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"top level not an array", encode(plist_new_string("public.png"))},
        {"entry not a dictionary", encode(arrayOf(plist_new_string("x")))},
        {"no data", encode(arrayOf(dictWith({{"type", plist_new_string("public.png")}})))},
        {"no type", encode(arrayOf(dictWith({{"data", plist_new_data("ab", 2)}})))},
        {"type not text",
         encode(arrayOf(dictWith({{"type", plist_new_uint(3)}, {"data", plist_new_data("ab", 2)}})))},
        {"data as text",
         encode(arrayOf(dictWith({{"type", plist_new_string("t")}, {"data", plist_new_string("ab")}})))},
    };
    for (const auto& [what, bytes] : cases) EXPECT_EQ(ClipboardTransfer::items(bytes), std::nullopt) << what;

    // Cut-off and scrambled encodings of a real list are refused, never read past their end.
    const Bytes good = ClipboardTransfer::parts({{"public.png", filled(300)}})->front();
    for (std::size_t size = 0; size < good.size(); size += 7) {
        EXPECT_EQ(ClipboardTransfer::items(Bytes(good.begin(), good.begin() + size)), std::nullopt) << size;
    }
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes scrambled = good;
        scrambled[8 + random() % (scrambled.size() - 8)] ^= static_cast<std::uint8_t>(1 + random() % 255);
        ClipboardTransfer::items(scrambled);  // any answer, but no fault
    }
}

// The assembler fed by the parts of one list.
struct AssemblerFixture : ::testing::Test {
    ClipboardAssembler assembler;
    const Uuid transfer = Uuid::random();
    std::vector<ClipboardItem> sent;
    std::vector<Bytes> parts;

    void cut(std::size_t dataSize) {
        sent = {{"public.utf8-plain-text", filled(100, 3)}, {"public.png", filled(dataSize, 9)}};
        parts = *ClipboardTransfer::parts(sent);
    }
    std::optional<std::vector<ClipboardItem>> add(std::int64_t part, std::int64_t count = -1) {
        const Bytes bytes = part >= 0 && part < static_cast<std::int64_t>(parts.size()) ? parts[part] : Bytes{1};
        return assembler.add(transfer, part, count < 0 ? static_cast<std::int64_t>(parts.size()) : count, bytes);
    }
};

TEST_F(AssemblerFixture, PartsInAnyOrderCompleteOnTheLast) {
    cut(1'500'000);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(add(2), std::nullopt);
    EXPECT_EQ(add(0), std::nullopt);
    EXPECT_EQ(add(0), std::nullopt);  // again: replaces, does not complete early
    EXPECT_EQ(add(1), sent);
    EXPECT_FALSE(assembler.transfer());
    EXPECT_TRUE(assembler.received().empty());
}

TEST_F(AssemblerFixture, TwentyMillionBytesTravelByteExact) {
    const std::vector<ClipboardItem> big{{"public.png", filled(20'000'000, 42)}};
    ASSERT_TRUE(ClipboardRules::select({"public.png"}, [&](const std::string&) { return big[0].data; }));
    parts = *ClipboardTransfer::parts(big);
    EXPECT_EQ(parts.size(), 34u);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i].size(), ClipboardTransfer::partBytes);

    std::vector<std::int64_t> order(parts.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::optional<std::vector<ClipboardItem>> result;
    for (std::size_t i = 0; i < order.size(); ++i) {
        result = add(order[i]);
        if (i + 1 < order.size()) {
            ASSERT_EQ(result, std::nullopt) << "completed after " << i + 1 << " parts";
        }
    }
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result == big);
}

TEST_F(AssemblerFixture, OutOfBoundsPartsLeaveTheTransferIntact) {
    cut(1'500'000);
    ASSERT_EQ(add(0), std::nullopt);
    struct Case {
        std::int64_t part, count;
        std::size_t size;
    };
    const Case cases[] = {{0, 0, 10},  {0, 69, 10},     {-1, 3, 10},
                          {3, 3, 10},  {1, 3, 600'001}, {0, std::numeric_limits<std::int64_t>::min(), 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(assembler.add(transfer, c.part, c.count, Bytes(c.size, 1)), std::nullopt);
        EXPECT_EQ(assembler.received().size(), 1u);
        EXPECT_EQ(assembler.received().at(0), parts[0]);
    }
    EXPECT_EQ(add(1), std::nullopt);
    EXPECT_EQ(add(2), sent);
}

TEST_F(AssemblerFixture, DisagreeingPartCountsNeverComplete) {
    cut(1'500'000);  // three parts
    EXPECT_EQ(add(0, 3), std::nullopt);
    EXPECT_EQ(add(1, 2), std::nullopt);  // claims two parts: with part 0 that would be "all"
    EXPECT_EQ(add(1, 4), std::nullopt);
    EXPECT_EQ(assembler.parts(), 3);
    EXPECT_EQ(assembler.received().size(), 1u);
    EXPECT_EQ(add(2, 3), std::nullopt);
    EXPECT_EQ(add(1, 3), sent);

    // A transfer that starts with a short count stays short: its other parts are refused.
    ClipboardAssembler other;
    const Uuid id = Uuid::random();
    EXPECT_EQ(other.add(id, 0, 2, parts[0]), std::nullopt);
    EXPECT_EQ(other.add(id, 2, 3, parts[2]), std::nullopt);
    EXPECT_EQ(other.add(id, 1, 3, parts[1]), std::nullopt);
    EXPECT_EQ(other.received().size(), 1u);
}

TEST_F(AssemblerFixture, NewerTransferDiscardsTheUnfinishedOne) {
    cut(1'500'000);
    add(0);
    add(1);
    const Uuid newer = Uuid::random();
    const auto small = *ClipboardTransfer::parts({{"public.url", {'u'}}});
    EXPECT_EQ(assembler.add(newer, 0, 2, small[0]), std::nullopt);
    EXPECT_EQ(add(2), std::nullopt);  // the old transfer starts over and cannot complete
    EXPECT_EQ(assembler.received().size(), 1u);
}

TEST_F(AssemblerFixture, OnePartCompletesAtOnceAndGarbageIsDropped) {
    const auto small = *ClipboardTransfer::parts({{"public.url", {'u'}}});
    EXPECT_EQ(assembler.add(transfer, 0, 1, small[0]), (std::vector<ClipboardItem>{{"public.url", {'u'}}}));
    EXPECT_EQ(assembler.add(transfer, 0, 1, Bytes{'n', 'o'}), std::nullopt);
    EXPECT_FALSE(assembler.transfer());
}

TEST(ClipboardWatch, NoticesEachChangeOnceAndNotItsOwnWrites) {
    ClipboardWatch watch(4);
    EXPECT_TRUE(watch.changed(5));
    EXPECT_FALSE(watch.changed(5));
    watch.wrote(6);
    EXPECT_FALSE(watch.changed(6));
    EXPECT_TRUE(watch.changed(3));
}

}  // namespace
}  // namespace duvo
