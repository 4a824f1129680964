// What the host holds for viewers on the X server, recorded beside the run marker, and let go
// of at the next start when the run that held it was killed.

#include "App/Input/InputBackend.h"
#include "DuvoPlatform/Input/HeldInputFile.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <vector>

namespace duvo::test {
namespace {

constexpr std::uint8_t shiftKey = 50;

bool down(std::uint8_t key) {
    Display* display = XOpenDisplay(nullptr);
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    return keys[key / 8] & (1 << (key % 8));
}

std::vector<KeySym> row(KeyCode key) {
    Display* display = XOpenDisplay(nullptr);
    int perKey = 0;
    KeySym* symbols = XGetKeyboardMapping(display, key, 1, &perKey);
    std::vector<KeySym> out(symbols, symbols + std::max(perKey, 0));
    if (symbols) XFree(symbols);
    XCloseDisplay(display);
    return out;
}

TEST(HeldInput, WhatARunThatWasKilledHeldIsLetGoAtTheNextStart) {
    // A run that pressed Shift and bound a spare key, and whose connection then went away
    // without a word, as a killed process's does.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    int minimum = 0, maximum = 0, perKey = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    KeyCode spare = 0;
    for (int code = maximum; code >= minimum && spare == 0; --code) {
        KeySym* symbols = XGetKeyboardMapping(display, KeyCode(code), 1, &perKey);
        if (symbols && std::all_of(symbols, symbols + perKey, [](KeySym s) { return s == NoSymbol; })) spare = KeyCode(code);
        if (symbols) XFree(symbols);
    }
    ASSERT_NE(spare, 0);
    const KeySym euro = 0x10020ac;
    std::vector<KeySym> bound(std::size_t(perKey), euro);
    XChangeKeyboardMapping(display, spare, perKey, bound.data(), 1);
    XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
    ASSERT_TRUE(HeldInputFile::write({.keys = {shiftKey}, .buttons = {}, .bindings = {{spare, std::uint32_t(euro)}}}));
    XSync(display, False);
    XCloseDisplay(display);
    ASSERT_TRUE(down(shiftKey)) << "X let go of the key itself";

    EXPECT_NE(HeldInputFile::release().find("keys [50]"), std::string::npos);
    EXPECT_FALSE(down(shiftKey));
    const auto emptied = row(spare);
    EXPECT_TRUE(std::all_of(emptied.begin(), emptied.end(), [](KeySym s) { return s == NoSymbol; }));
    EXPECT_FALSE(HeldInputFile::read());
    EXPECT_EQ(HeldInputFile::release(), "");
}

TEST(HeldInput, TheInjectorRecordsAKeyBeforeItGoesDownAndForgetsItOnceUp) {
    application();
    auto backend = InputBackend::x();
    ASSERT_TRUE(backend);
    backend->key(shiftKey, true);
    backend->button(9, true);
    const auto held = HeldInputFile::read();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->keys.contains(shiftKey));
    EXPECT_TRUE(held->buttons.contains(9));
    backend->key(shiftKey, false);
    backend->button(9, false);
    backend->type({U'x'});
    backend->flush();
    // Nothing held (bindings of earlier typing in this process may stay).
    const auto released = HeldInputFile::read().value_or(HeldInput{});
    EXPECT_TRUE(released.keys.empty());
    EXPECT_TRUE(released.buttons.empty());

    backend->type({U'\u20AC'});
    backend->flush();
    const auto bound = HeldInputFile::read();
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->keys.empty());
    EXPECT_TRUE(std::any_of(bound->bindings.begin(), bound->bindings.end(),
                            [](const auto& binding) { return binding.second == 0x10020acu; }));
    // The euro waits for applications to read its key's mapping, on an event loop this test
    // does not run: it goes with the injector, not ahead of the next test's keys.
    backend.reset();
    InputBackend::closeX();
}

TEST(HeldInput, ACleanExitLetsGoOfEverythingAndLeavesNoRecord) {
    application();
    auto backend = InputBackend::x();
    ASSERT_TRUE(backend);
    backend->key(shiftKey, true);
    backend->type({U'\u00E9'});
    backend->flush();
    ASSERT_TRUE(down(shiftKey));
    const auto bound = HeldInputFile::read().value_or(HeldInput{}).bindings;
    ASSERT_FALSE(bound.empty());
    backend.reset();
    InputBackend::closeX();
    EXPECT_FALSE(down(shiftKey));
    for (const auto& [key, symbol] : bound) {
        const auto emptied = row(key);
        EXPECT_TRUE(std::all_of(emptied.begin(), emptied.end(), [](KeySym s) { return s == NoSymbol; })) << int(key);
    }
    EXPECT_FALSE(HeldInputFile::read());
}

}  // namespace
}  // namespace duvo::test
