#include "App/Input/HostInput.h"
#include "App/Input/MacKeys.h"
#include "App/Input/TextChunks.h"
#include "FakeInputBackend.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace duvo::test {
namespace {

using Mouse = InputEvent::Mouse;
using Kind = InputEvent::Mouse::Kind;

TEST(MacKeys, KeysLandOnTheXKeyInTheSamePlace) {
    struct Row {
        std::uint16_t mac;
        std::optional<std::uint8_t> x;
    };
    const Row rows[] = {
        {0x00, 38},           // A
        {0x0C, 24},           // Q
        {0x12, 10},           // 1
        {0x1D, 19},           // 0
        {0x24, 36},           // Return
        {0x30, 23},           // Tab
        {0x31, 65},           // Space
        {0x33, 22},           // Delete is BackSpace
        {0x75, 119},          // forward delete
        {0x35, 9},            // Escape
        {0x37, 133},          // Command is Super
        {0x36, 134},          // right Command
        {0x3A, 64},           // Option is Alt
        {0x3D, 108},          // right Option
        {0x3B, 37},           // Control
        {0x38, 50},           // Shift
        {0x39, 66},           // Caps Lock
        {0x7A, 67},           // F1
        {0x6F, 96},           // F12
        {0x7B, 113},          // left arrow
        {0x7E, 111},          // up arrow
        {0x4C, 104},          // keypad Enter
        {0x3F, std::nullopt}, // Function has no X keycode
        {0x34, std::nullopt}, // no key has this code
        {0x80, std::nullopt},
        {0xFFFF, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(MacKeys::xKeycode(row.mac), row.x) << "key code " << row.mac;
}

TEST(TextChunks, PiecesHoldTwentyUnitsAndNeverHalfASurrogatePair) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    struct Row {
        std::string text;
        std::vector<std::size_t> codePoints;  // per piece
    };
    const Row rows[] = {
        {"", {}},
        {"a", {1}},
        {std::string(18, 'a') + emoji + std::string(20, 'b') + std::string(5, 'c'), {19, 20, 5}},
        // The pair does not fit after 19 units: it opens the next piece whole.
        {std::string(19, 'a') + emoji + "b", {19, 2}},
        {"\xFF" "a", {2}},
    };
    for (const auto& row : rows) {
        const auto chunks = TextChunks::split(row.text);
        std::vector<std::size_t> sizes;
        for (const auto& chunk : chunks) {
            sizes.push_back(chunk.size());
            std::size_t units = 0;
            for (char32_t c : chunk) units += TextChunks::unitsOf(c);
            EXPECT_LE(units, TextChunks::units);
        }
        EXPECT_EQ(sizes, row.codePoints) << row.text;
    }
    const auto pieces = TextChunks::split(std::string(18, 'a') + emoji + std::string(25, 'b'));
    EXPECT_EQ(pieces[0].back(), U'\U0001F600');
    EXPECT_EQ(TextChunks::split("\xFF")[0][0], U'\uFFFD');
}

constexpr std::uint32_t shared = 77;
constexpr std::int32_t sharedPid = 4242;

class HostInputTest : public ::testing::Test {
protected:
    HostInputTest() {
        application();
        backend->windows = {{shared, {{100, 50}, {400, 300}}, sharedPid, "notes"}};
        backend->focused = InputBackend::Focus{shared, 0};
        input.notice = [this](const std::string& text) { notices.push_back(text); };
    }

    double now = 1000;
    std::shared_ptr<FakeInputBackend> backend = std::make_shared<FakeInputBackend>();
    std::vector<std::uint32_t> focusCalls;
    bool focusMoves = false;  // whether a focus call moves the fake's focus
    HostInput input{shared, sharedPid, backend,
                    [this](std::uint32_t window) {
                        focusCalls.push_back(window);
                        if (focusMoves) backend->focused = InputBackend::Focus{window, 0};
                        return true;
                    },
                    [this] { return now; }};
    std::vector<std::string> notices;
    LogLines log{"input"};
};

TEST_F(HostInputTest, ReleaseAllLetsGoOfHeldKeysInOrderThenButtons) {
    input.handle({InputEvent::Key{0x38, true}, InputEvent::Key{0x00, true}, Mouse{Kind::down, 0, 10, 20, 1}});
    backend->posted.clear();
    input.handle({InputEvent::ReleaseAll{}});
    // The ordinary key goes up before the modifier it may have been combined with.
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"key up 38", "key up 50", "up 1"}));
    EXPECT_EQ(log.starting("released"), std::vector<std::string>{"released 2 keys and 1 buttons"});
    backend->posted.clear();
    input.releaseAll();
    EXPECT_TRUE(backend->posted.empty());
    EXPECT_EQ(log.starting("released").size(), 1u);
}

TEST_F(HostInputTest, KeysGoOutOnlyWhileTheSharedWindowOrItsDialogHasTheFocus) {
    input.handle({InputEvent::Key{0x00, true}});
    backend->focused = InputBackend::Focus{99, 0};
    input.handle({InputEvent::Key{0x01, true}, InputEvent::Key{0x01, false}, InputEvent::Text{"hello"},
                  InputEvent::Key{0x00, false}});
    // The key held before the focus moved still comes up; nothing else is posted.
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"key down 38", "key up 38"}));
    EXPECT_EQ(notices, std::vector<std::string>{HostInput::focusNotice});
    EXPECT_EQ(input.counts.refused, 2);

    backend->focused = InputBackend::Focus{99, shared};  // a dialog of the shared window
    input.handle({InputEvent::Text{"hi"}});
    EXPECT_EQ(backend->posted.back(), "type 2");
    backend->focused.reset();
    input.handle({InputEvent::Key{0x02, true}});
    EXPECT_EQ(backend->posted.back(), "type 2");
    EXPECT_EQ(notices.size(), 2u);  // a new refusal after keys went through again
}

TEST_F(HostInputTest, NoKeyGoesDownWhileAnotherClientHoldsTheKeyboard) {
    input.handle({InputEvent::Key{0x00, true}});
    backend->grabbed = true;
    input.handle({InputEvent::Key{0x01, true}, InputEvent::Text{"hello"}, InputEvent::Key{0x00, false}});
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"key down 38", "key up 38"}));
    EXPECT_EQ(notices, std::vector<std::string>{HostInput::focusNotice});
    backend->grabbed = false;
    input.handle({InputEvent::Text{"hi"}});
    EXPECT_EQ(backend->posted.back(), "type 2");
}

// Menus and popovers grab the keyboard while open: keys go down while the topmost popup on
// the screen is the shared application's own, and stay here while another program's window
// (a locker, its menu) is on top, or while the host is locked.
TEST_F(HostInputTest, KeysGoToTheApplicationsOwnOpenPopupAlone) {
    struct Case {
        const char* name;
        bool grabbed;
        bool ownPopup;
        bool locked;
        bool sent;
    };
    const Case cases[] = {
        {"no grab", false, false, false, true},
        {"the application's menu holds the keyboard", true, true, false, true},
        {"another program holds the keyboard", true, false, false, false},
        {"the application's menu under a locked screen", true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<FakeInputBackend>();
        fake->windows = backend->windows;
        fake->focused = InputBackend::Focus{shared, 0};
        fake->grabbed = c.grabbed;
        fake->ownPopup = c.ownPopup;
        HostInput own(shared, sharedPid, fake, [](std::uint32_t) { return true; }, [this] { return now; });
        own.setLocked(c.locked);
        own.handle({InputEvent::Key{0x00, true}, InputEvent::Key{0x00, false}, InputEvent::Text{"hi"}});
        const std::vector<std::string> sent{"key down 38", "key up 38", "type 2"};
        EXPECT_EQ(fake->posted, c.sent ? sent : std::vector<std::string>{});
    }
}

TEST_F(HostInputTest, ALockedHostTakesNothingAndLetsGoOfWhatWasHeld) {
    input.handle({InputEvent::Key{0x38, true}, Mouse{Kind::down, 0, 10, 20, 1}});
    backend->posted.clear();
    input.setLocked(true);
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"key up 50", "up 1"}));
    backend->posted.clear();
    input.handle({InputEvent::Key{0x00, true}, InputEvent::Text{"hello"}, Mouse{Kind::down, 0, 10, 20, 1},
                  Mouse{Kind::move, 0, 30, 40, 0}, InputEvent::Scroll{10, 10, 0, 3, false, 0, 0, 0},
                  Mouse{Kind::up, 0, 10, 20, 1}});
    EXPECT_TRUE(backend->posted.empty());
    EXPECT_EQ(notices, (std::vector<std::string>{HostInput::focusNotice, HostInput::unreachableNotice}));

    input.setLocked(false);
    input.handle({InputEvent::Text{"hi"}});
    EXPECT_EQ(backend->posted, std::vector<std::string>{"type 2"});
}

TEST_F(HostInputTest, AHeldKeyRepeatsAndASecondUpIsDropped) {
    input.handle({InputEvent::Key{0x00, true}, InputEvent::Key{0x00, true}, InputEvent::Key{0x00, false},
                  InputEvent::Key{0x00, false}});
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"key down 38", "key down 38", "key up 38"}));
}

TEST_F(HostInputTest, ACharacterKeyIsTheKeyThatMakesItsLabelHereAndComesUpThere) {
    // A German layout here: z and y swapped, ö where the US layout has ;.
    backend->layout = {{U'z', 29}, {U'y', 52}, {U';', 59}};
    struct Row {
        const char* name;
        std::vector<InputEvent> events;
        std::vector<std::string> posted;
    };
    const Row rows[] = {
        {"Ctrl+Z presses the key that makes z",
         {InputEvent::Key{0x3B, true}, InputEvent::Key{0x06, true}, InputEvent::Key{0x06, false}, InputEvent::Key{0x3B, false}},
         {"key down 37", "key down 29", "key up 29", "key up 37"}},
        {"a held key repeats on the same key", {InputEvent::Key{0x10, true}, InputEvent::Key{0x10, true}, InputEvent::Key{0x10, false}},
         {"key down 52", "key down 52", "key up 52"}},
        {"keys without a character stay in place", {InputEvent::Key{0x7B, true}, InputEvent::Key{0x7B, false}},
         {"key down 113", "key up 113"}},
        {"letting go of everything lets go of the key pressed", {InputEvent::Key{0x06, true}, InputEvent::ReleaseAll{}},
         {"key down 29", "key up 29"}},
    };
    for (const auto& row : rows) {
        backend->posted.clear();
        input.handle(row.events);
        EXPECT_EQ(backend->posted, row.posted) << row.name;
    }
}

TEST_F(HostInputTest, UnknownKeysAndBadPointsPostNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    input.handle({InputEvent::Key{0x3F, true}, InputEvent::Key{0x34, true}, InputEvent::Key{0xFFFF, true},
                  Mouse{Kind::down, 0, nan, 5, 1}, Mouse{Kind::move, 0, 5, nan, 0},
                  InputEvent::Scroll{10, 10, 0, nan, true, 0, 0, 0}, Mouse{Kind::down, 1'000'000, 5, 5, 1},
                  Mouse{Kind::up, 3, 5, 5, 1}, Mouse{Kind::drag, 0, 5, 5, 0}});
    EXPECT_TRUE(backend->posted.empty());
    input.releaseAll();
    EXPECT_TRUE(backend->posted.empty());
}

TEST_F(HostInputTest, FarOffPointsAreHeldInsideTheWindow) {
    input.handle({Mouse{Kind::down, 0, 1e12, -1e12, 1}, Mouse{Kind::up, 0, -5, 1e300, 1}});
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"move 499,50", "down 1", "move 100,349", "up 1"}));
}

// A menu of the application's reaching below the window's bottom edge (350): points on its
// outside part reach it there; any other point off the window is held at the window's edge, and
// once the menu has closed so is a point where it was.
TEST_F(HostInputTest, OffTheWindowOnlyTheApplicationsPopupsReachingOutsideTakeThePointer) {
    backend->popups = {{{120, 330}, {100, 80}}};
    backend->windows.insert(backend->windows.begin(), {503, {{120, 330}, {100, 80}}, sharedPid, "notes", false, 0});
    struct Row {
        double x, y;
        std::string move;
    };
    const Row rows[] = {
        {30, 320, "move 130,370"},   // on the menu's part below the window
        {119, 359, "move 219,409"},  // its last pixel
        {30, 361, "move 130,349"},   // below the menu
        {120, 320, "move 220,349"},  // beside it
        {-50, 10, "move 100,60"},    // left of the window, where no popup is
        {30, 200, "move 130,250"},   // inside the window, as ever
    };
    for (const auto& row : rows) {
        backend->posted.clear();
        input.handle({Mouse{Kind::move, 0, row.x, row.y, 0}});
        ASSERT_FALSE(backend->posted.empty()) << row.x << ", " << row.y;
        EXPECT_EQ(backend->posted.front(), row.move) << row.x << ", " << row.y;
    }
    backend->posted.clear();
    input.handle({Mouse{Kind::down, 0, 30, 320, 1}, Mouse{Kind::up, 0, 30, 320, 1}});
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"move 130,370", "down 1", "move 130,370", "up 1"}));

    backend->popups.clear();
    backend->windows.erase(backend->windows.begin());
    now += 0.2;
    backend->posted.clear();
    input.handle({Mouse{Kind::move, 0, 30, 320, 0}});
    ASSERT_FALSE(backend->posted.empty());
    EXPECT_EQ(backend->posted.front(), "move 130,349");
}

TEST_F(HostInputTest, APressFocusesTheWindowFirstAndIsRefusedWhereItCannotLand) {
    backend->focused = InputBackend::Focus{99, 0};
    input.handle({Mouse{Kind::down, 0, 10, 20, 1}, Mouse{Kind::up, 0, 10, 20, 1}});
    EXPECT_EQ(focusCalls, std::vector<std::uint32_t>{shared});
    EXPECT_EQ(log.starting("focused"), std::vector<std::string>{"focused the shared window without raising it"});
    EXPECT_EQ(log.starting("press").at(0), "press 0 at 110, 70: window 77 of notes (pid 4242, shared pid 4242), window");

    // The server keeps the pointer off the spot: nothing is pressed.
    backend->posted.clear();
    backend->reachable = Rect{{0, 0}, {50, 50}};
    backend->cursor = {0, 0};
    input.handle({Mouse{Kind::down, 0, 10, 20, 1}, Mouse{Kind::up, 0, 10, 20, 1}});
    EXPECT_EQ(backend->posted, std::vector<std::string>{"move 110,70"});
    EXPECT_EQ(notices, std::vector<std::string>{HostInput::unreachableNotice});
    // A move there goes to the window alone; the pointer stays where Duvo's move left it, so
    // the scroll after it tries the move again and, the pointer still held off, goes to the
    // window alone too.
    backend->posted.clear();
    input.handle({Mouse{Kind::move, 0, 12, 20, 0}, InputEvent::Scroll{12, 20, 0, 1, false, 0, 0, 0}});
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"move 112,70", "send 77 motion 0 112,70", "move 112,70",
                                                         "send 77 press 4 112,70", "send 77 release 4 112,70"}));

    // A portal dialog over the window: refused with the panel notice.
    backend->reachable.reset();
    backend->posted.clear();
    backend->windows.insert(backend->windows.begin(), {500, {{100, 50}, {50, 50}}, 31, "xdg-desktop-portal-gtk"});
    input.handle({Mouse{Kind::down, 0, 10, 20, 1}, Mouse{Kind::up, 0, 10, 20, 1}});
    EXPECT_TRUE(backend->posted.empty());
    EXPECT_EQ(notices.back(), HostInput::panelNotice);

    // Another program's window over it: the press goes to the shared window alone.
    backend->windows.front() = {501, {{100, 50}, {50, 50}}, 32, "editor"};
    input.handle({Mouse{Kind::down, 0, 10, 20, 1}, Mouse{Kind::up, 0, 10, 20, 1}});
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"send 77 press 1 110,70", "send 77 release 1 110,70"}));
    EXPECT_EQ(input.counts.refused, 2);

    // The application's own windows: its popup menu and the shared window's dialog take the
    // press; another of its windows does not.
    struct Row {
        bool managed;
        std::uint32_t transientFor;
        std::string down;
    };
    const Row rows[] = {{false, 0, "down 1"}, {true, shared, "down 1"}, {true, 0, "send 77 press 1 110,70"}};
    for (const auto& row : rows) {
        backend->posted.clear();
        backend->windows.front() = {502, {{100, 50}, {50, 50}}, sharedPid, "notes", row.managed, row.transientFor};
        input.handle({Mouse{Kind::down, 0, 10, 20, 1}, Mouse{Kind::up, 0, 10, 20, 1}});
        ASSERT_EQ(backend->posted.size(), row.down == "down 1" ? 4u : 2u);
        EXPECT_EQ(backend->posted[row.down == "down 1" ? 1 : 0], row.down);
    }
}

// Duvo's own window over the shared window steps aside for the viewer's press, which then goes
// through the server as over an uncovered window; one that cannot step aside, or another
// program's window left over the shared one, leaves the press to the window alone. Duvo's
// own window holding the focus hands it over for the viewer's keys; another program's keeps it.
TEST_F(HostInputTest, DuvosOwnWindowsGiveWayToTheViewersPressesAndKeys) {
    const FakeInputBackend::Window duvo{600, {{100, 50}, {80, 80}}, 5151, "duvo"};
    const FakeInputBackend::Window editor{601, {{100, 50}, {80, 80}}, 32, "editor"};
    struct Row {
        const char* name;
        std::vector<FakeInputBackend::Window> over;  // top down, over the shared window
        bool stepsAside;                            // whether Duvo's window is lowered
        std::string press;
    };
    const Row rows[] = {
        {"Duvo's window alone", {duvo}, true, "down 1"},
        {"Duvo's window over another program's", {duvo, editor}, true, "send 77 press 1 110,70"},
        {"another program's window", {editor}, false, "send 77 press 1 110,70"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        backend->windows = row.over;
        backend->windows.push_back({shared, {{100, 50}, {400, 300}}, sharedPid, "notes"});
        backend->posted.clear();
        std::vector<Point> asked;
        input.ownWindows.stepAside = [&](Point point) {
            asked.push_back(point);
            const auto own = std::find_if(backend->windows.begin(), backend->windows.end(),
                                          [](const auto& window) { return window.process == "duvo"; });
            if (own == backend->windows.end()) return false;
            backend->windows.erase(own);
            return true;
        };
        input.handle({Mouse{Kind::down, 0, 10, 20, 1}, Mouse{Kind::up, 0, 10, 20, 1}});
        ASSERT_FALSE(backend->posted.empty());
        EXPECT_NE(std::find(backend->posted.begin(), backend->posted.end(), row.press), backend->posted.end())
            << backend->posted.front();
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(backend->windows.size(), row.over.size() + 1 - (row.stepsAside ? 1 : 0));
    }

    for (const bool duvosFocus : {true, false}) {
        SCOPED_TRACE(duvosFocus ? "Duvo's window has the focus" : "another program's window has the focus");
        backend->focused = InputBackend::Focus{600, 0};
        focusMoves = true;
        input.ownWindows.holdsFocus = [&] { return duvosFocus; };
        if (!duvosFocus) {
            // The other program's window is the person's here, who has just used the mouse.
            input.handle({Mouse{Kind::move, 0, 10, 10, 0}});
            backend->cursor = {900, 900};
            now += 0.5;
        }
        backend->posted.clear();
        focusCalls.clear();
        input.handle({InputEvent::Text{"hi"}});
        EXPECT_EQ(focusCalls, duvosFocus ? std::vector<std::uint32_t>{shared} : std::vector<std::uint32_t>{});
        EXPECT_EQ(backend->posted, duvosFocus ? std::vector<std::string>{"type 2"} : std::vector<std::string>{});
    }
}

// The window's toolkit counts a run of clicks by when each press reaches the server: the
// viewer's double or triple click must reach it as one however far apart its presses arrive.
TEST_F(HostInputTest, AViewersRunOfClicksReachesTheWindowAsOneRunHoweverLateItsPressesArrive) {
    struct Click {
        double after;  // seconds after the press before
        double x;
        std::int64_t clicks;
    };
    struct Row {
        const char* name;
        std::vector<Click> clicks;
        std::vector<int> presses;  // presses posted for each click
    };
    const Row rows[] = {
        {"a triple click on time", {{0, 10, 1}, {0.1, 10, 2}, {0.1, 10, 3}}, {1, 1, 1}},
        {"its third press held back", {{0, 10, 1}, {0.1, 10, 2}, {0.9, 10, 3}}, {1, 1, 3}},
        {"its second press held back", {{0, 10, 1}, {0.6, 10, 2}, {0.1, 10, 3}}, {1, 2, 1}},
        {"a double click held back", {{0, 10, 1}, {2, 10, 2}}, {1, 2}},
        {"its first press never seen", {{0, 10, 2}, {0.1, 10, 3}}, {2, 1}},
        {"presses landing apart", {{0, 10, 1}, {0.1, 30, 2}}, {1, 2}},
        {"single clicks", {{0, 10, 1}, {0.1, 10, 1}, {1, 10, 1}}, {1, 1, 1}},
        {"a fifth click late", {{0, 10, 4}, {1, 10, 5}}, {3, 3}},
    };
    for (const auto& row : rows) {
        for (const bool alone : {false, true}) {
            backend->windows = {{shared, {{100, 50}, {400, 300}}, sharedPid, "notes"}};
            // Another program's window over the spot: the presses go to the shared window alone.
            if (alone) backend->windows.insert(backend->windows.begin(), {501, {{100, 50}, {300, 300}}, 32, "editor"});
            const std::string press = alone ? "send 77 press 1" : "down 1";
            now += 10;
            std::vector<int> presses;
            for (const auto& click : row.clicks) {
                now += click.after;
                backend->posted.clear();
                input.handle({Mouse{Kind::down, 0, click.x, 20, click.clicks}, Mouse{Kind::up, 0, click.x, 20, click.clicks}});
                presses.push_back(int(std::count_if(backend->posted.begin(), backend->posted.end(),
                                                    [&](const std::string& line) { return line.starts_with(press); })));
            }
            EXPECT_EQ(presses, row.presses) << row.name << (alone ? ", sent to the window alone" : "");
        }
    }
}

TEST_F(HostInputTest, ALocalMoveTakesThePointerOnceUntilItRestsThreeSeconds) {
    input.handle({Mouse{Kind::move, 0, 10, 10, 0}});
    EXPECT_EQ(backend->posted.back(), "move 110,60");
    backend->cursor = {300, 300};  // someone here moves the mouse
    now += 0.5;
    input.handle({Mouse{Kind::move, 0, 20, 20, 0}, Mouse{Kind::move, 0, 30, 30, 0}});
    EXPECT_EQ(backend->posted.back(), "send 77 motion 0 130,80");
    EXPECT_EQ(log.starting("someone here").size(), 1u);
    now += 3.5;
    input.handle({Mouse{Kind::move, 0, 40, 40, 0}});
    EXPECT_EQ(backend->posted.back(), "move 140,90");
    EXPECT_EQ(log.starting("the pointer is Duvo's again").size(), 1u);
}

// Two sessions drive the one pointer of the host: one's moves, presses and scrolls are no hand
// on the mouse to the other; a real one takes the pointer from both.
TEST_F(HostInputTest, SessionsSharingThePointerNeverTakeEachOthersMovesForAPerson) {
    constexpr std::uint32_t other = 78;
    backend->windows.push_back({other, {{600, 50}, {400, 300}}, sharedPid + 1, "editor"});
    HostInput second{other, sharedPid + 1, backend, [](std::uint32_t) { return true; }, [this] { return now; }};
    const std::vector<InputEvent> turns[] = {
        {Mouse{Kind::move, 0, 10, 10, 0}, Mouse{Kind::move, 0, 50, 60, 0}},
        {Mouse{Kind::down, 0, 200, 100, 1}, Mouse{Kind::up, 0, 200, 100, 1}},
        {InputEvent::Scroll{30, 30, 0, 2, false, 0, 0, 0}},
        {Mouse{Kind::down, 0, 5, 5, 1}, Mouse{Kind::drag, 0, 40, 50, 1}, Mouse{Kind::up, 0, 40, 50, 1}},
    };
    for (const auto& turn : turns) {
        for (HostInput* each : {&input, &second}) {
            now += 0.2;
            backend->posted.clear();
            each->handle(turn);
            for (const auto& line : backend->posted) EXPECT_FALSE(line.starts_with("send")) << line;
        }
    }
    EXPECT_TRUE(log.starting("someone here").empty());

    backend->cursor = {5, 5};  // someone here moves the mouse
    now += 0.2;
    for (HostInput* each : {&input, &second}) {
        backend->posted.clear();
        each->handle({Mouse{Kind::move, 0, 20, 20, 0}});
        ASSERT_EQ(backend->posted.size(), 1u);
        EXPECT_TRUE(backend->posted[0].starts_with("send")) << backend->posted[0];
    }
    EXPECT_EQ(log.starting("someone here").size(), 1u);
}

// Keys go to the window the viewer types into: it takes the focus for them unless a person here
// has the pointer.
TEST_F(HostInputTest, KeysFocusTheirWindowUnlessSomeoneHereHasThePointer) {
    HostInput focusing{shared, sharedPid, backend,
                       [this](std::uint32_t window) {
                           focusCalls.push_back(window);
                           backend->focused = InputBackend::Focus{window, 0};
                           return true;
                       },
                       [this] { return now; }};
    focusing.notice = [this](const std::string& text) { notices.push_back(text); };
    backend->focused = InputBackend::Focus{99, 0};
    focusing.handle({InputEvent::Key{0x00, true}, InputEvent::Key{0x00, false}});
    EXPECT_EQ(backend->posted, (std::vector<std::string>{"key down 38", "key up 38"}));
    backend->focused = InputBackend::Focus{99, 0};
    focusing.handle({InputEvent::Text{"hi"}});
    EXPECT_EQ(backend->posted.back(), "type 2");
    EXPECT_EQ(focusCalls, (std::vector<std::uint32_t>{shared, shared}));
    EXPECT_TRUE(notices.empty());

    backend->focused = InputBackend::Focus{99, 0};
    focusing.handle({Mouse{Kind::move, 0, 10, 10, 0}});
    backend->cursor = {900, 900};  // someone here moves the mouse
    now += 0.5;
    backend->posted.clear();
    focusing.handle({InputEvent::Key{0x01, true}, InputEvent::Text{"hello"}});
    EXPECT_TRUE(backend->posted.empty());
    EXPECT_EQ(focusCalls.size(), 2u);
    EXPECT_EQ(notices, std::vector<std::string>{HostInput::focusNotice});
}

TEST_F(HostInputTest, ScrollsBecomeWheelClicksWithPreciseDeltasSummed) {
    input.handle({InputEvent::Scroll{10, 10, 0, -2.5, false, 0, 0, 0}});
    EXPECT_EQ(std::count(backend->posted.begin(), backend->posted.end(), "down 5"), 3);
    backend->posted.clear();
    // 30 + 30 points: one click once 40 have gathered, the rest kept for later.
    input.handle({InputEvent::Scroll{10, 10, 0, 30, true, 1, 0, 0}, InputEvent::Scroll{10, 10, 0, 30, true, 4, 0, 0}});
    EXPECT_EQ(std::count(backend->posted.begin(), backend->posted.end(), "down 4"), 1);
    backend->posted.clear();
    input.handle({InputEvent::Scroll{10, 10, 1e9, 0, false, 0, 0, 0}});
    EXPECT_EQ(std::count(backend->posted.begin(), backend->posted.end(), "down 6"), HostInput::clicksPerEvent);
}

TEST_F(HostInputTest, StuckNamesPressedKeysTheServerStillHoldsWithTheirFlags) {
    input.handle({InputEvent::Key{0x38, true}, InputEvent::Key{0x00, true}, InputEvent::Key{0x01, true}});
    backend->down = {50, 38};
    backend->modifierMask = 1 | 8;  // Shift and Alt
    const auto stuck = input.stuck();
    EXPECT_EQ(stuck.keys, (std::vector<std::uint16_t>{0x00, 0x38}));
    EXPECT_EQ(stuck.flags, 0x20000u | 0x80000u);
}

}  // namespace
}  // namespace duvo::test
