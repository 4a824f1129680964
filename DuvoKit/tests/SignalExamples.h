/*
 * Builds a fixed list of example signals, with one session identifier and one example window
 * shared between them. Values are the same on every call, so a test can write a signal, read it
 * back and compare. The list is kept by hand: a case added to Signal needs an entry here before
 * tests that walk the list will meet it.
 */
#pragma once

// One example of every signal case, for tests that walk the whole protocol.

#include "DuvoKit/Protocol/Signal.h"

#include <vector>

namespace duvo::test {

// The parse result is dereferenced unchecked, which holds only while this text stays a valid UUID.
inline Uuid sessionID() { return *Uuid::parse("6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"); }

inline WindowInfo exampleWindow() {
    // Fills in the display and the place, and has a title beyond ASCII and a fractional width. The
    // second window in the Windows example leaves the optional values out.
    return WindowInfo(4242, "TextEdit", "org.example.TextEdit", "Notes — draft", 800.5, 600, "Built-in Display",
                      false, WindowInfo::Place::minimized);
}

inline std::vector<Signal> everySignal() {
    using S = Signal;
    HostState state{.screenRecording = true, .accessibility = true, .localName = "studio.local",
                    .control = true, .model = "Mac14,2", .speaker = true};
    MenuEntry file{.title = "File"};
    // Children are optional: this entry has two, one of them a separator, while the Edit entry
    // further down has none.
    file.children = std::vector<MenuEntry>{MenuEntry{.title = "New", .key = "n"}, MenuEntry::separatorEntry()};
    // One event of each kind, so a single Input signal covers them all.
    std::vector<InputEvent> events = {
        InputEvent::Mouse{InputEvent::Mouse::Kind::down, 0, 10.5, 20.25, 1},
        InputEvent::Scroll{1, 2, -3.5, 4, true, 1, 0, 12.75},
        InputEvent::Key{0x7B, true},
        InputEvent::Text{"héllo 👋"},
        InputEvent::ReleaseAll{},
    };
    // Some values sit at an edge: the largest 32-bit window number, line breaks inside session
    // descriptions, bytes 0 and 255, and a reason that is given in one answer and absent in
    // another. The fractions, such as 0.125 and 12.75, are sums of powers of two, so a double
    // holds them exactly and equality after a round trip is a fair test.
    return {
        S::Challenge{"Studio", std::string(64, 'a')},
        S::Authenticate{"token-123"},
        S::Pair{"bm9uY2U=", "Laptop", sessionID(), "MacBookPro18,1"},
        S::Reveal{"bm9uY2U="},
        S::Confirm{},
        S::Authorized{"Studio", "secret", Permissions{true, false, false, true}},
        S::Refused{Refusal::busy},
        S::ListWindows{},
        S::Windows{{exampleWindow(), WindowInfo(7, "Terminal", "org.example.Terminal", "", 640, 480)}},
        S::Open{sessionID(), 4294967295u},
        S::Offer{sessionID(), "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"},
        S::Answer{sessionID(), "v=0\r\n"},
        S::Candidate{sessionID(), "candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host", "0", 0},
        S::Close{sessionID(), "The window was closed."},
        S::ClockPing{1'765'000'000.125},
        S::ClockPong{1'765'000'000.125, 1'765'000'000.5},
        S::LinkTest{2, 4, std::string(100, 'x')},
        S::LinkResult{412.5},
        S::Forget{},
        S::HostStateMessage{state},
        S::Input{sessionID(), events},
        S::Notice{sessionID(), "This window can be viewed, not used."},
        S::Apps{{AppInfo{"org.example.TextEdit", "TextEdit"}}},
        S::Launch{"org.example.TextEdit"},
        S::Launched{"org.example.TextEdit", exampleWindow()},
        S::Resize{sessionID(), 1024, 768.5, 3},
        S::Resized{sessionID(), 1024, 768.5, 3, 2560, 1440},
        S::Menus{sessionID()},
        S::MenuBar{sessionID(), "TextEdit", {file, MenuEntry{.title = "Edit", .enabled = false}}},
        S::PickMenu{sessionID(), {0, 1, 2}, "New"},
        S::NewWindow{exampleWindow()},
        S::IconsWanted{{"org.example.TextEdit", "org.example.Terminal"}},
        S::AppIcon{"org.example.TextEdit", Bytes{0x89, 'P', 'N', 'G', 0, 255}},
        S::ViewerInfo{"MacBookPro18,1"},
        S::Clipboard{sessionID(), 1, 3, Bytes{1, 2, 3}},
        S::SessionStats{sessionID(), 4.5, 1.25, 12.5, 60},
        S::MicrophoneWanted{},
        S::MicrophoneAnswer{false, "The audio driver is not installed."},
        S::SpeakerWanted{},
        S::AudioLinkOpen{sessionID()},
        S::MacSound{true},
        S::MacSoundState{false, std::nullopt},
        S::Popups{sessionID(), {PopupPicture{-4, 130.5, 200, 240, Bytes{0x89, 'P', 'N', 'G'}}}},
    };
}

}  // namespace duvo::test
