/*
 * Tests the clipboard's way from one machine to the other: which offered types are picked, how a
 * list of items is encoded and cut into parts, how the parts are joined and decoded, and how
 * changes are noticed. Many refusals are checked on property lists built byte by byte with
 * HandMadePlist, as an ordinary encoder would not write them. The assembler tests share a fixture
 * whose list of parts must be filled, by cut() or by the test itself, before its add() is used.
 * Scrambled bytes and shuffled orders come from fixed seeds, so a failing round can be repeated.
 */
#include "DuvoKit/Clipboard/ClipboardAssembler.h"
#include "DuvoKit/Clipboard/ClipboardRules.h"
#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "DuvoKit/Clipboard/ClipboardWatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>

namespace duvo {

// Failures show an item's type and size rather than its raw bytes.
void PrintTo(const ClipboardItem& item, std::ostream* out) {
    *out << '{' << ::testing::PrintToString(item.type) << ", " << item.data.size() << " bytes}";
}

namespace {

using ::testing::ElementsAre;

// Gives the same bytes for the same size and seed. The state is a linear congruential sequence
// modulo 2^32, and the top byte is taken because the low bits of such a sequence repeat after
// short periods. Varied bytes make a swapped or misplaced part show up in a comparison, which a
// constant fill would hide.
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
    // The first entry with the name decides. A name that is not offered gives none, just like one
    // whose bytes cannot be had.
    std::optional<Bytes> data(const std::string& type) const {
        for (const auto& [name, size] : offered) {
            if (name == type) return size < 0 ? std::nullopt : std::optional<Bytes>(Bytes(size, 'x'));
        }
        return std::nullopt;
    }
    // Runs the real selection with this pasteboard as the source and keeps only the names, in the
    // order chosen, so a case can state its result without any bytes.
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
    // The limit lies at 20,000,000 bytes: one item of that size passes and one byte more fails. An
    // image of 19,999,500 and a text of 1,000 come to 20,000,500 together, so the image goes and
    // the text stays. A concealed marker stops the whole selection even when it has 0 bytes
    // itself.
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
    // The item without bytes checks that an empty value survives the round trip instead of being
    // dropped or refused.
    const std::vector<ClipboardItem> items{{"public.utf8-plain-text", {'h', 'i'}}, {"public.png", filled(1000)},
                                           {"public.html", {}}};
    const auto parts = ClipboardTransfer::parts(items);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    const Bytes& encoded = parts->front();
    // An assertion and not an expectation, as the next line would read past the end of a shorter
    // encoding.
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
    // Measured close to the limit and not on a small item, because the length field and the offset
    // table entries widen as the data grows. If the overhead came to 100 bytes, the exact size
    // would be 599,900.
    const std::size_t overhead = encodedSize(599'000) - 599'000;
    const std::size_t exact = ClipboardTransfer::partBytes - overhead;
    // Confirms that the overhead is the same at the size worked out from it; otherwise the two
    // cases below would not sit on the boundary.
    ASSERT_EQ(encodedSize(exact), 600'000u);

    auto one = ClipboardTransfer::parts({{"public.png", Bytes(exact, 7)}});
    ASSERT_EQ(one->size(), 1u);
    auto two = ClipboardTransfer::parts({{"public.png", Bytes(exact + 1, 7)}});
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].size(), 600'000u);
    EXPECT_EQ((*two)[1].size(), 1u);

    // An empty list still makes one part, and that part reads back as an empty list, which is a
    // different answer from none.
    auto empty = ClipboardTransfer::parts({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 1u);
    EXPECT_EQ(ClipboardTransfer::items(empty->front()), std::vector<ClipboardItem>{});
}

TEST(ClipboardTransfer, RefusesWhatIsNotAnItemList) {
    // Takes over the root: the bytes are copied out, then both libplist's buffer and the whole
    // tree are freed, so a caller must not use the node again.
    auto encode = [](plist_t root) {
        char* raw = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(root, &raw, &length);
        Bytes bytes(raw, raw + length);
        plist_to_bin_free(raw);
        plist_free(root);
        return bytes;
    };
    // The dictionary owns the values once they are set, so freeing the root in encode() frees them
    // too.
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
    // From the third entry on the encoding itself is valid, and only the shape of the list or the
    // kind of a value is wrong.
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
    // Each cut loses at least the last byte, and with it part of the 32-byte trailer a reader
    // needs to find the objects.
    for (std::size_t size = 0; size < good.size(); size += 7) {
        EXPECT_EQ(ClipboardTransfer::items(Bytes(good.begin(), good.begin() + size)), std::nullopt) << size;
    }
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes scrambled = good;
        // The value is 1 to 255 and never 0, so the xor does change a byte in each round. The
        // index starts at 8 to leave the header whole, as a broken header would end the reading at
        // once.
        scrambled[8 + random() % (scrambled.size() - 8)] ^= static_cast<std::uint8_t>(1 + random() % 255);
        ClipboardTransfer::items(scrambled);  // any answer, but no fault
    }
}

// Puts parts end to end in list order, without going through an assembler.
Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A binary property list put together field by field, so that a test can write whatever a
// hostile sender could: any object, any reference, any trailer.
struct HandMadePlist {
    // Bytes per object reference. array() and dict() use it when they are called, so it must be
    // set before the objects are built; a later change reaches the trailer alone.
    std::uint8_t refSize = 1;
    // Bytes per entry of the offset table, used only when bytes() writes the table and the
    // trailer, so it can still be changed after finish().
    std::uint8_t offsetSize = 4;
    std::vector<Bytes> objects;
    // Filled in by finish() from the objects; a test may overwrite any of them afterwards.
    std::vector<std::uint64_t> offsets;
    // What the trailer claims, which may disagree with the objects and offsets really written.
    std::uint64_t objectCount = 0;
    // Index of the root object. finish() does not touch it.
    std::uint64_t top = 0;
    std::uint64_t tableOffset = 0;

    // Writes the lowest `width` bytes, most significant first: 0x0102 gives 01 02 at width 2 and
    // just 02 at width 1. Positions above the eighth byte are written as 0, because shifting a
    // 64-bit value by 64 or more is undefined; the case with nine-byte offsets needs this.
    static void put(Bytes& out, std::uint64_t value, std::size_t width) {
        for (std::size_t i = width; i-- > 0;) out.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
    }
    // An object's marker: its kind and the count of its elements, inline or as a following integer.
    static Bytes marker(std::uint8_t kind, std::uint64_t count) {
        // Three bytes of data give the single marker 0x43. From 15 on the low half is 0xF and an
        // integer follows, 0x13 announcing one of 2^3 = 8 bytes, so 20 bytes of data begin with 4F
        // 13 and end the count with 14.
        if (count < 15) return {static_cast<std::uint8_t>(kind << 4 | count)};
        Bytes out{static_cast<std::uint8_t>(kind << 4 | 0xF), 0x13};
        put(out, count, 8);
        return out;
    }
    static Bytes data(const Bytes& bytes) {
        Bytes out = marker(0x4, bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    }
    // Copies the bytes as given, even those above 0x7F, so a test can put UTF-8 where the format
    // expects ASCII.
    static Bytes ascii(std::string_view text) {
        Bytes out = marker(0x5, text.size());
        out.insert(out.end(), text.begin(), text.end());
        return out;
    }
    // The count is of 16-bit units, not of bytes or characters, and a lone surrogate is written
    // like any other unit.
    static Bytes utf16(std::u16string_view text) {
        Bytes out = marker(0x6, text.size());
        for (char16_t unit : text) put(out, unit, 2);
        return out;
    }
    // References are indexes into `objects`. One too large for refSize bytes would lose its high
    // bytes.
    Bytes array(const std::vector<std::uint64_t>& references) const {
        Bytes out = marker(0xA, references.size());
        for (auto reference : references) put(out, reference, refSize);
        return out;
    }
    // All key references come first, then all value references: the i-th key belongs to the i-th
    // value. The count written is that of the keys, so both lists must be equally long for a
    // well-formed dictionary.
    Bytes dict(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& values) const {
        Bytes out = marker(0xD, keys.size());
        for (auto reference : keys) put(out, reference, refSize);
        for (auto reference : values) put(out, reference, refSize);
        return out;
    }

    // Lays the objects out behind the 8-byte header: objects of 2 and 5 bytes get the offsets 8
    // and 10, and the table starts at 15. It must run again after an object is added or replaced,
    // and it overwrites the offsets, count and table offset, so damage to those has to come after
    // it.
    HandMadePlist& finish() {
        offsets.clear();
        std::uint64_t at = 8;
        for (const auto& object : objects) {
            offsets.push_back(at);
            at += object.size();
        }
        objectCount = objects.size();
        tableOffset = at;
        return *this;
    }
    // Writes what the fields say without checking that they agree with each other.
    Bytes bytes() const {
        Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        for (const auto& object : objects) out.insert(out.end(), object.begin(), object.end());
        for (auto offset : offsets) put(out, offset, offsetSize);
        // The trailer starts here and is 32 bytes long: six zeros, the two sizes, and three 8-byte
        // numbers.
        out.insert(out.end(), 6, 0);
        out.push_back(offsetSize);
        out.push_back(refSize);
        put(out, objectCount, 8);
        put(out, top, 8);
        put(out, tableOffset, 8);
        return out;
    }

    // One item whose type is the given string object (and whose data is "ab"), laid out as an
    // encoder would: the array, its dictionary, the two keys, the two values.
    static HandMadePlist item(Bytes typeObject) {
        HandMadePlist plist;
        // The cases further down rely on these indexes: 0 is the array, 1 the dictionary, 2 and 3
        // the keys, 4 the type and 5 the data.
        plist.objects = {plist.array({1}), plist.dict({2, 3}, {4, 5}), ascii("type"), ascii("data"),
                         std::move(typeObject), data({'a', 'b'})};
        plist.finish();
        return plist;
    }
};

TEST(ClipboardTransfer, RefusesHostileEncodingsWithoutFollowingThem) {
    // All 64 bits set, so adding even 1 wraps around to 0.
    constexpr std::uint64_t huge = ~std::uint64_t{0};
    auto item = [] { return HandMadePlist::item(HandMadePlist::ascii("public.png")); };
    // Works on a copy that finish() has already laid out, so the damage stays in the bytes unless
    // the change calls finish() itself.
    auto changed = [](HandMadePlist plist, const std::function<void(HandMadePlist&)>& change) {
        change(plist);
        return plist.bytes();
    };
    const HandMadePlist layout;  // one-byte references, as item() has them
    // Lays the list out again around the new object, so the offsets are right and the object alone
    // is at fault.
    auto replaced = [&](std::size_t index, Bytes object) {
        HandMadePlist plist = item();
        plist.objects[index] = std::move(object);
        return plist.finish().bytes();
    };
    // Object i is an array holding only object i + 1, and the last one is empty: a depth of 3
    // gives [[[]]]. References take four bytes because an index near 100,000 does not fit in two,
    // which end at 65,535.
    auto nested = [](std::size_t depth) {
        HandMadePlist plist;
        plist.refSize = 4;
        for (std::size_t i = 0; i + 1 < depth; ++i) plist.objects.push_back(plist.array({i + 1}));
        plist.objects.push_back(plist.array({}));
        return plist.finish().bytes();
    };
    // Object 0 lists object 0, so a reader that simply followed references would never come to an
    // end.
    auto selfContaining = [] {
        HandMadePlist plist;
        plist.objects = {plist.array({0})};
        return plist.finish().bytes();
    };
    // The value under "data" is object 0, the outer array, which closes a loop through the
    // dictionary.
    auto dataIsTheRoot = [] {
        HandMadePlist plist;
        plist.objects = {plist.array({1}), plist.dict({2, 3}, {4, 0}), HandMadePlist::ascii("type"),
                         HandMadePlist::ascii("data"), HandMadePlist::ascii("public.png")};
        return plist.finish().bytes();
    };
    // The same small dictionary listed many times, or with data that, listed 64 times, comes to
    // more than a transfer's largest size: what is read may never outgrow what was received.
    auto repeated = [](std::size_t times, std::size_t dataSize) {
        // Each listing costs one reference byte here but a full copy of the data once read: 64
        // listings of 700,000 bytes come to 44,800,000 from an encoding of little more than
        // 700,000.
        HandMadePlist plist;
        plist.objects = {plist.array(std::vector<std::uint64_t>(times, 1)), plist.dict({2, 3}, {4, 5}),
                         HandMadePlist::ascii("type"), HandMadePlist::ascii("data"),
                         HandMadePlist::ascii("public.png"), HandMadePlist::data(Bytes(dataSize, 'x'))};
        return plist.finish().bytes();
    };
    // A 45-byte part: one object, no offset table to speak of, and a trailer whose offset table
    // lies so far on that adding it to any address wraps around.
    auto wrappingTable = [] {
        HandMadePlist plist;
        plist.objects = {Bytes{0xA1, 0x00, 0x00, 0x00, 0x00}};
        plist.finish();
        // With the table gone the size is 8 + 5 + 32 = 45 bytes, while the trailer still claims
        // one object.
        plist.offsets.clear();
        // This is 2^64 − 8, so adding it to a position wraps to 8 bytes before that position.
        plist.tableOffset = huge - 7;
        return plist.bytes();
    };

    // Unchanged, the pieces the cases are made from are read.
    ASSERT_EQ(ClipboardTransfer::items(item().bytes()), (std::vector<ClipboardItem>{{"public.png", {'a', 'b'}}}));
    // The full number of items is read here and one more is refused below, so that refusal comes
    // from the count and not from the repetition.
    ASSERT_EQ(ClipboardTransfer::items(repeated(ClipboardTransfer::maxItems, 2))->size(), ClipboardTransfer::maxItems);

    // An item has the objects 0 to 5, so 6 is the first index out of range, both for the top
    // object and for a reference. Its table takes 6 × 4 = 24 bytes, and moving the start on by 30
    // puts it 6 bytes into the trailer.
    const std::pair<const char*, Bytes> cases[] = {
        {"100,000 nested arrays", nested(100'000)},
        {"an array that holds itself", selfContaining()},
        {"data that refers back to the root", dataIsTheRoot()},
        {"more items than a transfer holds", repeated(ClipboardTransfer::maxItems + 1, 2)},
        {"items larger together than a transfer", repeated(64, 700'000)},
        {"object count beyond the data", changed(item(), [](auto& p) { p.objectCount = std::uint64_t{1} << 40; })},
        {"object count zero", changed(item(), [](auto& p) { p.objectCount = 0; })},
        {"offset size zero", changed(item(), [](auto& p) { p.offsetSize = 0; })},
        {"offset size nine", changed(item(), [](auto& p) { p.offsetSize = 9; })},
        {"reference size zero", changed(item(), [](auto& p) { p.refSize = 0; })},
        {"top object beyond the count", changed(item(), [](auto& p) { p.top = 6; })},
        {"offset table after the end", changed(item(), [](auto& p) { p.tableOffset = 4096; })},
        {"offset table in the header", changed(item(), [](auto& p) { p.tableOffset = 2; })},
        {"offset table in the trailer", changed(item(), [](auto& p) { p.tableOffset += 30; })},
        {"offset table wrapping around", wrappingTable()},
        {"offset table size wrapping around",
         changed(item(), [](auto& p) {
             // 2^61 entries of 8 bytes make 2^64, which wraps to 0, so a plain 64-bit product
             // would seem to fit.
             p.objectCount = std::uint64_t{1} << 61;
             p.offsetSize = 8;
         })},
        {"offset table end wrapping around",
         changed(item(), [](auto& p) {
             // The product is 2^64 − 16 and does not wrap yet; adding the table's offset does. The
             // objects take 31 bytes after the header, so the table starts at 39 and the sum comes
             // out as 23.
             p.objectCount = (std::uint64_t{1} << 63) - 8;
             p.offsetSize = 2;
         })},
        {"object inside the offset table", changed(item(), [](auto& p) { p.offsets[5] = p.tableOffset; })},
        {"object inside the header", changed(item(), [](auto& p) { p.offsets[0] = 3; })},
        {"object offset wrapping around",
         changed(item(), [](auto& p) {
             // Eight-byte entries are needed to hold the value below; four bytes would keep only
             // its low half.
             p.offsetSize = 8;
             p.offsets[5] = huge;
         })},
        {"reference beyond the objects", replaced(0, layout.array({6}))},
        {"array longer than the data", replaced(0, {0xAF, 0x13, 0x40, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"data longer than the data", replaced(5, {0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0})},
        {"data of negative length", replaced(5, {0x4F, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        {"count in a sixteen-byte integer", replaced(5, {0x4F, 0x14, 0, 2})},
        {"count that is not an integer", replaced(5, {0x4F, 0x51, '2', 'a', 'b'})},
        {"key that is not text", replaced(2, HandMadePlist::data({'t', 'y', 'p', 'e'}))},
        {"type that is a number", replaced(4, {0x10, 0x07})},
        {"same key twice", replaced(1, layout.dict({2, 2, 3}, {4, 4, 5}))},
        {"nested value under another key",
         changed(item(), [](auto& p) {
             // The new key is object 6, and its value is object 0, the outer array. Type and data
             // are still right, so the extra entry alone causes the refusal. The offsets must be
             // laid out again because the dictionary has grown.
             p.objects.push_back(HandMadePlist::ascii("more"));
             p.objects[1] = p.dict({2, 3, 6}, {4, 5, 0});
             p.finish();
         })},
    };
    for (const auto& [what, bytes] : cases) EXPECT_EQ(ClipboardTransfer::items(bytes), std::nullopt) << what;

    // The nested one arrives as two parts, as it would from the other side.
    const Bytes deep = nested(100'000);
    // 99,999 arrays of 5 bytes, an empty one, the header, 400,000 bytes of table and the trailer
    // make 900,036 bytes: more than one part and less than two full ones.
    ASSERT_GT(deep.size(), ClipboardTransfer::partBytes);
    ClipboardAssembler assembler;
    const Uuid transfer = Uuid::random();
    const auto middle = deep.begin() + ClipboardTransfer::partBytes;
    // The second part goes first. The next call therefore has everything, and gives none because
    // the joined bytes are refused, not because a part is missing.
    EXPECT_EQ(assembler.add(transfer, 1, 2, Bytes(middle, deep.end())), std::nullopt);
    EXPECT_EQ(assembler.add(transfer, 0, 2, Bytes(deep.begin(), middle)), std::nullopt);
}

// Type names that could not be sent on as they were read: the encoder's C strings end at a zero
// byte, and it re-encodes text it takes to be UTF-8.
TEST(ClipboardTransfer, TypeNamesAreTextThatCanBeSentOn) {
    // The length of 10 is passed along because a view made from a bare literal would end at the
    // zero. The overlong form C0 80 spells a zero in two bytes, neither of which is itself zero.
    const std::pair<const char*, Bytes> unreadable[] = {
        {"zero byte", HandMadePlist::item(HandMadePlist::ascii({"public\0png", 10})).bytes()},
        {"overlong zero in ASCII", HandMadePlist::item(HandMadePlist::ascii("public\xC0\x80png")).bytes()},
        {"UTF-8 in ASCII", HandMadePlist::item(HandMadePlist::ascii("public.\xC3\xBC")).bytes()},
        {"zero unit", HandMadePlist::item(HandMadePlist::utf16({u"public\0png", 10})).bytes()},
        {"lone leading surrogate", HandMadePlist::item(HandMadePlist::utf16(u"public\xD800png")).bytes()},
        {"lone trailing surrogate", HandMadePlist::item(HandMadePlist::utf16(u"public\xDC00png")).bytes()},
        {"leading surrogate at the end", HandMadePlist::item(HandMadePlist::utf16(u"public\xD83D")).bytes()},
    };
    for (const auto& [what, bytes] : unreadable) EXPECT_EQ(ClipboardTransfer::items(bytes), std::nullopt) << what;

    using namespace std::string_view_literals;
    // The sv suffix keeps the zero inside the text. ED A0 80 would decode to the surrogate U+D800
    // and F4 90 80 80 to U+110000, one past the last code point; E2 82 opens a three-byte
    // character and lacks its third byte.
    const std::pair<const char*, std::string_view> unsendable[] = {
        {"zero byte", "public\0png"sv},
        {"overlong zero", "public\xC0\x80png"sv},
        {"surrogate", "public\xED\xA0\x80"sv},
        {"beyond U+10FFFF", "public\xF4\x90\x80\x80"sv},
        {"cut short", "public\xE2\x82"sv},
        {"stray continuation byte", "public\x80"sv},
        {"never a UTF-8 byte", "public\xFF"sv},
    };
    for (const auto& [what, type] : unsendable) {
        EXPECT_EQ(ClipboardTransfer::parts({{std::string(type), {'x'}}}), std::nullopt) << what;
    }
}

// Whatever is read can be sent on, and reading what was sent gives the same items: checked on
// what other encoders may write and on damaged copies of an encoding with ASCII and UTF-16
// type names.
TEST(ClipboardTransfer, WhatIsReadIsSentOnUnchanged) {
    using Items = std::vector<ClipboardItem>;
    // Gives none both when the list cannot be sent and when what was sent cannot be read, so
    // either failure shows up in the comparison.
    auto sentOn = [](const Items& read) {
        const auto sent = ClipboardTransfer::parts(read);
        return sent ? ClipboardTransfer::items(joined(*sent)) : std::nullopt;
    };
    auto otherLayout = [] {
        // Keys in the other order, one data object shared by two items, a key this side does
        // not know, two-byte references and one-byte offsets.
        HandMadePlist plist;
        // Must come before the calls of array() and dict() below, which write references at this
        // width.
        plist.refSize = 2;
        // One byte is enough for the offsets: the last object starts at 92.
        plist.offsetSize = 1;
        // Both dictionaries take their data from object 5. In the first, object 6 serves twice, as
        // the type and as the value of the unknown key "note"; a string under such a key is
        // accepted, unlike the array in the earlier refusal.
        plist.objects = {plist.array({1, 2}),
                         plist.dict({3, 4, 7}, {5, 6, 6}),
                         plist.dict({4, 3}, {8, 5}),
                         HandMadePlist::ascii("data"),
                         HandMadePlist::ascii("type"),
                         HandMadePlist::data(Bytes(20, 'x')),
                         HandMadePlist::ascii("public.html"),
                         HandMadePlist::ascii("note"),
                         HandMadePlist::utf16(u"public.url")};
        return plist.finish().bytes();
    };
    const Bytes ab{'a', 'b'};
    // A name in UTF-16 is read into UTF-8: U+1F600 takes two units there and becomes the four
    // bytes F0 9F 98 80. The name of 40 letters needs the long form of the count, which begins at
    // 15.
    const std::pair<Bytes, Items> written[] = {
        {HandMadePlist::item(HandMadePlist::utf16(u"public.\u00fc\U0001F600")).bytes(),
         Items{{"public.\xC3\xBC\xF0\x9F\x98\x80", ab}}},
        {HandMadePlist::item(HandMadePlist::ascii(std::string(40, 't'))).bytes(), Items{{std::string(40, 't'), ab}}},
        {otherLayout(), Items{{"public.html", Bytes(20, 'x')}, {"public.url", Bytes(20, 'x')}}},
    };
    for (const auto& [bytes, expected] : written) {
        EXPECT_EQ(ClipboardTransfer::items(bytes), expected);
        EXPECT_EQ(sentOn(expected), expected);
    }

    // The longest list a reader takes is sent; a longer one is not, as it could not be read.
    const Items longest(ClipboardTransfer::maxItems, {"public.png", {'x'}});
    EXPECT_EQ(sentOn(longest), longest);
    auto tooLong = longest;
    tooLong.push_back(longest.front());
    EXPECT_EQ(ClipboardTransfer::parts(tooLong), std::nullopt);

    // Damaged copies: a byte or two of the objects, offsets or trailer set at random.
    const Items items{{"public.utf8-plain-text", {'h', 'i'}},
                      {"public.\xC3\xBC\xF0\x9F\x98\x80", filled(40)},
                      {"public.html", {}}};
    const Bytes good = joined(*ClipboardTransfer::parts(items));
    ASSERT_EQ(ClipboardTransfer::items(good), items);

    std::mt19937 random(11);
    int accepted = 0;
    for (int round = 0; round < 20'000; ++round) {
        Bytes damaged = good;
        for (int flips = 1 + random() % 2; flips > 0; --flips) {
            // The new value can equal the old one, so a round may leave the copy as it was. The
            // header is kept whole here too.
            damaged[8 + random() % (damaged.size() - 8)] = static_cast<std::uint8_t>(random());
        }
        const auto read = ClipboardTransfer::items(damaged);
        // Refusing a damaged copy is a right answer; only a list that is read has to survive being
        // sent on.
        if (!read) continue;
        ++accepted;
        ASSERT_EQ(sentOn(*read), read) << "round " << round;
    }
    // Had no round been accepted, the loop above would have compared nothing.
    EXPECT_GT(accepted, 0);
}

// The assembler fed by the parts of one list.
struct AssemblerFixture : ::testing::Test {
    ClipboardAssembler assembler;
    const Uuid transfer = Uuid::random();
    std::vector<ClipboardItem> sent;
    std::vector<Bytes> parts;

    // With 1,500,000 bytes of image the encoding makes three parts: two full ones and the rest.
    void cut(std::size_t dataSize) {
        sent = {{"public.utf8-plain-text", filled(100, 3)}, {"public.png", filled(dataSize, 9)}};
        parts = *ClipboardTransfer::parts(sent);
    }
    // A negative count means the true number of parts, so a test of negative counts has to call
    // the assembler itself. An index outside the list sends one filler byte instead of reading
    // past the parts.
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
    // Once complete, the assembler holds neither the transfer nor its parts.
    EXPECT_FALSE(assembler.transfer());
    EXPECT_TRUE(assembler.received().empty());
}

TEST_F(AssemblerFixture, TwentyMillionBytesTravelByteExact) {
    const std::vector<ClipboardItem> big{{"public.png", filled(20'000'000, 42)}};
    // Confirms that the selection lets an item of this size through, so what travels below is
    // something a pasteboard could really supply.
    ASSERT_TRUE(ClipboardRules::select({"public.png"}, [&](const std::string&) { return big[0].data; }));
    parts = *ClipboardTransfer::parts(big);
    // 33 full parts carry 19,800,000 bytes, and the other 200,000 with the encoding's overhead go
    // into the 34th.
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
    // One part is put in first, so that the refused ones below have something they could spoil.
    ASSERT_EQ(add(0), std::nullopt);
    struct Case {
        std::int64_t part, count;
        std::size_t size;
    };
    // The part with 600,001 bytes is one still missing, and wrong only by its single byte too
    // many. The last count is the lowest 64-bit number, where negating it or taking 1 away would
    // overflow.
    const Case cases[] = {{0, 0, 10},  {0, 69, 10},     {-1, 3, 10},
                          {3, 3, 10},  {1, 3, 600'001}, {0, std::numeric_limits<std::int64_t>::min(), 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(assembler.add(transfer, c.part, c.count, Bytes(c.size, 1)), std::nullopt);
        EXPECT_EQ(assembler.received().size(), 1u);
        // The cases that name part 0 must not replace the bytes already held.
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
    // The count that came with the first part stands, and the parts claiming 2 and 4 were not
    // stored.
    EXPECT_EQ(assembler.parts(), 3);
    EXPECT_EQ(assembler.received().size(), 1u);
    EXPECT_EQ(add(2, 3), std::nullopt);
    EXPECT_EQ(add(1, 3), sent);

    // A transfer that starts with a short count stays short: its other parts are refused.
    ClipboardAssembler other;
    const Uuid id = Uuid::random();
    EXPECT_EQ(other.add(id, 0, 2, parts[0]), std::nullopt);
    EXPECT_EQ(other.add(id, 2, 3, parts[2]), std::nullopt);
    // By its index this part would complete the pair, but its count of 3 disagrees with the 2 the
    // transfer began with.
    EXPECT_EQ(other.add(id, 1, 3, parts[1]), std::nullopt);
    EXPECT_EQ(other.received().size(), 1u);
}

TEST_F(AssemblerFixture, NewerTransferDiscardsTheUnfinishedOne) {
    cut(1'500'000);
    // With parts 0 and 1 of three in place only part 2 is missing, so the add(2) below would
    // complete the old transfer if it had been kept.
    add(0);
    add(1);
    const Uuid newer = Uuid::random();
    const auto small = *ClipboardTransfer::parts({{"public.url", {'u'}}});
    // Claims two parts although there is one, so the newer transfer stays unfinished as well.
    EXPECT_EQ(assembler.add(newer, 0, 2, small[0]), std::nullopt);
    EXPECT_EQ(add(2), std::nullopt);  // the old transfer starts over and cannot complete
    EXPECT_EQ(assembler.received().size(), 1u);
}

TEST_F(AssemblerFixture, OnePartCompletesAtOnceAndGarbageIsDropped) {
    const auto small = *ClipboardTransfer::parts({{"public.url", {'u'}}});
    EXPECT_EQ(assembler.add(transfer, 0, 1, small[0]), (std::vector<ClipboardItem>{{"public.url", {'u'}}}));
    // Complete by its count but not a property list: the answer is none, and the transfer is
    // forgotten rather than left waiting.
    EXPECT_EQ(assembler.add(transfer, 0, 1, Bytes{'n', 'o'}), std::nullopt);
    EXPECT_FALSE(assembler.transfer());
}

TEST(ClipboardWatch, NoticesEachChangeOnceAndNotItsOwnWrites) {
    ClipboardWatch watch(4);
    EXPECT_TRUE(watch.changed(5));
    EXPECT_FALSE(watch.changed(5));
    // Makes 6 the known number, so the next check does not report this side's own write as a
    // change.
    watch.wrote(6);
    EXPECT_FALSE(watch.changed(6));
    // A lower number is a change as well: the test is for a difference, not for growth.
    EXPECT_TRUE(watch.changed(3));
}

}  // namespace
}  // namespace duvo
