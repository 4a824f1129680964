#include "App/Viewer/ViewerInput.h"

#include "App/Input/InputBackend.h"
#include "App/Viewer/ViewerWindow.h"
#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QProcess>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace duvo {
namespace {

using Kind = InputEvent::Mouse::Kind;

// X keycodes (Linux input code + 8) of the keys the tables press.
constexpr quint32 xA = 38, xQ = 24, xY = 29, xControlL = 37, xAltGr = 108, xF13 = 191,
                  xRo = 97, xC = 54, xE = 26, xApostrophe = 48, xLeft = 113, xShiftL = 50, xShiftR = 62,
                  xCapsLock = 66, xSuperL = 133, xKeypadBegin = 84;

// A live window on a fake clock whose relayed events are kept.
struct InputFixture {
    test::FakeClock clock;
    std::vector<std::vector<InputEvent>> sent;
    std::unique_ptr<ViewerWindow> window;

    InputFixture() {
        WindowInfo info(7, "Notes", "com.example.notes", "Shopping", 400, 300);
        window = std::make_unique<ViewerWindow>(info, "Studio", MacAccent::palette[3], FrameSink::make(info.width),
                                                [] {}, clock.clock());
        window->sendInput = [this](const std::vector<InputEvent>& events) { sent.push_back(events); };
        window->live();
    }

    std::vector<InputEvent> flat() const {
        std::vector<InputEvent> all;
        for (const auto& call : sent) all.insert(all.end(), call.begin(), call.end());
        return all;
    }
};

struct Press {
    QEvent::Type type;
    int key;
    quint32 scan;
    QString text;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool repeat = false;
};

Press down(int key, quint32 scan, QString text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
    return {QEvent::KeyPress, key, scan, std::move(text), modifiers, repeat};
}
Press up(int key, quint32 scan, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
    return {QEvent::KeyRelease, key, scan, {}, modifiers, repeat};
}

// A mouse event as the window system hands it to the window; `time` in milliseconds.
void mouse(QWindow* window, QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::MouseButtons held, ulong time) {
    QMouseEvent event(type, at, at, window->mapToGlobal(at), button, held, Qt::NoModifier);
    event.setTimestamp(time);
    QCoreApplication::sendEvent(window, &event);
}

void click(QWindow* window, Qt::MouseButton button, QPoint at, ulong time) {
    mouse(window, QEvent::MouseButtonPress, button, at, button, time);
    mouse(window, QEvent::MouseButtonRelease, button, at, Qt::NoButton, time + 50);
}

InputEvent key(std::uint16_t code, bool isDown) { return InputEvent(InputEvent::Key{code, isDown}); }
InputEvent text(std::string typed) { return InputEvent(InputEvent::Text{std::move(typed)}); }

TEST(ViewerInput, KeyTable) {
    struct Row {
        std::string name;
        std::vector<Press> presses;
        std::vector<InputEvent> sent;
    };
    const Qt::KeyboardModifiers meta = Qt::MetaModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    const std::vector<Row> rows = {
        {"a types text", {down(Qt::Key_A, xA, "a"), up(Qt::Key_A, xA)}, {text("a")}},
        {"Super is Command: Super-C",
         {down(Qt::Key_Meta, xSuperL), down(Qt::Key_C, xC, "c", meta), up(Qt::Key_C, xC, meta), up(Qt::Key_Meta, xSuperL, meta)},
         {key(55, true), key(8, true), key(8, false), key(55, false)}},
        {"a held Left arrow repeats its down and goes up once",
         {down(Qt::Key_Left, xLeft), up(Qt::Key_Left, xLeft, {}, true), down(Qt::Key_Left, xLeft, {}, {}, true),
          up(Qt::Key_Left, xLeft, {}, true), down(Qt::Key_Left, xLeft, {}, {}, true), up(Qt::Key_Left, xLeft)},
         {key(123, true), key(123, true), key(123, true), key(123, false)}},
        {"each Shift key's own press and release",
         {down(Qt::Key_Shift, xShiftL), down(Qt::Key_Shift, xShiftR, {}, shift), up(Qt::Key_Shift, xShiftR, shift),
          up(Qt::Key_Shift, xShiftL, shift)},
         {key(56, true), key(60, true), key(60, false), key(56, false)}},
        {"Caps Lock sends nothing", {down(Qt::Key_CapsLock, xCapsLock), up(Qt::Key_CapsLock, xCapsLock)}, {}},
        {"a dead key alone sends nothing", {down(Qt::Key_Dead_Acute, xApostrophe), up(Qt::Key_Dead_Acute, xApostrophe)}, {}},
        {"a key that types nothing is a command: down and up at once",
         {down(Qt::Key_Clear, xKeypadBegin), up(Qt::Key_Clear, xKeypadBegin)},
         {key(87, true), key(87, false)}},
        {"Shift-a is text", {down(Qt::Key_A, xA, "A", shift), up(Qt::Key_A, xA, shift)}, {text("A")}},
        {"a key up never pressed as a raw key sends nothing", {up(Qt::Key_C, xC, meta)}, {}},
        {"without an X keycode the Qt key decides", {down(Qt::Key_Left, 0), up(Qt::Key_Left, 0)},
         {key(123, true), key(123, false)}},
        // Keys by their labels, on layouts that put them elsewhere.
        {"AltGr only picks the character: the key never travels",
         {down(Qt::Key_AltGr, xAltGr), down(Qt::Key_At, xQ, "@"), up(Qt::Key_At, xQ), up(Qt::Key_AltGr, xAltGr)},
         {text("@")}},
        {"Ctrl+Z on a German keyboard is the Z key, where a US one has Y",
         {down(Qt::Key_Control, xControlL), down(Qt::Key_Z, xY, "\x1a", ctrl), up(Qt::Key_Z, xY, ctrl),
          up(Qt::Key_Control, xControlL, ctrl)},
         {key(59, true), key(6, true), key(6, false), key(59, false)}},
        {"Ctrl+A on a French keyboard is the A key, where a US one has Q",
         {down(Qt::Key_Control, xControlL), down(Qt::Key_A, xQ, "\x01", ctrl), up(Qt::Key_A, xQ),
          up(Qt::Key_Control, xControlL)},
         {key(59, true), key(0, true), key(0, false), key(59, false)}},
        {"Ctrl+Shift+1 is the 1 key with Shift held", {down(Qt::Key_Exclam, 10, {}, ctrl | shift), up(Qt::Key_Exclam, 10)},
         {key(18, true), key(18, false)}},
        {"a key the layout made € types €, though it sits where F13 does",
         {down(0x20AC, xF13, "€"), up(0x20AC, xF13)},
         {text("€")}},
        {"an emoji is text", {down(Qt::Key_unknown, xRo, "😀"), up(Qt::Key_unknown, xRo)}, {text("😀")}},
    };
    for (const auto& row : rows) {
        InputFixture fixture;
        for (const auto& press : row.presses) {
            QKeyEvent event(press.type, press.key, press.modifiers, press.scan, 0, 0, press.text, press.repeat);
            EXPECT_TRUE(fixture.window->input().handleKey(event)) << row.name;
        }
        EXPECT_EQ(fixture.flat(), row.sent) << row.name;
    }
}

TEST(ViewerInput, CommandPairTravelsInOneMessage) {
    InputFixture fixture;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Clear, Qt::NoModifier, xKeypadBegin, 0, 0);
    fixture.window->input().handleKey(press);
    ASSERT_EQ(fixture.sent.size(), 1u);
    EXPECT_EQ(fixture.sent[0].size(), 2u);
}

TEST(ViewerInput, CommittedTextTravelsAndComposingTextStays) {
    InputFixture fixture;
    QInputMethodEvent composing(QStringLiteral("´"), {});
    QCoreApplication::sendEvent(&fixture.window->input(), &composing);
    EXPECT_TRUE(fixture.sent.empty());
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("é"));
    QCoreApplication::sendEvent(&fixture.window->input(), &committed);
    EXPECT_EQ(fixture.flat(), std::vector<InputEvent>{text("é")});
}

TEST(ViewerInput, NothingWhileDisabledAndKeysAreForgottenOnRelease) {
    InputFixture fixture;
    QKeyEvent commandC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, xC, 0, 0, QStringLiteral("c"));
    fixture.window->input().handleKey(commandC);
    fixture.window->lost();
    fixture.sent.clear();
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier, xC, 0, 0);
    EXPECT_FALSE(fixture.window->input().handleKey(release));
    fixture.window->live();
    EXPECT_TRUE(fixture.window->input().handleKey(release));
    EXPECT_TRUE(fixture.sent.empty()) << "the host let go of everything when the window was lost";
}

TEST(ViewerInput, NoKeyTravelsToALockedHost) {
    InputFixture fixture;
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, xShiftL, 0, 0);
    fixture.window->input().handleKey(shift);
    fixture.sent.clear();
    fixture.window->setLocked(true, [] {});
    // What the window held on the host comes up there.
    EXPECT_EQ(fixture.flat(), std::vector<InputEvent>{InputEvent(InputEvent::ReleaseAll{})});
    fixture.sent.clear();
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, xA, 0, 0, QStringLiteral("a"));
    QKeyEvent command(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, xC, 0, 0, QStringLiteral("c"));
    // The keys are left to the locked card (Return unlocks): none goes to the host.
    fixture.window->input().handleKey(typed);
    fixture.window->input().handleKey(command);
    fixture.window->input().handleInputMethod(QStringLiteral("é"));
    EXPECT_TRUE(fixture.sent.empty());

    fixture.window->setLocked(false, [] {});
    fixture.window->input().handleKey(typed);
    EXPECT_EQ(fixture.flat(), std::vector<InputEvent>{text("a")});
}

TEST(ViewerInput, WheelPhasesAndPixelDeltas) {
    InputFixture fixture;
    const std::pair<Qt::ScrollPhase, std::uint8_t> phases[] = {
        {Qt::ScrollBegin, 1}, {Qt::ScrollUpdate, 2}, {Qt::ScrollEnd, 4}, {Qt::ScrollMomentum, 0}, {Qt::NoScrollPhase, 0}};
    for (const auto& [phase, code] : phases) {
        fixture.sent.clear();
        QWheelEvent event(QPointF(30, 40), QPointF(30, 40), QPoint(0, 7), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          phase, false);
        QCoreApplication::sendEvent(&fixture.window->input(), &event);
        const auto events = fixture.flat();
        ASSERT_EQ(events.size(), 1u);
        const auto* scroll = events[0].as<InputEvent::Scroll>();
        ASSERT_TRUE(scroll);
        EXPECT_EQ(scroll->phase, code);
        EXPECT_EQ(scroll->momentum, 0);
        EXPECT_TRUE(scroll->precise);
        EXPECT_EQ(scroll->dy, 7);
        EXPECT_EQ(scroll->x, 30);
    }
    // A wheel without pixel deltas scrolls a line a notch.
    fixture.sent.clear();
    QWheelEvent notch(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(120, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&fixture.window->input(), &notch);
    const auto events = fixture.flat();
    ASSERT_EQ(events.size(), 1u);
    const auto* scroll = events[0].as<InputEvent::Scroll>();
    ASSERT_TRUE(scroll);
    EXPECT_FALSE(scroll->precise);
    EXPECT_EQ(scroll->dx, 1);
    EXPECT_EQ(scroll->dy, -2);
}

// The mouse on a shown, key window under the test environment's window manager.
class ViewerInputMouse : public ::testing::Test {
protected:
    void SetUp() override {
        window.window->show();
        window.window->window().requestActivate();
        ASSERT_TRUE(test::runUntil([&] { return window.window->isKey() && window.window->window().isExposed(); }));
        window.window->startMove = [this] { moves += 1; };
        window.window->startResize = [this](Qt::Edges edges) { resizes.push_back(edges); };
        // The click that made the window key is the window manager's: one first, as a person's.
        click(surface(), Qt::LeftButton, QPoint(200, 150), 1000);
        window.sent.clear();
    }

    QWindow* surface() { return &window.window->window(); }

    // The mouse events sent to the host, without the moves.
    std::vector<InputEvent> sentMice() const {
        std::vector<InputEvent> mice;
        for (const auto& event : window.flat()) {
            const auto* sent = event.as<InputEvent::Mouse>();
            if (sent && sent->kind != Kind::move) mice.push_back(event);
        }
        return mice;
    }

    InputFixture window;
    int moves = 0;
    std::vector<Qt::Edges> resizes;
    ulong time = 2000;
};

InputEvent sentMouse(Kind kind, std::int64_t button, double x, double y) {
    return InputEvent(InputEvent::Mouse{kind, button, x, y, 1});
}

// The band stands above the picture: window point (x, 32 + y) is the remote window's (x, y),
// its corners and its top rows (the application's own bar) included.
TEST_F(ViewerInputMouse, EveryPointOfThePictureIsTheRemoteWindows) {
    const int band = int(ViewerWindow::bandHeight);
    struct Row {
        const char* name;
        QPoint window;
        QPointF remote;
    };
    const Row rows[] = {
        {"the top-left corner", {0, band}, {0, 0}},
        {"the application's bar", {200, band + 10}, {200, 10}},
        {"the menu bar under the own buttons", {19, band + 16}, {19, 16}},
        {"the top-right corner", {399, band}, {399, 0}},
        {"the bottom-right corner", {399, band + 299}, {399, 299}},
    };
    for (const auto& row : rows) {
        window.sent.clear();
        time += 1000;
        click(surface(), Qt::LeftButton, row.window, time);
        EXPECT_EQ(sentMice(), (std::vector<InputEvent>{sentMouse(Kind::down, 0, row.remote.x(), row.remote.y()),
                                                       sentMouse(Kind::up, 0, row.remote.x(), row.remote.y())}))
            << row.name;
    }
    EXPECT_EQ(moves, 0);
    EXPECT_TRUE(resizes.empty());
}

// A drag on the picture's top rows is the remote application's (a tab torn off, a selection),
// never the local window's move.
TEST_F(ViewerInputMouse, ADragOnThePicturesTopRowsIsTheRemoteWindows) {
    const int band = int(ViewerWindow::bandHeight);
    mouse(surface(), QEvent::MouseButtonPress, Qt::LeftButton, QPoint(200, band + 10), Qt::LeftButton, time);
    mouse(surface(), QEvent::MouseMove, Qt::NoButton, QPoint(230, band + 12), Qt::LeftButton, time + 20);
    mouse(surface(), QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(230, band + 12), Qt::NoButton, time + 40);
    EXPECT_EQ(sentMice(), (std::vector<InputEvent>{sentMouse(Kind::down, 0, 200, 10), sentMouse(Kind::drag, 0, 230, 12),
                                                   sentMouse(Kind::up, 0, 230, 12)}));
    EXPECT_EQ(moves, 0);
}

TEST_F(ViewerInputMouse, APressInTheBandMovesTheWindowOnceItMovesAndNeverReachesTheHost) {
    struct Row {
        int moved;
        int moves;
    };
    for (const auto& row : {Row{5, 1}, Row{3, 0}, Row{0, 0}}) {
        window.sent.clear();
        moves = 0;
        time += 1000;
        mouse(surface(), QEvent::MouseButtonPress, Qt::LeftButton, QPoint(200, 10), Qt::LeftButton, time);
        mouse(surface(), QEvent::MouseMove, Qt::NoButton, QPoint(200 + row.moved, 10), Qt::LeftButton, time + 20);
        mouse(surface(), QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(200 + row.moved, 10), Qt::NoButton, time + 40);
        EXPECT_EQ(moves, row.moves) << "moved " << row.moved;
        EXPECT_TRUE(sentMice().empty()) << "moved " << row.moved;
    }
    EXPECT_TRUE(resizes.empty());
}

// The frameless window's edges that are not the picture's: the band's top and its two ends.
TEST_F(ViewerInputMouse, TheBandsEdgesResizeTheWindow) {
    struct Row {
        QPoint at;
        Qt::Edges edges;
    };
    const Row rows[] = {{{200, 1}, Qt::TopEdge},
                        {{1, 1}, Qt::TopEdge | Qt::LeftEdge},
                        {{1, 20}, Qt::LeftEdge},
                        {{398, 20}, Qt::RightEdge}};
    for (const auto& row : rows) {
        resizes.clear();
        time += 1000;
        click(surface(), Qt::LeftButton, row.at, time);
        EXPECT_EQ(resizes, std::vector<Qt::Edges>{row.edges}) << row.at.x() << ", " << row.at.y();
    }
    EXPECT_TRUE(sentMice().empty());
}

TEST_F(ViewerInputMouse, ButtonsMovesAndDragsOnThePicture) {
    const int band = int(ViewerWindow::bandHeight);
    mouse(surface(), QEvent::MouseMove, Qt::NoButton, QPoint(100, band + 100), Qt::NoButton, 3000);
    mouse(surface(), QEvent::MouseButtonPress, Qt::RightButton, QPoint(100, band + 100), Qt::RightButton, 3010);
    mouse(surface(), QEvent::MouseMove, Qt::NoButton, QPoint(110, band + 105), Qt::RightButton, 3020);
    mouse(surface(), QEvent::MouseButtonRelease, Qt::RightButton, QPoint(110, band + 105), Qt::NoButton, 3030);
    std::vector<InputEvent> mice;
    for (const auto& event : window.flat()) {
        if (event.as<InputEvent::Mouse>()) mice.push_back(event);
    }
    ASSERT_GE(mice.size(), 3u);
    EXPECT_EQ(mice[mice.size() - 3], InputEvent(InputEvent::Mouse{Kind::down, 1, 100, 100, 1}));
    EXPECT_EQ(mice[mice.size() - 2], InputEvent(InputEvent::Mouse{Kind::drag, 1, 110, 105, 1}));
    EXPECT_EQ(mice.back(), InputEvent(InputEvent::Mouse{Kind::up, 1, 110, 105, 1}));
}

// A magenta picture of that size as a host sends a popup's.
PopupPicture popupPicture(double x, double y, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xCC, 0x22, 0x99));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return PopupPicture{x, y, double(width), double(height), Bytes(png.begin(), png.end())};
}

// The viewer's windows of the remote popups shown.
std::vector<QWindow*> shownPopups() {
    std::vector<QWindow*> shown;
    for (QWindow* candidate : QGuiApplication::allWindows()) {
        if (candidate->type() == Qt::ToolTip && candidate->isVisible()) shown.push_back(candidate);
    }
    return shown;
}

// A popup reaching below the remote window shows below the picture at its place there, in a
// window the window manager leaves alone; its points are the remote window's, and it closes
// when the host's list no longer holds it. A picture unlike its stated size shows nothing.
TEST_F(ViewerInputMouse, APopupReachingOutsideShowsBesideThePictureAndItsPointsAreTheRemoteWindows) {
    const int band = int(ViewerWindow::bandHeight);
    window.window->showPopups({popupPicture(20, 280, 100, 60)});
    ASSERT_EQ(shownPopups().size(), 1u);
    QWindow* popup = shownPopups().front();
    EXPECT_EQ(popup->geometry(), QRect(surface()->position() + QPoint(20, band + 280), QSize(100, 60)));
    EXPECT_TRUE(popup->flags().testFlag(Qt::X11BypassWindowManagerHint));
    ASSERT_TRUE(test::runUntil([&] { return popup->isExposed(); }));
    // On the screen in the popup's colour, as the X server shows it to the person.
    const auto showsPopup = [&] {
        QCoreApplication::processEvents();
        return QProcess::execute(QStringLiteral(DUVO_TEST_HELPERS "/window_colour"),
                                 {QString::number(popup->winId()), QStringLiteral("CC2299"), QStringLiteral("0.9")}) == 0;
    };
    EXPECT_TRUE(test::runUntil(showsPopup));

    window.sent.clear();
    mouse(popup, QEvent::MouseMove, Qt::NoButton, QPoint(10, 50), Qt::NoButton, 5000);
    click(popup, Qt::LeftButton, QPoint(12, 50), 5010);
    EXPECT_EQ(window.flat(), (std::vector<InputEvent>{InputEvent(InputEvent::Mouse{Kind::move, 0, 30, 330, 0}),
                                                      sentMouse(Kind::down, 0, 32, 330), sentMouse(Kind::up, 0, 32, 330)}));

    // The window moves: its popup goes with it.
    surface()->setPosition(surface()->position() + QPoint(40, 30));
    ASSERT_TRUE(test::runUntil([&] { return popup->position() == surface()->position() + QPoint(20, band + 280); }));

    window.window->showPopups({});
    EXPECT_TRUE(shownPopups().empty());
    PopupPicture unlike = popupPicture(20, 280, 100, 60);
    unlike.height = 61;
    window.window->showPopups({unlike});
    EXPECT_TRUE(shownPopups().empty());

    // A window that is no longer live shows none.
    window.window->showPopups({popupPicture(20, 280, 100, 60)});
    ASSERT_EQ(shownPopups().size(), 1u);
    window.window->lost();
    EXPECT_TRUE(shownPopups().empty());
}

TEST_F(ViewerInputMouse, APressOnTheOwnButtonsNeverReachesTheHost) {
    // The close button sits one spacing left of the buttons' centre.
    click(surface(), Qt::LeftButton, QPoint(19, 16), 4000);
    EXPECT_TRUE(window.window->isClosing());
    for (const auto& event : window.flat()) EXPECT_FALSE(event.as<InputEvent::Mouse>());
}

TEST(ViewerInput, TheFirstClickIntoAnInactiveWindowIsNotSent) {
    InputFixture fixture;
    ASSERT_FALSE(fixture.window->isKey());
    click(&fixture.window->window(), Qt::LeftButton, QPoint(200, 150), 1000);
    EXPECT_TRUE(fixture.sent.empty());
}

// Asks the window manager to make the window active, as a pager or xdotool does.
void askToActivate(WId window) {
    auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    constexpr std::string_view name = "_NET_ACTIVE_WINDOW";
    auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.data()), nullptr);
    ASSERT_TRUE(atom);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window);
    message.type = atom->atom;
    message.data.data32[0] = 2;  // from a pager: the window manager obeys at once
    message.data.data32[1] = XCB_CURRENT_TIME;
    std::free(atom);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// The window the window manager announces as the active one, as pagers and xdotool read it.
xcb_window_t announcedActive() {
    auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    constexpr std::string_view name = "_NET_ACTIVE_WINDOW";
    auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.data()), nullptr);
    if (!atom) return XCB_NONE;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::free(atom);
    xcb_window_t active = XCB_NONE;
    if (reply && xcb_get_property_value_length(reply) == 4) {
        active = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return active;
}

// Real clicks through the server, the window manager turning a click on an inactive window
// into its activation. Each case is posted while the viewer's event loop stands still, so the
// viewer takes in the activation and the presses late, all at once; whether a press is the
// click that activated the window goes by when each happened, not by when the viewer got to it.
TEST(ViewerInput, TheClickThatActivatedTheWindowGoesByWhenItHappened) {
    using namespace std::chrono_literals;
    struct Row {
        const char* name;
        bool activatedFirst;               // asked for as a pager does, before the click
        std::chrono::milliseconds pressAfter;  // from the activation, by the server's clock
        std::chrono::milliseconds busyOnActivation;
        bool sent;
    };
    const Row rows[] = {
        {"a click on the inactive window activates it and goes no further", false, 0ms, 0ms, false},
        {"a click on the inactive window, taken in well after it, goes no further", false, 0ms, 300ms, false},
        {"a press well after the activation, taken in at once after it", true, 300ms, 0ms, true},
        // As a person switching windows from the keyboard and clicking at once, or a script.
        {"a press just after the activation, taken in well after it", true, 5ms, 300ms, true},
    };
    auto backend = InputBackend::x();
    ASSERT_TRUE(backend) << "no X display with XTest";
    // The pointer goes back where it was, off the place where the next test's windows open.
    struct PointerBack {
        std::shared_ptr<InputBackend> backend;
        std::optional<Point> at = backend->pointer();
        ~PointerBack() {
            if (!at) return;
            backend->move(*at);
            backend->flush();
        }
    } pointerBack{backend};
    const int band = int(ViewerWindow::bandHeight);
    for (const auto& row : rows) {
        // Another window of the screen's holds the focus.
        QRasterWindow other;
        other.setGeometry(QRect(900, 700, 120, 80));
        // Why a press was kept as the activating click, should one be kept wrongly.
        test::ViewerLog log;
        InputFixture fixture;
        QWindow& window = fixture.window->window();
        fixture.window->show();
        ASSERT_TRUE(test::runUntil([&] { return window.isExposed(); })) << row.name;
        other.show();
        other.requestActivate();
        ASSERT_TRUE(test::runUntil([&] { return other.isActive() && !fixture.window->isKey(); })) << row.name;
        const QPoint tapped = window.mapToGlobal(QPoint(100, band + 100));
        const QPoint marker = window.mapToGlobal(QPoint(300, band + 200));
        const auto hit = backend->windowAt({double(tapped.x()), double(tapped.y())});
        ASSERT_TRUE(hit && hit->window == window.winId()) << row.name;
        fixture.window->onKey = [&](bool key) {
            if (key) std::this_thread::sleep_for(row.busyOnActivation);
        };

        if (row.activatedFirst) {
            askToActivate(window.winId());
            const auto limit = std::chrono::steady_clock::now() + test::eventLimit;
            while (!(backend->focus() && backend->focus()->window == window.winId() &&
                     announcedActive() == window.winId())) {
                ASSERT_LT(std::chrono::steady_clock::now(), limit) << row.name << ": the window never became active";
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(row.pressAfter);
        }
        auto tap = [&](QPoint at) {
            backend->move({double(at.x()), double(at.y())});
            backend->button(1, true);
            backend->button(1, false);
        };
        tap(tapped);
        // A second click, never the activating one: once it is through, so is the first.
        tap(marker);
        backend->flush();
        const InputEvent markerDown(InputEvent::Mouse{Kind::down, 0, 300, 200, 1});
        ASSERT_TRUE(test::runUntil([&] {
            const auto all = fixture.flat();
            const auto down = std::find(all.begin(), all.end(), markerDown);
            return std::any_of(down, all.end(), [](const InputEvent& event) {
                const auto* mouse = event.as<InputEvent::Mouse>();
                return mouse && mouse->kind == Kind::up;
            });
        })) << row.name;

        // The presses sent, and as many releases.
        std::vector<InputEvent> downs;
        std::size_t ups = 0;
        for (const auto& event : fixture.flat()) {
            const auto* mouse = event.as<InputEvent::Mouse>();
            if (mouse && mouse->kind == Kind::down) downs.push_back(event);
            if (mouse && mouse->kind == Kind::up) ups += 1;
        }
        std::vector<InputEvent> expected;
        if (row.sent) expected.push_back(InputEvent(InputEvent::Mouse{Kind::down, 0, 100, 100, 1}));
        expected.push_back(markerDown);
        std::string kept;
        for (const auto& line : log.lines()) kept += "\n" + line;
        EXPECT_EQ(downs, expected) << row.name << kept;
        EXPECT_EQ(ups, expected.size()) << row.name;
        fixture.window->onKey = nullptr;
    }
}

}  // namespace
}  // namespace duvo
