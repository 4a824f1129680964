// The exact JSON of every message and stored record, written out by hand from the protocol's
// tables rather than produced by our encoder: a key or label misspelt the same way in the writer
// and the reader round-trips happily, but cannot match these.

#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Pairing/TrustedHost.h"
#include "DuvoKit/Pairing/TrustedViewer.h"
#include "DuvoKit/Protocol/Frame.h"

#include <gtest/gtest.h>

#include <set>

namespace duvo {
namespace {

// Equal as JSON values, with one strictness more than Json's own equality: a whole number must
// be written as a JSON integer exactly where the golden has one. The goldens write every Double
// with a point, so an integer field written as a float (or the reverse) is caught.
bool sameJson(const Json& written, const Json& golden) {
    // Floats are settled first, because 600 and 600.0 are equal under plain comparison. If one
    // side is a float, the other must be one as well: a golden 4242 against a written 4242.0 fails
    // here, and so does a float against null or a string.
    if (written.is_number_float() || golden.is_number_float()) {
        return written.is_number_float() && golden.is_number_float() && written == golden;
    }
    // Keys are looked up by name, so their order does not matter. Equal sizes, together with each
    // golden key being found, leave no room for an extra key in the written object, such as an
    // optional field written as null.
    if (written.is_object() && golden.is_object()) {
        if (written.size() != golden.size()) return false;
        for (const auto& [key, value] : golden.items()) {
            const auto it = written.find(key);
            if (it == written.end() || !sameJson(*it, value)) return false;
        }
        return true;
    }
    // Array order counts, and the size check keeps written[i] within bounds. Recursing into the
    // elements carries the integer and float rule down to nested numbers.
    if (written.is_array() && golden.is_array()) {
        if (written.size() != golden.size()) return false;
        for (std::size_t i = 0; i < golden.size(); ++i) {
            if (!sameJson(written[i], golden[i])) return false;
        }
        return true;
    }
    // Strings, booleans, nulls and whole numbers end the recursion here. Two values of different
    // kinds, such as an object against an array, also arrive here and compare unequal.
    return written == golden;
}

// Makes two separate checks: the golden text must decode to value, and value must encode to the
// golden text. T needs an equality that covers its fields, since the first check sees just what ==
// compares.
template <class T>
void expectGolden(const T& value, const std::string& golden) {
    SCOPED_TRACE(golden);
    EXPECT_EQ(fromJson<T>(parseJson(golden)), value);
    // The encoded value goes out to text and back before the comparison, so number formatting and
    // string escaping are tested too: a width of 600.0 printed as 600 would come back as an
    // integer and fail in sameJson.
    const Json written = parseJson(dumpJson(toJson(value)));
    EXPECT_TRUE(sameJson(written, parseJson(golden))) << "written: " << dumpJson(written);
}

// The ids mix digits with upper-case letters, so a writer that printed lower case would not match
// the goldens. They are parsed before the tests run and dereferenced without a check, so a new id
// here has to be well-formed.
const Uuid session = *Uuid::parse("6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid device = *Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
const Uuid transfer = *Uuid::parse("C0FFEE00-1234-4ABC-9DEF-00112233AABB");
// The JSON quotation marks are part of this text, so it can be joined into a golden as a finished
// value.
const std::string sessionText = R"("6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")";

const std::string commitment = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Sets the optional fields too, and pairs a fractional width with a whole height: 600 has to come
// out as 600.0. The dash in the title brings in text outside ASCII.
WindowInfo fullWindow() {
    return WindowInfo(4242, "TextEdit", "org.example.TextEdit", "Notes — draft", 800.5, 600, "Built-in Display", true,
                      WindowInfo::Place::otherSpace);
}
// Must change together with fullWindow(), as the windows, launched and newWindow goldens share it.
// This window has offStage set and its golden spells that out; for the other windows in the table
// offStage is false and its key is left out.
const std::string fullWindowText =
    R"({"app":"TextEdit","bundleID":"org.example.TextEdit","display":"Built-in Display","height":600.0,"id":4242,)"
    R"("offStage":true,"place":"otherSpace","title":"Notes — draft","width":800.5})";

// The sender is not part of a signal's JSON, so it needs a column of its own to be tested.
struct Row {
    Signal signal;
    Signal::Sender sender;
    std::string golden;  // the signal object, as it stands under "signal" in a frame
};

// Builds the table that the signal test walks. Signals such as pair, close and launched have one
// row with their optional field and one without, since an unset field must leave its key out and
// not appear as null. A kind of signal added to Signal::Value needs a row here, or the count at
// the end of that test fails.
std::vector<Row> goldenSignals() {
    using S = Signal;
    using Sender = Signal::Sender;
    using Kind = InputEvent::Mouse::Kind;
    // Neighbouring flags such as microphone and microphoneInUse get different values, so mixing up
    // their keys would show. The second hostState row leaves localName and model unset: those two
    // keys vanish, while the nine flags are written even when false.
    const HostState state{.screenRecording = true, .accessibility = false, .stageManager = true, .locked = false,
                          .localName = "studio.local", .control = true, .model = "Mac14,2", .clipboard = false,
                          .microphone = true, .microphoneInUse = false, .speaker = true};
    // Menu entries use one-letter keys in JSON: title is t, key k, modifiers m, enabled e, checked
    // c, glyph g, separator s and children i. A field that was not set is left out, so New has no
    // e, c or g.
    MenuEntry file{.title = "File"};
    // enabled has three states: unset writes nothing, as for New; false writes "e":false, as for
    // Print; true writes "e":true, as in the last entry. That entry differs from separatorEntry()
    // in just this: {"e":true,"s":true} against {"s":true}.
    file.children = std::vector<MenuEntry>{
        MenuEntry{.title = "New", .key = "n", .modifiers = 1},
        MenuEntry::separatorEntry(),
        MenuEntry{.title = "Print", .enabled = false},
        MenuEntry{.title = "Ruler", .checked = true, .glyph = 23},
        MenuEntry{.enabled = true, .separator = true},
    };
    MenuEntry empty{.title = "Empty"};
    // An empty child list is not the same as none: this one writes "i":[], while the bare
    // MenuEntry{} in the menuBar row writes {}.
    empty.children = std::vector<MenuEntry>{};

    // A payload without a name of its own sits under "_0", and a signal without fields writes {}.
    // Bytes become padded base64: 1, 2, 3 give "AQID", and the four bytes 0x89 P N G give
    // "iVBORw==". Window 4294967295 is the largest 32-bit unsigned number and would not survive a
    // signed 32-bit field. Doubles given as whole numbers, such as fps 60, have to appear as 60.0,
    // while fields like clicks and number stay integers.
    std::vector<Row> rows = {
        {S::Challenge{"Studio", commitment}, Sender::host,
         R"({"challenge":{"commitment":")" + commitment + R"(","name":"Studio"}})"},
        {S::Authenticate{"t0ken"}, Sender::viewer, R"({"authenticate":{"token":"t0ken"}})"},
        {S::Pair{"bm9uY2U=", "Laptop", device, "MacBookPro18,1"}, Sender::viewer,
         R"({"pair":{"deviceID":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","model":"MacBookPro18,1","name":"Laptop","nonce":"bm9uY2U="}})"},
        {S::Pair{"bm9uY2U=", "Laptop", device, std::nullopt}, Sender::viewer,
         R"({"pair":{"deviceID":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","name":"Laptop","nonce":"bm9uY2U="}})"},
        {S::Reveal{"aG9zdA=="}, Sender::host, R"({"reveal":{"nonce":"aG9zdA=="}})"},
        {S::Confirm{}, Sender::viewer, R"({"confirm":{}})"},
        {S::Authorized{"Studio", "secret", Permissions{true, false, false, true}}, Sender::host,
         R"({"authorized":{"name":"Studio","permissions":{"audio":true,"clipboard":false,"control":true,"files":false},"token":"secret"}})"},
        {S::Authorized{"Studio", std::nullopt, Permissions{false, true, true, false}}, Sender::host,
         R"({"authorized":{"name":"Studio","permissions":{"audio":false,"clipboard":true,"control":false,"files":true}}})"},
        {S::Refused{Refusal::unknownToken}, Sender::host, R"({"refused":{"_0":"unknownToken"}})"},
        {S::Refused{Refusal::busy}, Sender::host, R"({"refused":{"_0":"busy"}})"},
        {S::Refused{Refusal::tooManyAttempts}, Sender::host, R"({"refused":{"_0":"tooManyAttempts"}})"},
        {S::Refused{Refusal::declined}, Sender::host, R"({"refused":{"_0":"declined"}})"},
        {S::Refused{Refusal::versionMismatch}, Sender::host, R"({"refused":{"_0":"versionMismatch"}})"},
        {S::Refused{Refusal::unexpected}, Sender::host, R"({"refused":{"_0":"unexpected"}})"},
        {S::ListWindows{}, Sender::viewer, R"({"listWindows":{}})"},
        {S::Windows{{fullWindow(), WindowInfo(7, "Terminal", "org.example.Terminal", "", 640, 480),
                     WindowInfo(9, "Mail", "org.example.Mail", "Inbox", 1200.25, 900.75, std::nullopt, false,
                                WindowInfo::Place::minimized),
                     WindowInfo(10, "Notes", "org.example.Notes", "", 300, 200, "Studio Display", false,
                                WindowInfo::Place::hidden)}},
         Sender::host,
         R"({"windows":{"_0":[)" + fullWindowText +
         R"(,{"app":"Terminal","bundleID":"org.example.Terminal","height":480.0,"id":7,"title":"","width":640.0})"
         R"(,{"app":"Mail","bundleID":"org.example.Mail","height":900.75,"id":9,"place":"minimized","title":"Inbox","width":1200.25})"
         R"(,{"app":"Notes","bundleID":"org.example.Notes","display":"Studio Display","height":200.0,"id":10,"place":"hidden","title":"","width":300.0})"
         R"(]}})"},
        {S::Windows{}, Sender::host, R"({"windows":{"_0":[]}})"},
        {S::Open{session, 4294967295u}, Sender::viewer, R"({"open":{"session":)" + sessionText + R"(,"window":4294967295}})"},
        {S::Offer{session, "v=0\r\n"}, Sender::host, R"({"offer":{"sdp":"v=0\r\n","session":)" + sessionText + "}}"},
        {S::Answer{session, "v=0\r\n"}, Sender::viewer, R"({"answer":{"sdp":"v=0\r\n","session":)" + sessionText + "}}"},
        {S::Candidate{session, "candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host", "0", 0}, Sender::both,
         R"({"candidate":{"line":0,"mid":"0","sdp":"candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host","session":)" + sessionText +
         "}}"},
        {S::Candidate{session, "candidate:2", std::nullopt, -1}, Sender::both,
         R"({"candidate":{"line":-1,"sdp":"candidate:2","session":)" + sessionText + "}}"},
        {S::Close{session, "Sharing was stopped."}, Sender::both,
         R"({"close":{"reason":"Sharing was stopped.","session":)" + sessionText + "}}"},
        {S::Close{session, std::nullopt}, Sender::both, R"({"close":{"session":)" + sessionText + "}}"},
        {S::ClockPing{786000000.25}, Sender::viewer, R"({"clockPing":{"sent":786000000.25}})"},
        {S::ClockPong{786000000.25, 786000000.5}, Sender::host,
         R"({"clockPong":{"host":786000000.5,"sent":786000000.25}})"},
        {S::LinkTest{2, 4, "xxxx"}, Sender::host, R"({"linkTest":{"count":4,"filler":"xxxx","index":2}})"},
        {S::LinkResult{412.5}, Sender::viewer, R"({"linkResult":{"megabitsPerSecond":412.5}})"},
        {S::Forget{}, Sender::viewer, R"({"forget":{}})"},
        {S::HostStateMessage{state}, Sender::host,
         R"({"hostState":{"_0":{"accessibility":false,"clipboard":false,"control":true,"localName":"studio.local","locked":false,)"
         R"("microphone":true,"microphoneInUse":false,"model":"Mac14,2","screenRecording":true,"speaker":true,"stageManager":true}}})"},
        {S::HostStateMessage{HostState{.locked = true, .microphoneInUse = true}}, Sender::host,
         R"({"hostState":{"_0":{"accessibility":false,"clipboard":false,"control":false,"locked":true,)"
         R"("microphone":false,"microphoneInUse":true,"screenRecording":false,"speaker":false,"stageManager":false}}})"},
        {S::Input{session,
                  {InputEvent::Mouse{Kind::down, 0, 10.5, 20.25, 2}, InputEvent::Mouse{Kind::up, 1, 10.5, 20.25, 1},
                   InputEvent::Mouse{Kind::move, 0, -1.5, 0.5, 0}, InputEvent::Mouse{Kind::drag, 2, 3.5, 4.5, 0},
                   InputEvent::Scroll{1.5, 2.5, -3.5, 4, true, 128, 2, 12.75}, InputEvent::Key{123, true},
                   InputEvent::Key{65535, false}, InputEvent::Text{"héllo 👋"}, InputEvent::ReleaseAll{}}},
         Sender::viewer,
         R"({"input":{"events":[)"
         R"({"mouse":{"_0":{"button":0,"clicks":2,"kind":"down","x":10.5,"y":20.25}}},)"
         R"({"mouse":{"_0":{"button":1,"clicks":1,"kind":"up","x":10.5,"y":20.25}}},)"
         R"({"mouse":{"_0":{"button":0,"clicks":0,"kind":"move","x":-1.5,"y":0.5}}},)"
         R"({"mouse":{"_0":{"button":2,"clicks":0,"kind":"drag","x":3.5,"y":4.5}}},)"
         R"({"scroll":{"_0":{"dx":-3.5,"dy":4.0,"momentum":2,"phase":128,"precise":true,"time":12.75,"x":1.5,"y":2.5}}},)"
         R"({"key":{"code":123,"down":true}},)"
         R"({"key":{"code":65535,"down":false}},)"
         R"({"text":{"_0":"héllo 👋"}},)"
         R"({"releaseAll":{}}],"session":)" + sessionText + "}}"},
        {S::Notice{session, "This window can be viewed, not used."}, Sender::host,
         R"({"notice":{"session":)" + sessionText + R"(,"text":"This window can be viewed, not used."}})"},
        {S::Apps{{AppInfo{"org.example.TextEdit", "TextEdit"}, AppInfo{"org.example.Mail", "Mail"}}}, Sender::host,
         R"({"apps":{"_0":[{"bundleID":"org.example.TextEdit","name":"TextEdit"},{"bundleID":"org.example.Mail","name":"Mail"}]}})"},
        {S::Launch{"org.example.TextEdit"}, Sender::viewer, R"({"launch":{"bundleID":"org.example.TextEdit"}})"},
        {S::Launched{"org.example.TextEdit", fullWindow()}, Sender::host,
         R"({"launched":{"bundleID":"org.example.TextEdit","window":)" + fullWindowText + "}}"},
        {S::Launched{"org.example.TextEdit", std::nullopt}, Sender::host,
         R"({"launched":{"bundleID":"org.example.TextEdit"}})"},
        {S::Resize{session, 1024, 768.5, 3}, Sender::viewer,
         R"({"resize":{"height":768.5,"number":3,"session":)" + sessionText + R"(,"width":1024.0}})"},
        {S::Resized{session, 1024, 768.5, 3, 2560, 1415.5}, Sender::host,
         R"({"resized":{"height":768.5,"maxHeight":1415.5,"maxWidth":2560.0,"number":3,"session":)" + sessionText +
         R"(,"width":1024.0}})"},
        {S::Menus{session}, Sender::viewer, R"({"menus":{"session":)" + sessionText + "}}"},
        {S::MenuBar{session, "TextEdit", {file, empty, MenuEntry{}}}, Sender::host,
         R"({"menuBar":{"app":"TextEdit","menus":[)"
         R"({"i":[{"k":"n","m":1,"t":"New"},{"s":true},{"e":false,"t":"Print"},{"c":true,"g":23,"t":"Ruler"},{"e":true,"s":true}],"t":"File"},)"
         R"({"i":[],"t":"Empty"},{}],"session":)" + sessionText + "}}"},
        {S::PickMenu{session, {0, 1, 2}, "New"}, Sender::viewer,
         R"({"pickMenu":{"path":[0,1,2],"session":)" + sessionText + R"(,"title":"New"}})"},
        {S::NewWindow{fullWindow()}, Sender::host, R"({"newWindow":{"_0":)" + fullWindowText + "}}"},
        {S::IconsWanted{{"org.example.TextEdit", "org.example.Mail"}}, Sender::viewer,
         R"({"iconsWanted":{"bundleIDs":["org.example.TextEdit","org.example.Mail"]}})"},
        {S::AppIcon{"org.example.TextEdit", Bytes{0x89, 'P', 'N', 'G'}}, Sender::host,
         R"({"appIcon":{"bundleID":"org.example.TextEdit","png":"iVBORw=="}})"},
        {S::ViewerInfo{"MacBookPro18,1"}, Sender::viewer, R"({"viewerInfo":{"model":"MacBookPro18,1"}})"},
        {S::Clipboard{transfer, 1, 3, Bytes{1, 2, 3}}, Sender::both,
         R"({"clipboard":{"bytes":"AQID","part":1,"parts":3,"transfer":"C0FFEE00-1234-4ABC-9DEF-00112233AABB"}})"},
        {S::Clipboard{transfer, 0, 1, Bytes{}}, Sender::both,
         R"({"clipboard":{"bytes":"","part":0,"parts":1,"transfer":"C0FFEE00-1234-4ABC-9DEF-00112233AABB"}})"},
        {S::SessionStats{session, 4.5, 1.25, 12.5, 60}, Sender::host,
         R"({"sessionStats":{"encode":4.5,"fps":60.0,"megabits":12.5,"send":1.25,"session":)" + sessionText + "}}"},
        {S::MicrophoneWanted{}, Sender::viewer, R"({"microphoneWanted":{}})"},
        {S::MicrophoneAnswer{false, "The audio driver is not installed."}, Sender::host,
         R"({"microphoneAnswer":{"installed":false,"note":"The audio driver is not installed."}})"},
        {S::MicrophoneAnswer{true, std::nullopt}, Sender::host, R"({"microphoneAnswer":{"installed":true}})"},
        {S::SpeakerWanted{}, Sender::viewer, R"({"speakerWanted":{}})"},
        {S::AudioLinkOpen{session}, Sender::viewer, R"({"audioLinkOpen":{"session":)" + sessionText + "}}"},
        {S::MacSound{true}, Sender::viewer, R"({"macSound":{"on":true}})"},
        {S::MacSound{false}, Sender::viewer, R"({"macSound":{"on":false}})"},
        {S::MacSoundState{false, "No sound device."}, Sender::host,
         R"({"macSoundState":{"note":"No sound device.","on":false}})"},
        {S::MacSoundState{true, std::nullopt}, Sender::host, R"({"macSoundState":{"on":true}})"},
        {S::Popups{session, {PopupPicture{-4, 130.5, 200, 240, Bytes{0x89, 'P', 'N', 'G'}}}}, Sender::host,
         R"({"popups":{"popups":[{"height":240.0,"png":"iVBORw==","width":200.0,"x":-4.0,"y":130.5}],"session":)" +
             sessionText + "}}"},
        {S::Popups{session, {}}, Sender::host, R"({"popups":{"popups":[],"session":)" + sessionText + "}}"},
    };
    return rows;
}

TEST(WireForm, EverySignalMatchesItsHandWrittenJson) {
    std::set<std::string_view> keys;
    for (const auto& row : goldenSignals()) {
        SCOPED_TRACE(std::string(row.signal.key()));
        keys.insert(row.signal.key());
        EXPECT_EQ(row.signal.sender(), row.sender);
        expectGolden(row.signal, row.golden);

        // The same through the frame, as the connection reads and writes it.
        const std::string frame = R"({"signal":)" + row.golden + R"(,"version":17})";
        // The 17 is written by hand and has to match the version that Frame puts in, so it must
        // change whenever that one does. Decoding hands back the bare signal, without the frame
        // around it.
        EXPECT_EQ(Frame::decode(frame), row.signal);
        EXPECT_TRUE(sameJson(parseJson(Frame(row.signal).encoded()), parseJson(frame)));
    }
    // The set counts distinct keys, so the six refused rows count once. A kind without a row, or
    // two kinds sharing a key, would leave the set smaller than the number of variant
    // alternatives.
    EXPECT_EQ(keys.size(), std::variant_size_v<Signal::Value>);
}

TEST(WireForm, StoredRecordsMatchTheirHandWrittenJson) {
    // Instants are seconds since 2001-01-01 00:00:00 UTC: 2025-11-28 05:20:00.5 UTC is
    // 1,764,307,200.5 seconds after 1970 and 786,000,000.5 after 2001.
    const Date paired = Date::fromUnix(1'764'307'200.5);
    // The gap between the two epochs is 978,307,200 seconds, and 1,764,307,200.5 less that is
    // 786,000,000.5. Halves and quarters are exact in binary at this size, so these doubles can be
    // compared with ==.
    EXPECT_EQ(paired.secondsSince2001, 786'000'000.5);

    const std::string certificate(64, 'c');
    expectGolden(TrustedHost{certificate, "t0ken", "Studio", paired, 3},
                 R"({"accent":3,"certificate":")" + certificate + R"(","name":"Studio","paired":786000000.5,"token":"t0ken"})");
    // Without an accent the key must be missing altogether: the size check in sameJson would
    // reject "accent":null.
    expectGolden(TrustedHost{certificate, "t0ken", "Studio", paired, std::nullopt},
                 R"({"certificate":")" + certificate + R"(","name":"Studio","paired":786000000.5,"token":"t0ken"})");

    // id and deviceID get different values, so exchanging them would show. The permissions are
    // given in the order control, clipboard, files, audio, while the golden lists them by name:
    // files is the false one.
    TrustedViewer viewer(session, device, "Laptop", std::string(64, 'd'), Permissions{true, true, false, true}, paired);
    // Kept without the outer braces, so that the optional fields can be joined on for the second
    // check. They land after tokenDigest, out of alphabetical order, which makes no difference
    // because objects are compared by key.
    const std::string bare = R"("deviceID":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","id":"6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                             R"("name":"Laptop","paired":786000000.5,)"
                             R"("permissions":{"audio":true,"clipboard":true,"control":true,"files":false},)"
                             R"("tokenDigest":")" + std::string(64, 'd') + "\"";
    expectGolden(viewer, "{" + bare + "}");
    viewer.lastSeen = Date{786'000'100.25};
    viewer.model = "Mac14,2";
    expectGolden(viewer, "{" + bare + R"(,"lastSeen":786000100.25,"model":"Mac14,2"})");
}

}  // namespace
}  // namespace duvo
