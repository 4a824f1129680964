/*
 * Checks the value records of the picker: equality and hashes of Macs and shared windows, the
 * initial and colour of a Mac, and the ids of apps, launchables and inputs. The model stays silent
 * when a new list equals the old one, so a field left out of the comparison would hide its
 * changes. Equal records must also hash alike, so both are tested side by side.
 */
#include "DuvoUI/Picker/PickerModel.h"

#include "Samples.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace duvo::ui {
namespace {

using test::mac;
using test::window;

// A change to one field of a Mac, and whether the copy must still equal the original.
struct MacChange {
    // Names the row in the output when it fails.
    const char* name;
    std::function<void(PickerMac&)> change;
    bool equal;
};

TEST(PickerRecords, MacEqualityComparesEveryFieldAndTextsByCanonicalForm) {
    const PickerMac base = mac("a", PickerMac::State::online, {window(1, "Mail", "Inbox"), window(2, "Notes", "List")});
    // A latency of 0 is a value and differs from having none. The windows are compared in order,
    // so swapping the two makes another record.
    const MacChange changes[] = {
        {"nothing", [](PickerMac&) {}, true},
        {"latency", [](PickerMac& m) { m.latency = 3; }, false},
        {"latency 0 against none", [](PickerMac& m) { m.latency = 0.0; }, false},
        {"lastSound", [](PickerMac& m) { m.lastSound = 99; }, false},
        {"window order", [](PickerMac& m) { std::swap(m.windows[0], m.windows[1]); }, false},
        {"decomposed name", [](PickerMac& m) { m.name = QString::fromUtf8("e\u0301"); }, false},
        {"microphoneInUse", [](PickerMac& m) { m.microphoneInUse = true; }, false},
        {"model", [](PickerMac& m) { m.model = QString(); }, false},
    };
    for (const auto& row : changes) {
        SCOPED_TRACE(row.name);
        PickerMac copy = base;
        row.change(copy);
        EXPECT_EQ(copy == base, row.equal);
        // Hashes are compared for equal records alone, since unequal ones are allowed to collide.
        if (row.equal) {
            EXPECT_EQ(hashValue(copy), hashValue(base));
        }
    }
    // The same text in composed and decomposed form is one name, and hashes alike.
    PickerMac composed = base;
    composed.name = QString::fromUtf8("\u00e9lan");
    PickerMac decomposed = base;
    // Two code units, e and a combining accent, where the composed form has one, so a plain
    // QString comparison would call the names different.
    decomposed.name = QString::fromUtf8("e\u0301lan");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(hashValue(composed), hashValue(decomposed));
}

TEST(PickerRecords, NegativeAndPositiveZeroAreEqualAndHashAlike) {
    SharedWindow positive{QUuid::createUuid(), "Mail", "com.example.mail", "Studio", true, 0.0, 0.0};
    // The copy keeps the random session id, so the numbers are all that can differ.
    SharedWindow negative = positive;
    // -0.0 == 0.0 holds although their bits differ, so a hash taken from the raw bits would split
    // two equal records.
    negative.megabits = -0.0;
    negative.fps = -0.0;
    EXPECT_EQ(positive, negative);
    EXPECT_EQ(hashValue(positive), hashValue(negative));
    negative.fps = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(positive, negative);
}

TEST(PickerRecords, InitialIsTheFirstCharacterInUpperCase) {
    // A character is what a reader sees, not one code unit: the accent stays with its letter and
    // is not composed. Upper case can be longer, as ß becomes SS, and an empty name gives a
    // question mark.
    const std::pair<const char*, const char*> rows[] = {
        {"", "?"}, {"studio", "S"}, {"\u00e9lan", "\u00c9"}, {"\u00dfx", "SS"}, {"e\u0301cole", "E\u0301"},
    };
    for (const auto& [name, initial] : rows) {
        SCOPED_TRACE(name);
        PickerMac m = mac("x");
        m.name = QString::fromUtf8(name);
        EXPECT_EQ(m.initial(), QString::fromUtf8(initial));
    }
}

TEST(PickerRecords, AccentWrapsIntoThePaletteBothWays) {
    // The palette has eight colours, so 8 lands on 0 and 9 on 1. The % of C++ keeps the sign, with
    // -1 % 8 being -1, so negative accents need lifting: -1 and -9 both land on 7.
    const std::pair<int, const char*> rows[] = {
        {0, "systemGreen"}, {3, "systemBlue"}, {8, "systemGreen"}, {9, "systemOrange"}, {-1, "systemIndigo"}, {-9, "systemIndigo"},
    };
    for (const auto& [accent, name] : rows) {
        SCOPED_TRACE(accent);
        PickerMac m = mac("x");
        m.accent = accent;
        EXPECT_EQ(m.colour().systemName, name);
    }
}

TEST(PickerRecords, IdentifiersOfAppsLaunchablesAndInputs) {
    // An app's id starts with its Mac's, so one bundle on two Macs gives two ids. The other two
    // carry no Mac and tell entries apart only within one Mac.
    EXPECT_EQ((PickerApp{"a", "b.c", "C", {}}.id()), "a/b.c");
    EXPECT_EQ((PickerLaunchable{"b.c", "C", false}.id()), "b.c");
    EXPECT_EQ((PickerInput{"usb-1", "USB"}.id()), "usb-1");
}

}  // namespace
}  // namespace duvo::ui
