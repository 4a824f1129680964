/*
 * Loads the settings pane in a window and drives it as a user would, reading back texts,
 * visibility, geometry and pixels from items found by name. Tests build a `Pane`, which fills a
 * model and shows the view over it. They then either write to the model and look at the view, or
 * click in the view and look at what the callbacks recorded. `test::settle` comes between a model
 * write and the check, so that the view has caught up. The switches do not change the model by
 * themselves: a click asks through a callback, and the state follows when the owner writes it.
 */
#include "App/Settings/SettingsModel.h"
#include "App/Shell/ViewEngine.h"
#include "App/Viewer/Theme.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace duvo {
namespace {

using test::item;
using test::items;
using test::placed;

const QString paneView = QStringLiteral("qrc:/duvo/app/SharingSettingsView.qml");
const Date now{800'000'000};

// Ids are random, so a test can tell by the id which row a callback came from. Rows start out last
// seen two hours before `now`, with control and clipboard on and sound left at its default.
PairedMac mac(std::string name, std::optional<std::string> model, bool connected, std::vector<std::string> viewing) {
    PairedMac made;
    made.id = Uuid::random();
    made.name = std::move(name);
    made.model = std::move(model);
    made.connected = connected;
    made.viewing = std::move(viewing);
    made.lastSeen = Date{now.secondsSince2001 - 7200};
    made.control = true;
    made.clipboard = true;
    return made;
}

// A pane over a model with a fixed clock, in a window tall enough for `height`.
struct Pane {
    // The order matters: the clock, the icons and the contents are in place before the view is
    // shown, so its first layout already has them. Callbacks may be set later, since they are
    // needed only once a control is used.
    explicit Pane(int height = 420, const std::function<void(SettingsModel&)>& fill = {}, const QString& url = paneView) {
        model.now = [] { return now; };
        // Test icons: a plain square per application.
        model.icon = [](const std::string& bundleID) {
            QImage square(48, 48, QImage::Format_ARGB32_Premultiplied);
            // The remainder keeps the hue within 0 to 359, which fromHsv requires, and one id
            // keeps one colour throughout a run.
            square.fill(QColor::fromHsv(int(qHash(QString::fromStdString(bundleID)) % 360), 140, 220));
            return square;
        };
        // The engine is shared between panes while the model is not, so a new pane puts its own
        // model's icons there before its view loads.
        model.installIcons(ViewEngine::shared());
        if (fill) fill(model);
        shown = test::show(url, {{"model", QVariant::fromValue<QObject*>(&model)}});
        // A view that failed to load is left alone here, so that the test's own ASSERT can report
        // it. Window and view are resized together and then laid out again.
        if (shown.view && height != 420) {
            shown.window->resize(520, height);
            shown.view->setSize(QSizeF(520, height));
            test::settle();
        }
    }
    QQuickItem* find(const QString& name) { return item(shown.view, name); }
    int visibleCount(const QString& name, QQuickItem* below = nullptr) {
        int count = 0;
        // isVisible already takes the parents into account, so an item inside a hidden group does
        // not count. The height test also leaves out items folded to nothing. Without `below` the
        // whole view is searched.
        for (auto* each : items(below ? below : shown.view, name)) count += each->isVisible() && each->height() > 0 ? 1 : 0;
        return count;
    }
    // Declared before `shown` and therefore destroyed after it: the view is given a plain pointer
    // to this model, which has to outlive it.
    SettingsModel model;
    test::ShownView shown;
};

// The frame: 520 wide at least 420 high, groups 18 apart inside 20/14 padding, rows at least as tall as they must be.
TEST(SharingSettingsView, FrameAndRowGeometry) {
    Pane pane(900, [](SettingsModel& model) { model.setPaired({mac("Office", "iMac", false, {})}); });
    ASSERT_TRUE(pane.shown.view);
    // The implicit size is what the pane asks for, and it stays 520 by 420 although this window is
    // 900 high.
    EXPECT_EQ(pane.shown.view->implicitWidth(), 520);
    EXPECT_EQ(pane.shown.view->implicitHeight(), 420);
    const char* groups[] = {"shareGroup", "pairedGroup", "microphoneGroup", "neverGroup"};
    // A negative bottom marks the first group, which is measured against the top padding; the
    // later ones are measured against the group before. The width follows from the frame: 520 less
    // 20 on either side is 480.
    double previousBottom = -1;
    for (const char* name : groups) {
        SCOPED_TRACE(name);
        const QRectF at = placed(pane.find(name));
        EXPECT_DOUBLE_EQ(at.left(), 20);
        EXPECT_DOUBLE_EQ(at.width(), 480);
        if (previousBottom < 0) {
            EXPECT_DOUBLE_EQ(at.top(), 14);
        } else {
            EXPECT_DOUBLE_EQ(at.top() - previousBottom, 18);
        }
        previousBottom = at.bottom();
    }
    const std::vector<std::pair<const char*, double>> rows = {
        {"sharingRow", 64}, {"permissionsRow", 36}, {"pairedRow", 52}, {"microphoneRow", 38}, {"passwordManagers", 38}};
    for (const auto& [name, least] : rows) EXPECT_GE(pane.find(name)->height(), least) << name;
    EXPECT_GE(pane.find("addApp")->height(), 36);
    // The pane scrolls what does not fit, below 20 points of padding.
    auto* scroller = pane.find("scroller");
    EXPECT_DOUBLE_EQ(scroller->property("contentHeight").toDouble(), previousBottom + 20);
}

TEST(SharingSettingsView, StatusLineAndPort) {
    Pane pane(420, [](SettingsModel& model) {
        model.setVisibleAs("Studio");
        model.setOpenNow(1);
    });
    EXPECT_EQ(pane.find("shareStatus")->property("text").toString(), QString::fromUtf8("Visible as \u201CStudio\u201D \u00B7 1 window open now"));
    EXPECT_EQ(pane.find("port")->property("text").toString(), "Port 9743");
    // Written after the view is up, so this checks that the label follows the model and not just
    // that it read the first value.
    pane.model.setPort(12345);
    test::settle();
    EXPECT_EQ(pane.find("port")->property("text").toString(), "Port 12345");
}

// The switch shows what the owner wrote: a click only asks, and a disabled switch still shows its state.
TEST(SharingSettingsView, SwitchAsksAndFollowsTheOwner) {
    Pane pane;
    std::vector<bool> asked;
    pane.model.onShare = [&](bool on) { asked.push_back(on); };
    test::click(pane.find("shareSwitch"));
    // The model still says false, so the click asks for true, and the switch stays off because
    // nobody has written the answer back.
    EXPECT_EQ(asked, std::vector<bool>{true});
    EXPECT_FALSE(pane.find("shareSwitch")->property("checked").toBool());
    pane.model.setShareThisMac(true);
    pane.model.setShareAvailable(false);
    test::settle();
    EXPECT_TRUE(pane.find("shareSwitch")->property("checked").toBool());
    // While sharing is unavailable the switch takes no click, so `asked` keeps the single entry
    // from the first one.
    test::click(pane.find("shareSwitch"));
    EXPECT_EQ(asked.size(), 1u);
}

// Granted permissions are badges; missing ones are buttons that ask for that permission only.
TEST(SharingSettingsView, PermissionBadgesAndButtons) {
    Pane pane;
    EXPECT_EQ(pane.visibleCount("allowedBadge"), 2);
    EXPECT_EQ(pane.visibleCount("needsButton"), 0);
    std::vector<std::string> calls;
    pane.model.onOpenAccessibility = [&] { calls.push_back("accessibility"); };
    pane.model.onOpenScreenRecording = [&] { calls.push_back("screen recording"); };
    pane.model.setScreenRecording(false);
    pane.model.setAccessibility(false);
    test::settle();
    EXPECT_EQ(pane.visibleCount("allowedBadge"), 0);
    EXPECT_EQ(pane.visibleCount("needsButton"), 2);
    // Both permission rows hold a button of this name, so the search starts inside the
    // accessibility row. Clicking the other one would record "screen recording" instead.
    auto* accessibility = item(pane.find("accessibility"), "needsButton");
    EXPECT_EQ(accessibility->property("tooltip").toString(), "Turn on Accessibility for this desktop session");
    test::click(accessibility);
    EXPECT_EQ(calls, std::vector<std::string>{"accessibility"});
}

// In a Wayland session the host reaches only X11 (Xwayland) windows: the pane says so under
// the switch; elsewhere nothing shows there.
TEST(SharingSettingsView, AWaylandSessionIsNamedUnderTheSwitch) {
    // qgetenv gives a null array for an unset variable and an empty, non-null one for a variable
    // set to nothing. The restore at the end relies on that difference to leave the environment as
    // it was.
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    for (const bool wayland : {false, true}) {
        SCOPED_TRACE(wayland ? "Wayland" : "X11");
        if (wayland) qputenv("WAYLAND_DISPLAY", "wayland-9");
        else qunsetenv("WAYLAND_DISPLAY");
        // Held at x11 in both rounds, so that the note depends on WAYLAND_DISPLAY alone and not on
        // the session the tests happen to run in.
        qputenv("XDG_SESSION_TYPE", "x11");
        // Built inside the loop, after the variables are set, so each round starts with a new
        // model and view that see that round's environment.
        Pane pane;
        EXPECT_EQ(pane.visibleCount("sessionNote"), wayland ? 1 : 0);
        if (wayland) {
            EXPECT_EQ(pane.model.sessionNoteText(),
                      "This is a Wayland session: only windows of X11 applications (Xwayland) can be shared.");
        }
    }
    // The environment belongs to the whole process, so later tests would see what is left here.
    // The checks above are EXPECTs, which carry on after a failure; an ASSERT would return before
    // this restore.
    if (display.isNull()) qunsetenv("WAYLAND_DISPLAY");
    else qputenv("WAYLAND_DISPLAY", display);
    if (session.isNull()) qunsetenv("XDG_SESSION_TYPE");
    else qputenv("XDG_SESSION_TYPE", session);
}

// Revoke asks first: Cancel calls nothing, Revoke calls onRevoke once with that Mac's id.
TEST(SharingSettingsView, RevokeAsksFirst) {
    const auto office = mac("Office", "iMac", true, {"Safari"});
    Pane pane(900, [&](SettingsModel& model) { model.setPaired({office, mac("Den", std::nullopt, false, {})}); });
    std::vector<Uuid> revoked;
    pane.model.onRevoke = [&](const Uuid& id) { revoked.push_back(id); };
    // Looked up through the object tree, which holds hidden items too: the dialog exists from the
    // start and is just not shown.
    EXPECT_FALSE(pane.shown.view->findChild<QQuickItem*>("revokeDialog")->isVisible());

    test::click(items(pane.shown.view, "revokeButton").front());
    EXPECT_TRUE(pane.find("revokeDialog"));
    // U+2068 and U+2069 isolate the name's writing direction, so a right-to-left name cannot
    // reorder the words and the question mark around it.
    EXPECT_EQ(pane.find("revokeTitle")->property("text").toString(), QStringLiteral("Revoke \u2068Office\u2069?"));
    EXPECT_EQ(pane.find("revokeMessage")->property("text").toString(),
              QString::fromUtf8("\u2068Office\u2069\u2019s windows from this Mac close at once, and it must pair again with a new code."));
    test::click(pane.find("cancelRevoke"));
    EXPECT_TRUE(revoked.empty());
    EXPECT_EQ(pane.visibleCount("revokeDialog"), 0);

    // Escape is Cancel.
    test::click(items(pane.shown.view, "revokeButton").front());
    test::press(*pane.shown.window, Qt::Key_Escape);
    EXPECT_EQ(pane.visibleCount("revokeDialog"), 0);
    EXPECT_TRUE(revoked.empty());

    test::click(items(pane.shown.view, "revokeButton").front());
    test::click(pane.find("confirmRevoke"));
    // Exactly one entry after three openings: the two dismissed ones left nothing behind that the
    // confirmation could send as well.
    EXPECT_EQ(revoked, std::vector<Uuid>{office.id});
    EXPECT_EQ(pane.visibleCount("revokeDialog"), 0);
}

// In the settings window Escape answers the revoke confirmation while it shows, else closes
// the window.
TEST(SharingSettingsView, EscapeClosesTheSettingsWindow) {
    Pane pane(900, [&](SettingsModel& model) { model.setPaired({mac("Office", "iMac", true, {})}); },
              QStringLiteral("qrc:/duvo/app/SettingsWindow.qml"));
    ASSERT_TRUE(pane.shown.view);
    test::click(items(pane.shown.view, "revokeButton").front());
    // This has to stop the test: with no dialog up, the first Escape would already close the
    // window, and the checks below would say nothing about which of the two answers first.
    ASSERT_EQ(pane.visibleCount("revokeDialog"), 1);
    test::press(*pane.shown.window, Qt::Key_Escape);
    EXPECT_EQ(pane.visibleCount("revokeDialog"), 0);
    EXPECT_TRUE(pane.shown.window->isVisible());
    test::press(*pane.shown.window, Qt::Key_Escape);
    EXPECT_FALSE(pane.shown.window->isVisible());
}

// Rows: status colour, names as plain text, hairlines only between rows, switches ask for the opposite.
TEST(SharingSettingsView, PairedRows) {
    Pane pane(900);
    EXPECT_EQ(pane.visibleCount("noPaired"), 1);
    EXPECT_EQ(pane.visibleCount("hairline", pane.find("pairedGroup")), 0);
    const auto office = mac("<b>Office</b>", "MacBook Pro", true, {"Safari", "Notes"});
    pane.model.setPaired({office, mac("Den", std::nullopt, true, {}), mac("Attic", "Mac mini", false, {})});
    test::settle();
    EXPECT_EQ(pane.visibleCount("noPaired"), 0);
    // Three rows have two gaps between them. The empty group before had no line at all.
    EXPECT_EQ(pane.visibleCount("hairline", pane.find("pairedGroup")), 2);
    // Each is drawn: its pixels differ from the group's just below it.
    const QImage image = pane.shown.window->grabWindow();
    for (auto* hairline : items(pane.find("pairedGroup"), "hairline")) {
        if (!hairline->isVisible()) continue;
        // A pixel on the line is compared with one 4 pixels lower, beneath it. A hairline that is
        // laid out and visible but painted in the background's colour passes the count above and
        // fails here.
        const QRectF at = test::placed(hairline);
        const QPoint line(int(at.center().x()), int(at.top()));
        EXPECT_NE(image.pixel(line), image.pixel(line + QPoint(0, 4))) << "hairline at " << at.top();
    }
    const auto names = items(pane.shown.view, "macName");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0]->property("text").toString(), QStringLiteral("\u2068<b>Office</b>\u2069"));
    EXPECT_EQ(names[0]->property("textFormat").toInt(), 0);  // Text.PlainText
    const auto statuses = items(pane.shown.view, "macStatus");
    EXPECT_EQ(statuses[0]->property("text").toString(), QString::fromUtf8("MacBook Pro \u00B7 viewing Safari, Notes now"));
    // Both Macs are connected but just the first is viewing something, and the colour has to tell
    // these two states apart.
    EXPECT_NE(statuses[0]->property("color"), statuses[1]->property("color"));
    EXPECT_EQ(statuses[2]->property("text").toString(), QString::fromUtf8("Mac mini \u00B7 last seen 2 h ago"));

    std::vector<std::string> calls;
    // The id is turned into a word, so a callback that came with another row's id shows up as "? "
    // in the comparison below.
    pane.model.onControl = [&](const Uuid& id, bool on) { calls.push_back((id == office.id ? "office control " : "? ") + std::string(on ? "on" : "off")); };
    pane.model.onSound = [&](const Uuid& id, bool on) { calls.push_back((id == office.id ? "office sound " : "? ") + std::string(on ? "on" : "off")); };
    auto* sound = items(pane.shown.view, "soundSwitch").front();
    EXPECT_EQ(sound->property("tooltip").toString(), "App sound: not allowed. Click to allow it.");
    // Nothing writes the answer back to the model, so the switch still stands at off after the
    // first click and the second asks for on again. Control starts on in these rows, so its click
    // asks for off.
    test::click(sound);
    test::click(sound);
    test::click(items(pane.shown.view, "controlSwitch").front());
    EXPECT_EQ(calls, (std::vector<std::string>{"office sound on", "office sound on", "office control off"}));
}

// A paired Mac's name is shown without what draws nothing; one of which nothing shows has a
// neutral name.
TEST(SharingSettingsView, PairedNamesShowWhatCanBeSeen) {
    Pane pane(900);
    // U+200B is a zero width space and U+2060 a word joiner. The first name consists of nothing
    // else and falls back to the neutral name; the second loses the character in its middle and
    // reads "Den".
    pane.model.setPaired({mac("\u200B\u2060\u200B", std::nullopt, false, {}), mac("De\u200Bn", std::nullopt, false, {})});
    test::settle();
    const auto names = items(pane.shown.view, "macName");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0]->property("text").toString(), QStringLiteral("\u2068Unnamed Mac\u2069"));
    EXPECT_EQ(names[1]->property("text").toString(), QStringLiteral("\u2068Den\u2069"));
}

// A refresh keeps the rows whose Mac or app is still there: only a changed row is drawn again,
// a new one is made where it goes and a removed one goes, the others stay as they are.
TEST(SharingSettingsView, RefreshKeepsUnchangedRows) {
    const auto office = mac("Office", "MacBook Pro", true, {"Safari"});
    const auto den = mac("Den", "Mac mini", false, {});
    const auto attic = mac("Attic", std::nullopt, false, {});
    Pane pane(900, [&](SettingsModel& model) {
        model.setPaired({office, den, attic});
        model.setNeverShare({{"org.example.Writer", "Writer"}, {"org.example.Notes", "Notes"}});
    });
    // The item pointers are kept to compare identity later: an equal pointer means the row itself
    // survived, where equal text could also come from a row built anew.
    const auto rowsBefore = items(pane.shown.view, "pairedRow");
    const auto appsBefore = items(pane.shown.view, "appRow");
    ASSERT_EQ(rowsBefore.size(), 3u);
    ASSERT_EQ(appsBefore.size(), 2u);

    // Same id but a new time, so the row must stay the same item while its text changes. 60 s is
    // below the 90 s limit and reads "just now".
    auto seen = den;
    seen.lastSeen = Date{now.secondsSince2001 - 60};
    auto newcomer = mac("Loft", "iMac", false, {});
    pane.model.setPaired({office, seen, newcomer, attic});
    pane.model.setNeverShare({{"org.example.Notes", "Notes"}});
    test::settle();
    const auto rowsAfter = items(pane.shown.view, "pairedRow");
    ASSERT_EQ(rowsAfter.size(), 4u);
    EXPECT_EQ(rowsAfter[0], rowsBefore[0]);
    EXPECT_EQ(rowsAfter[1], rowsBefore[1]);
    // The newcomer took index 2, so the row that stood there is now at 3, still as the same item.
    // Index 2 is left out of the pointer checks because nothing there existed before.
    EXPECT_EQ(rowsAfter[3], rowsBefore[2]);
    const auto statuses = items(pane.shown.view, "macStatus");
    EXPECT_EQ(statuses[1]->property("text").toString(), QString::fromUtf8("Mac mini \u00B7 last seen just now"));
    EXPECT_EQ(statuses[2]->property("text").toString(), QString::fromUtf8("iMac \u00B7 last seen 2 h ago"));
    EXPECT_EQ(pane.visibleCount("hairline", pane.find("pairedGroup")), 3);
    const auto appsAfter = items(pane.shown.view, "appRow");
    ASSERT_EQ(appsAfter.size(), 1u);
    // The first app is gone and the second has moved up without being rebuilt.
    EXPECT_EQ(appsAfter[0], appsBefore[1]);
    EXPECT_EQ(items(pane.shown.view, "appName")[0]->property("text").toString(), "Notes");

    // Revoke still names the Mac of its own row after the rows moved.
    std::vector<Uuid> revoked;
    pane.model.onRevoke = [&](const Uuid& id) { revoked.push_back(id); };
    // Index 2 is the row inserted by the refresh, between rows that were there before. A button
    // tied to an outdated position would name and revoke a different Mac.
    test::click(items(pane.shown.view, "revokeButton")[2]);
    EXPECT_EQ(pane.find("revokeTitle")->property("text").toString(), QStringLiteral("Revoke \u2068Loft\u2069?"));
    test::click(pane.find("confirmRevoke"));
    EXPECT_EQ(revoked, std::vector<Uuid>{newcomer.id});
}

TEST(SharingSettingsView, DriverRowByState) {
    struct Case {
        MicrophoneRow row;
        QString status;
        std::vector<const char*> buttons;
        bool spinner;
    };
    const std::vector<Case> cases = {
        {MicrophoneRow::notInstalled, "Not installed", {"installButton"}, false},
        {MicrophoneRow::installed, "Installed", {"removeButton"}, false},
        {MicrophoneRow::outdated, "A newer version is ready", {"updateButton", "removeButton"}, false},
        {MicrophoneRow::working, QString::fromUtf8("Waiting for the password\u2026"), {}, true},
    };
    Pane pane(900);
    std::vector<std::string> calls;
    pane.model.onInstallMicrophone = [&] { calls.push_back("install"); };
    pane.model.onRemoveMicrophone = [&] { calls.push_back("remove"); };
    // One pane goes through all the states in turn, so each step also checks that the buttons and
    // the spinner of the state before are gone.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.status.toStdString());
        pane.model.setMicrophone(row.row);
        test::settle();
        EXPECT_EQ(pane.find("microphoneStatus")->property("text").toString(), row.status);
        // The sum over the three names catches a button too many, and the loop after it catches a
        // wrong one. In the working state the sum is 0 and the spinner stands alone.
        int shown = 0;
        for (const char* name : {"installButton", "updateButton", "removeButton"}) shown += pane.visibleCount(name);
        EXPECT_EQ(shown, int(row.buttons.size()));
        for (const char* name : row.buttons) EXPECT_EQ(pane.visibleCount(name), 1) << name;
        EXPECT_EQ(pane.visibleCount("microphoneSpinner"), row.spinner ? 1 : 0);
    }
    pane.model.setMicrophone(MicrophoneRow::outdated);
    test::settle();
    // "Update…" stands before "Remove…".
    EXPECT_LT(placed(pane.find("updateButton")).left(), placed(pane.find("removeButton")).left());
    // Update goes through the same callback as Install, so the record reads "install" and then
    // "remove".
    test::click(pane.find("updateButton"));
    test::click(pane.find("removeButton"));
    EXPECT_EQ(calls, (std::vector<std::string>{"install", "remove"}));

    const auto explanation = pane.find("microphoneFootnote")->property("text").toString();
    EXPECT_TRUE(explanation.startsWith("Lets apps here use"));
    // A problem that is set but empty still takes the place of the explanation and leaves the
    // footnote blank. Clearing it to nullopt brings back the same explanation.
    pane.model.setMicrophoneProblem(std::string());
    test::settle();
    EXPECT_EQ(pane.find("microphoneFootnote")->property("text").toString(), "");
    pane.model.setMicrophoneProblem(std::nullopt);
    test::settle();
    EXPECT_EQ(pane.find("microphoneFootnote")->property("text").toString(), explanation);
}

// Where this copy of Duvo cannot install, neither Install nor Update is offered and the footnote
// says why; Remove stays, and a problem still wins the footnote.
TEST(SharingSettingsView, DriverRowWhereThisCopyCannotInstall) {
    const std::string why = "Install Duvo from its package to add its sound devices.";
    struct Case {
        MicrophoneRow row;
        std::vector<const char*> buttons;
        bool saysWhy;
    };
    // The installed state has nothing to install or update, so the reason is not given there and
    // the usual explanation stays.
    const Case cases[] = {
        {MicrophoneRow::notInstalled, {}, true},
        {MicrophoneRow::outdated, {"removeButton"}, true},
        {MicrophoneRow::installed, {"removeButton"}, false},
    };
    Pane pane(900);
    pane.model.setMicrophoneUnavailable(why);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.row));
        pane.model.setMicrophone(c.row);
        test::settle();
        int shown = 0;
        for (const char* name : {"installButton", "updateButton", "removeButton"}) shown += pane.visibleCount(name);
        EXPECT_EQ(shown, int(c.buttons.size()));
        for (const char* name : c.buttons) EXPECT_EQ(pane.visibleCount(name), 1) << name;
        const auto footnote = pane.find("microphoneFootnote")->property("text").toString().toStdString();
        if (c.saysWhy) {
            EXPECT_EQ(footnote, why);
        } else {
            EXPECT_TRUE(footnote.starts_with("Lets apps here use")) << footnote;
        }
    }
    // In this state the reason would fill the footnote, so the problem set next competes with it
    // and has to win.
    pane.model.setMicrophone(MicrophoneRow::notInstalled);
    pane.model.setMicrophoneProblem("Duvo Microphone couldn\u2019t be removed.");
    test::settle();
    EXPECT_EQ(pane.find("microphoneFootnote")->property("text").toString(),
              QString::fromUtf8("Duvo Microphone couldn\u2019t be removed."));
    pane.model.setMicrophoneProblem(std::nullopt);
    // Once the reason is cleared, Install comes back in the same view without a new state being
    // set, which shows that the reason alone had hidden it.
    pane.model.setMicrophoneUnavailable(std::nullopt);
    test::settle();
    EXPECT_EQ(pane.visibleCount("installButton"), 1);
}

TEST(SharingSettingsView, NeverSharedApps) {
    Pane pane(900);
    auto* group = pane.find("neverGroup");
    EXPECT_EQ(pane.visibleCount("appRow"), 0);
    // With no apps the group still has the password managers row and the add button, with one line
    // between them. Each app adds one row and one line, so two apps bring the count to 3.
    EXPECT_EQ(pane.visibleCount("hairline", group), 1);
    std::vector<std::string> removed;
    int adds = 0;
    pane.model.onRemoveApp = [&](const std::string& bundleID) { removed.push_back(bundleID); };
    pane.model.onAddApp = [&] { ++adds; };
    pane.model.setNeverShare({{"org.example.Writer", "Writer"}, {"org.example.Notes", "<i>Notes</i>"}});
    test::settle();
    EXPECT_EQ(pane.visibleCount("appRow"), 2);
    EXPECT_EQ(pane.visibleCount("hairline", group), 3);
    auto* again = items(pane.shown.view, "shareAgain").front();
    EXPECT_EQ(again->property("tooltip").toString(), "Share Writer again");
    test::click(again);
    EXPECT_EQ(removed, std::vector<std::string>{"org.example.Writer"});
    // The value 0 stands for plain text here as well, so the tags in this app's name are shown as
    // typed.
    EXPECT_EQ(items(pane.shown.view, "appName")[1]->property("textFormat").toInt(), 0);
    test::click(pane.find("addApp"));
    EXPECT_EQ(adds, 1);
}

// "Add App…" lists the choices by name; picking one answers with its id, Cancel with nothing.
TEST(SharingSettingsView, AppChooser) {
    Pane pane(900);
    std::vector<std::string> chosen;
    pane.model.onChoose = [&](const std::string& bundleID) { chosen.push_back(bundleID); };
    EXPECT_EQ(pane.visibleCount("appChooser"), 0);
    // Nothing is clicked to open the chooser: it appears because the model now has choices, and it
    // is hidden while there are none.
    pane.model.setChoices({{"org.example.Atlas", "Atlas"}, {"org.example.Writer", "Writer"}});
    test::settle();
    EXPECT_EQ(pane.visibleCount("appChooser"), 1);
    test::click(pane.find("cancelChoice"));
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(pane.visibleCount("appChooser"), 0);
    // Cancel closed the chooser, so the list is handed over again to open it. Index 1 is the
    // second entry, and the answer is its id rather than the name shown.
    pane.model.setChoices({{"org.example.Atlas", "Atlas"}, {"org.example.Writer", "Writer"}});
    test::settle();
    test::click(items(pane.shown.view, "choice")[1]);
    EXPECT_EQ(chosen, std::vector<std::string>{"org.example.Writer"});
}

// The pane light and dark: empty, with two Macs and apps, and the driver's states. The pictures
// go to the folder named by DUVO_VIEW_PICTURES (the README's come from there), else a temporary one.
TEST(SharingSettingsView, Pictures) {
    struct Scene {
        const char* name;
        std::function<void(SettingsModel&)> fill;
    };
    const auto full = [](SettingsModel& model) {
        model.setVisibleAs("Studio");
        model.setShareThisMac(true);
        model.setOpenNow(2);
        auto office = mac("Office", "MacBook Pro", true, {"Safari", "Notes"});
        // This row differs from the other in sound and clipboard, so the pictures show those
        // switches both on and off.
        auto den = mac("Den", "Mac mini", false, {});
        den.sound = true;
        den.clipboard = false;
        model.setPaired({office, den});
        model.setNeverShare({{"org.example.Writer", "Writer"}, {"org.example.Ledger", "Ledger"}});
        model.setMicrophone(MicrophoneRow::installed);
    };
    const Scene scenes[] = {
        {"sharing-empty", [](SettingsModel& model) { model.setVisibleAs("Studio"); }},
        {"sharing-two-macs", full},
        {"sharing-driver-outdated", [&](SettingsModel& model) {
             // The full scene runs first because it sets the driver to installed and would undo
             // the lines after it if it ran last.
             full(model);
             model.setMicrophone(MicrophoneRow::outdated);
             model.setAccessibility(false);
         }},
        {"sharing-driver-working", [&](SettingsModel& model) {
             full(model);
             model.setMicrophone(MicrophoneRow::working);
         }},
        {"sharing-driver-problem", [&](SettingsModel& model) {
             model.setVisibleAs("Studio");
             model.setMicrophoneProblem("The driver couldn\u2019t be installed: the password was refused.");
         }},
    };
    // Has to live until the last picture is saved, since its destructor removes the folder with
    // everything in it.
    QTemporaryDir temporary;
    const QString folder = test::pictureFolder(temporary.path());
    for (bool dark : {false, true}) {
        // Set before the panes are built, so each view loads in the theme it is pictured in.
        Theme::shared().setDark(dark);
        for (const auto& scene : scenes) {
            SCOPED_TRACE(scene.name);
            Pane pane(780, scene.fill);
            ASSERT_TRUE(pane.shown.view);
            const QImage image = pane.shown.window->grabWindow();
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.width(), 520);
            // Five scenes in two themes give ten files, named like "sharing-empty-light.png". A
            // picture that cannot be written ends the test.
            ASSERT_TRUE(image.save(folder + "/" + scene.name + (dark ? "-dark" : "-light") + ".png"));
        }
    }
    // The theme outlives this test, so light is put back for the tests that run after it.
    Theme::shared().setDark(false);
}

}  // namespace
}  // namespace duvo
