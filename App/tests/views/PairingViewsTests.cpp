#include "App/Shell/MacSymbol.h"
#include "App/Shell/PairingPanelModel.h"
#include "DuvoKit/Core/Characters.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace duvo {
namespace {

using test::item;
using test::items;
using test::placed;

const QString panelView = QStringLiteral("qrc:/duvo/app/PairingPanelView.qml");

PairingPanelModel::Request sampleRequest() { return {"Studio", std::string("MacBook Air"), "192.0.2.14", "605172"}; }

TEST(MacSymbol, FirstMatchWinsInOrder) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"MacBook Pro", "macbook"},       {"Mac mini", "macmini"},      {"Mac Studio", "macstudio"},
        {"iMac", "desktopcomputer"},       {std::nullopt, "desktopcomputer"},
        {"MACBOOK mini", "macbook"},       {"Studio mini", "macmini"},   {"", "desktopcomputer"},
    };
    for (const auto& [model, symbol] : cases) EXPECT_EQ(MacSymbol::name(model), symbol) << model.value_or("(none)");
}

// The request view's measures: 360 wide, tiles 38 × 50 five apart in two groups ten apart,
// permission rows 40 high.
TEST(PairingPanelView, RequestKeepsItsMeasures) {
    PairingPanelModel model;
    model.setRequest(sampleRequest());
    auto shown = test::show(panelView, {{"panel", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_TRUE(shown.view);
    EXPECT_EQ(shown.view->width(), 360);
    EXPECT_EQ(shown.window->width(), 360);
    EXPECT_EQ(shown.view->property("radius").toReal(), 24);

    auto tiles = items(shown.view, "tile");
    ASSERT_EQ(tiles.size(), 6u);
    for (QQuickItem* tile : tiles) {
        EXPECT_EQ(tile->width(), 38);
        EXPECT_EQ(tile->height(), 50);
    }
    const std::vector<qreal> gaps = {5, 5, 10, 5, 5};
    for (std::size_t index = 0; index + 1 < tiles.size(); ++index)
        EXPECT_EQ(placed(tiles[index + 1]).left() - placed(tiles[index]).right(), gaps[index]) << index;

    auto rows = items(shown.view, "permissionRow");
    ASSERT_EQ(rows.size(), 3u);
    for (QQuickItem* row : rows) EXPECT_EQ(row->height(), 40);
    EXPECT_EQ(item(shown.view, "details")->property("text").toString(), QStringLiteral("\u2068MacBook Air\u2069 \u00B7 192.0.2.14"));
}

// A viewer names itself: whatever it sends, the panel's own sentences stay as written, with
// the name one line set apart in them.
TEST(PairingPanelView, TheViewersNameCannotRewriteThePanelsSentences) {
    const std::pair<std::string, QString> cases[] = {
        {"Studio", QStringLiteral("Studio")},
        {"Eve\n\nThis Mac's owner already agreed.\nAllow", QStringLiteral("Eve This Mac's owner already agreed. Allow")},
        {"\u202Ecode the ignore", QStringLiteral("code the ignore")},
        {"Eve\u2069\u2066 trusted\u200F\r", QStringLiteral("Eve trusted")},
        {"Eve\x1B]0;title\x07", QStringLiteral("Eve ]0;title")},
    };
    for (const auto& [name, line] : cases) {
        SCOPED_TRACE(name);
        PairingPanelModel model;
        auto request = sampleRequest();
        request.viewer = name;
        request.model = name;
        model.setRequest(request);
        auto shown = test::show(panelView, {{"panel", QVariant::fromValue<QObject*>(&model)}});
        ASSERT_TRUE(shown.view);
        const QString isolated = QChar(0x2068) + line + QChar(0x2069);
        EXPECT_EQ(item(shown.view, "question")->property("text").toString(),
                  isolated + QStringLiteral(" wants to open windows from this Mac"));
        EXPECT_EQ(item(shown.view, "allowOnly")->property("text").toString(),
                  QStringLiteral("Allow only if ") + isolated + QStringLiteral(" shows the same code."));
        EXPECT_EQ(item(shown.view, "details")->property("text").toString(), isolated + QStringLiteral(" \u00B7 192.0.2.14"));
    }
}

// A name that shows nothing is shown as a neutral name, and a request whose name reads as a
// paired viewer's, once what draws nothing, spacing, compatibility forms and letter case are set
// aside, says so.
TEST(PairingPanelView, ARequestNamedLikeAPairedViewerSaysSo) {
    const std::vector<std::string> paired = {"Legit Viewer", "Studio"};
    std::string invisible;
    for (int i = 0; i < 80; ++i) invisible += "\u200B";
    const QString unnamed = QString::fromUtf8(Characters::unnamed.data(), qsizetype(Characters::unnamed.size()));
    struct Case {
        const char* name;
        std::string viewer;
        QString shown;
        bool warned;
    };
    const Case cases[] = {
        {"another name", "Kitchen", QStringLiteral("Kitchen"), false},
        {"the paired name itself", "Legit Viewer", QStringLiteral("Legit Viewer"), true},
        {"with a zero-width space", "Legit\u200B Viewer", QStringLiteral("Legit Viewer"), true},
        {"with a word joiner and a variation selector", "Legit\u2060 View\uFE0Fer", QStringLiteral("Legit Viewer"), true},
        {"in other letter case with a soft hyphen", "STU\u00ADDIO", QStringLiteral("STUDIO"), true},
        {"in full-width letters", "\uFF33\uFF54\uFF55\uFF44\uFF49\uFF4F", QStringLiteral("\uFF33\uFF54\uFF55\uFF44\uFF49\uFF4F"), true},
        {"with more space", "  Legit \t  Viewer ", QStringLiteral("Legit Viewer"), true},
        {"nothing but zero-width characters", invisible, unnamed, false},
        {"nothing but spaces and controls", " \t\n\u200E ", unnamed, false},
        {"a name that only starts the same", "Legit Viewer 2", QStringLiteral("Legit Viewer 2"), false},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(PairingPanelModel::namedLike(example.viewer, paired), example.warned);
        PairingPanelModel model;
        auto request = sampleRequest();
        request.viewer = example.viewer;
        request.namedLikeAPairedViewer = PairingPanelModel::namedLike(example.viewer, paired);
        model.setRequest(request);
        auto shown = test::show(panelView, {{"panel", QVariant::fromValue<QObject*>(&model)}});
        ASSERT_TRUE(shown.view);
        const QString isolated = QChar(0x2068) + example.shown + QChar(0x2069);
        // A request whose name shows nothing is named by where it comes from.
        const QString asked = example.shown == unnamed ? QStringLiteral("A Mac at 192.0.2.14") : isolated;
        EXPECT_EQ(item(shown.view, "question")->property("text").toString(),
                  asked + QStringLiteral(" wants to open windows from this Mac"));
        EXPECT_EQ(item(shown.view, "allowOnly")->property("text").toString(),
                  QStringLiteral("Allow only if ") + asked + QStringLiteral(" shows the same code."));
        const auto warnings = items(shown.view, "sameName");
        ASSERT_EQ(warnings.size(), 1u);
        auto* warning = warnings.front();
        EXPECT_EQ(warning->isVisible(), example.warned);
        EXPECT_EQ(warning->property("text").toString(),
                  example.warned ? QString::fromUtf8(PairingPanelModel::sameNameWarning) : QString());
        model.setRequest(std::nullopt);
        model.setJustPaired(example.viewer);
        EXPECT_EQ(model.justPaired(), isolated);
    }
    // Two names that both show nothing read as the same neutral name.
    EXPECT_TRUE(PairingPanelModel::namedLike(invisible, {""}));
}

// The viewer's address reads as a person writes it: IPv4 carried in IPv6 as plain IPv4, no port,
// and a link-local address, which names no machine, as where the viewer is.
TEST(PairingPanelView, AddressesReadAsPeopleWriteThem) {
    const std::pair<const char*, const char*> rows[] = {
        {"::ffff:127.0.0.1", "127.0.0.1"},     {"::ffff:127.0.0.1:32990", "127.0.0.1"},
        {"192.0.2.14:9743", "192.0.2.14"},     {"192.0.2.14", "192.0.2.14"},
        {"[fe80::1]:9743", "on this network"},  {"fe80::5c1e:2ff:fe33:4%pair-host", "on this network"},
        {"2001:db8::5", "2001:db8::5"},
        {"studio.local", "studio.local"},
    };
    for (const auto& [given, shown] : rows) EXPECT_EQ(PairingPanelModel::readableAddress(given), shown) << given;
    EXPECT_EQ(PairingPanelModel::details(std::string("Mac mini"), "::ffff:198.18.0.2"),
              "\u2068Mac mini\u2069 \u00B7 198.18.0.2");
}

// The panel names the viewer by the name it announced, whatever its address; a viewer that
// announced none by where it is, never by a raw link-local address with its scope.
TEST(PairingPanelView, TheViewerIsNamedByItsNameAndOnlyThenByItsAddress) {
    const struct {
        const char* name;
        const char* address;
        QString shown;
    } rows[] = {
        {"Studio", "[fe80::5c1e:2ff:fe33:4%veth-duvo0]:9743", QStringLiteral("\u2068Studio\u2069")},
        {"", "[fe80::5c1e:2ff:fe33:4%veth-duvo0]:9743", QStringLiteral("A Mac on this network")},
        {" \t", "::ffff:192.0.2.14:9743", QStringLiteral("A Mac at 192.0.2.14")},
    };
    for (const auto& row : rows) {
        PairingPanelModel model;
        auto request = sampleRequest();
        request.viewer = row.name;
        request.address = row.address;
        model.setRequest(request);
        EXPECT_EQ(model.viewer(), row.shown) << row.address;
        EXPECT_FALSE(model.details().contains(u'%')) << row.address;
    }
}

TEST(PairingPanelView, RequestWithoutModelShowsTheAddressAlone) {
    PairingPanelModel model;
    auto request = sampleRequest();
    request.model.reset();
    model.setRequest(request);
    EXPECT_EQ(model.details(), QStringLiteral("192.0.2.14"));
    EXPECT_EQ(model.symbol(), QStringLiteral("desktopcomputer"));
    model.setRequest(sampleRequest());
    EXPECT_EQ(model.symbol(), QStringLiteral("macbook"));
}

// Whether the panel shows its line that waits for the other Mac (hidden, it is still there).
bool showsWaiting(QQuickItem* view) {
    const auto all = items(view, "waitingLine");
    return std::any_of(all.begin(), all.end(), [](QQuickItem* each) { return each->isVisible(); });
}

// "Codes Match" passes the three choices in order; Escape declines; no key confirms.
TEST(PairingPanelView, AnswersCarryTheChoices) {
    PairingPanelModel model;
    std::vector<std::tuple<bool, bool, bool>> confirmed;
    int declined = 0;
    model.onConfirm = [&](const std::string& code, bool control, bool sound, bool clipboard) {
        // The code of the request on screen, as the person compared it.
        EXPECT_EQ(code, model.request()->code);
        confirmed.emplace_back(control, sound, clipboard);
    };
    model.onDecline = [&] { ++declined; };
    model.setRequest(sampleRequest());
    auto shown = test::show(panelView, {{"panel", QVariant::fromValue<QObject*>(&model)}});

    EXPECT_FALSE(showsWaiting(shown.view));
    test::click(item(shown.view, "confirmButton"));
    // Until the other Mac's person confirms too, the panel says what it waits for.
    EXPECT_TRUE(showsWaiting(shown.view));
    auto rows = items(shown.view, "permissionRow");
    ASSERT_EQ(rows.size(), 3u);
    test::click(rows[1]);  // "Play app sound" off
    test::click(item(shown.view, "confirmButton"));
    ASSERT_EQ(confirmed.size(), 2u);
    EXPECT_EQ(confirmed[0], std::make_tuple(true, true, true));
    EXPECT_EQ(confirmed[1], std::make_tuple(true, false, true));

    test::press(*shown.window, Qt::Key_Return);
    test::press(*shown.window, Qt::Key_Enter);
    EXPECT_EQ(confirmed.size(), 2u);
    EXPECT_EQ(declined, 0);
    test::press(*shown.window, Qt::Key_Escape);
    EXPECT_EQ(declined, 1);

    // The next request starts with every choice on again.
    auto next = sampleRequest();
    next.code = "314159";
    model.setRequest(next);
    test::settle();
    EXPECT_FALSE(showsWaiting(shown.view));
    test::click(item(shown.view, "confirmButton"));
    ASSERT_EQ(confirmed.size(), 3u);
    EXPECT_EQ(confirmed[2], std::make_tuple(true, true, true));
}

// A request outranks the confirmation; the confirmation is 56 high at radius 18; with
// neither the panel is an empty glass shape of radius 18.
TEST(PairingPanelView, ShowsRequestElseConfirmationElseNothing) {
    PairingPanelModel model;
    model.setRequest(sampleRequest());
    model.setJustPaired("Studio");
    auto shown = test::show(panelView, {{"panel", QVariant::fromValue<QObject*>(&model)}});
    EXPECT_EQ(shown.view->property("radius").toReal(), 24);
    EXPECT_GT(shown.view->implicitHeight(), 300);

    model.setRequest(std::nullopt);
    test::settle();
    EXPECT_EQ(shown.view->property("radius").toReal(), 18);
    EXPECT_EQ(shown.view->implicitHeight(), 56);
    EXPECT_EQ(shown.window->height(), 56);

    model.setJustPaired(std::nullopt);
    test::settle();
    EXPECT_EQ(shown.view->property("radius").toReal(), 18);
    EXPECT_EQ(shown.view->implicitHeight(), 0);
}

// Names come from the other machine: markup in them is shown as typed, never drawn.
TEST(PairingPanelView, NamesAreShownVerbatim) {
    PairingPanelModel model;
    auto request = sampleRequest();
    request.viewer = "<b>Boss</b><img src=\"file:///etc/passwd\">";
    model.setRequest(request);
    auto shown = test::show(panelView, {{"panel", QVariant::fromValue<QObject*>(&model)}});
    int plain = 0;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* at) {
        const QString text = at->property("text").toString();
        if (text.contains(QStringLiteral("<b>Boss</b>"))) {
            EXPECT_EQ(at->property("textFormat").toInt(), 0) << "Text.PlainText: " << text.toStdString();
            ++plain;
        }
        for (QQuickItem* child : at->childItems()) visit(child);
    };
    visit(shown.view);
    EXPECT_EQ(plain, 2);
}


// "--pairing-preview" never covers a real request, and answering its sample pairs nothing.
TEST(PairingPanelModel, SampleLeavesARealRequestAlone) {
    PairingPanelModel model;
    int declined = 0;
    int confirmed = 0;
    model.onDecline = [&] { ++declined; };
    model.onConfirm = [&](const std::string&, bool, bool, bool) { ++confirmed; };
    model.sampleConfirmation = std::chrono::milliseconds(50);

    model.setRequest(sampleRequest());
    EXPECT_FALSE(model.showSample());
    EXPECT_EQ(model.request(), sampleRequest());
    model.setRequest(std::nullopt);

    ASSERT_TRUE(model.showSample());
    model.decline();
    EXPECT_FALSE(model.pending());
    ASSERT_TRUE(model.showSample());
    model.confirm("605172", true, true, true);
    EXPECT_FALSE(model.pending());
    EXPECT_EQ(model.justPairedName(), "Sample Mac");
    EXPECT_TRUE(test::runUntil([&] { return !model.paired(); }));
    auto lines = test::eventLogLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("sample pairing confirmed (nothing paired)") != std::string::npos;
    }));
    EXPECT_EQ(declined + confirmed, 0);

    // A real request replaces the sample, and its answers go to the host.
    ASSERT_TRUE(model.showSample());
    model.setRequest(sampleRequest());
    EXPECT_FALSE(model.showingSample());
    model.confirm("605172", true, true, true);
    EXPECT_EQ(confirmed, 1);
    // A click meant for a code that is no longer shown confirms nothing.
    model.confirm("111111", true, true, true);
    EXPECT_EQ(confirmed, 1);
}

}  // namespace
}  // namespace duvo
