/*
 * Pins down how the smaller protocol records are written to JSON and read back, along with the
 * rules for listing apps and for filtering input by permission. Most tests write a record or start
 * from literal text, change one key and read it again. Reading is strict about required flags,
 * number ranges and the spelling of text values, but passes over keys it does not know.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Protocol/AppInfo.h"
#include "DuvoKit/Protocol/HostState.h"
#include "DuvoKit/Pairing/Permissions.h"
#include "DuvoKit/Protocol/Refusal.h"
#include "DuvoKit/Protocol/WindowInfo.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

// Goes through the parser, so a test can use text that toJson would not write.
template <class T>
T read(const std::string& text) {
    return fromJson<T>(parseJson(text));
}

TEST(AppInfo, Listable) {
    const std::set<std::string> never = {"org.example.Secret"};
    EXPECT_FALSE(AppInfo::listable(std::nullopt, false, false, never));
    // An empty identifier is treated like an absent one.
    EXPECT_FALSE(AppInfo::listable("", false, false, never));
    EXPECT_FALSE(AppInfo::listable("org.example.Daemon", true, false, never));
    EXPECT_FALSE(AppInfo::listable("org.example.Agent", false, true, never));
    EXPECT_FALSE(AppInfo::listable("org.example.Secret", false, false, never));
    // The set is matched with case, so this differs from the entry with a capital S.
    EXPECT_TRUE(AppInfo::listable("org.example.secret", false, false, never));
}

TEST(HostState, OptionalNamesAreLeftOutAndEveryFlagIsRequired) {
    HostState state{.screenRecording = true, .locked = true};
    const Json written = toJson(state);
    // Flags that are false are written out too; only names without a value are left out.
    EXPECT_EQ(written.size(), 9u);
    EXPECT_EQ(fromJson<HostState>(written), state);

    for (const char* flag : {"speaker", "microphone", "microphoneInUse", "control"}) {
        SCOPED_TRACE(flag);
        // Each round starts from the full object, so just one flag is absent at a time.
        Json missing = written;
        missing.erase(flag);
        EXPECT_THROW(fromJson<HostState>(missing), JsonError);
    }
    Json withNull = written;
    // A null name reads as no name, and the unknown key is passed over, so the record equals the
    // first one.
    withNull["localName"] = nullptr;
    withNull["colour"] = "blue";
    EXPECT_EQ(fromJson<HostState>(withNull), state);
}

TEST(WindowInfo, OffStageIsTrueOrAbsent) {
    const WindowInfo built(1, "App", "org.example.App", "", 100, 50, std::nullopt, false);
    EXPECT_FALSE(toJson(built).contains("offStage"));
    EXPECT_EQ(fromJson<WindowInfo>(toJson(built)), built);

    Json explicitFalse = toJson(built);
    explicitFalse["offStage"] = false;
    const WindowInfo read = fromJson<WindowInfo>(explicitFalse);
    EXPECT_FALSE(read.isOffStage());
    // The record keeps a written false apart from an absent key. Both answer isOffStage with
    // false, yet they compare as different, so compare isOffStage where only the meaning counts.
    EXPECT_NE(read, built);

    const WindowInfo offStage(1, "App", "org.example.App", "", 100, 50, std::nullopt, true);
    EXPECT_TRUE(fromJson<WindowInfo>(toJson(offStage)).isOffStage());
}

TEST(WindowInfo, PlacesAndIdentifiers) {
    // Everything but the identifier and the place, without braces, so that each text below can add
    // its own.
    const std::string base = R"("app":"A","bundleID":"b","title":"","width":1,"height":2)";
    EXPECT_EQ(label(*read<WindowInfo>("{\"id\":1," + base + R"(,"place":"hidden"})").place), "Hidden");
    EXPECT_EQ(read<WindowInfo>("{\"id\":1," + base + R"(,"place":"minimized"})").place, WindowInfo::Place::minimized);
    // Places are matched by raw value and with case: "Hidden" is the label shown to people, while
    // "hidden" is what is read. The identifier has to be a whole number of 32 bits without sign;
    // 4294967296 is one too many, and 4294967295 is accepted below.
    for (const char* bad : {R"("id":1,"place":"Hidden")", R"("id":1,"place":"Minimised")", R"("id":4294967296)",
                            R"("id":-1)", R"("id":1.5)", R"("id":"1")"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(read<WindowInfo>(std::string("{") + bad + "," + base + "}"), JsonError);
    }
    EXPECT_EQ(read<WindowInfo>("{\"id\":4294967295," + base + "}").id, 4294967295u);
    EXPECT_EQ(label(WindowInfo::Place::otherSpace), "On another Space");
    EXPECT_EQ(placeFromRawValue("otherSpace"), WindowInfo::Place::otherSpace);
    EXPECT_EQ(placeFromRawValue("OtherSpace"), std::nullopt);

    WindowInfo a(1, "A", "b", "", 100, 50);
    WindowInfo b = a;
    // Sizes are compared exactly, with no tolerance.
    b.height = 50.000001;
    EXPECT_NE(a, b);
}

TEST(Permissions, WithoutControlOnlyReleaseAllPasses) {
    const InputEvent mouse = InputEvent::Mouse{InputEvent::Mouse::Kind::down, 0, 1, 1, 1};
    const InputEvent release = InputEvent::ReleaseAll{};
    const std::vector<InputEvent> events = {mouse, release, InputEvent::Key{1, true}, InputEvent::Text{"a"},
                                            release, InputEvent::Scroll{}};
    // Both releases stay, in their order; the filter does not merge repeats.
    EXPECT_EQ(Permissions{}.allowed(events), (std::vector<InputEvent>{release, release}));
    EXPECT_EQ(Permissions{}.allowed({mouse}), std::vector<InputEvent>{});
    EXPECT_EQ(Permissions{.control = true}.allowed(events), events);
    EXPECT_EQ(Permissions{.control = true}.allowed({}), std::vector<InputEvent>{});
}

TEST(Permissions, EveryFlagIsRequired) {
    EXPECT_THROW(read<Permissions>(R"({"control":true,"clipboard":true,"audio":true})"), JsonError);
    // Unlike an optional name, a flag that is null counts as missing.
    EXPECT_THROW(read<Permissions>(R"({"control":true,"clipboard":true,"files":null,"audio":true})"), JsonError);
    EXPECT_EQ(read<Permissions>(R"({"control":true,"clipboard":false,"files":false,"audio":true,"x":0})"),
              (Permissions{true, false, false, true}));
}

TEST(Refusal, TextValuesAreExact) {
    EXPECT_EQ(read<Refusal>(R"("busy")"), Refusal::busy);
    EXPECT_THROW(read<Refusal>(R"("Busy")"), JsonError);
    // Each value goes through both forms, the JSON string and the raw value, and has to come back
    // as itself.
    for (Refusal r : {Refusal::unknownToken, Refusal::busy, Refusal::tooManyAttempts, Refusal::declined,
                      Refusal::versionMismatch, Refusal::unexpected}) {
        EXPECT_EQ(fromJson<Refusal>(toJson(r)), r);
        EXPECT_EQ(refusalFromRawValue(rawValue(r)), r);
    }
}

}  // namespace
}  // namespace duvo
