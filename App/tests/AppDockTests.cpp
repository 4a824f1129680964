#include "App/Shell/DuvoServices.h"
#include "App/Viewer/AppDock.h"
#include "DuvoKit/Companions/DockApp.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace duvo::test {
namespace {

namespace fs = std::filesystem;

const MacAccent::Colour green = MacAccent::palette[0];
const MacAccent::Colour orange = MacAccent::palette[1];

// A user data folder of its own per test, the helper program as a file in it, and no copies.
class AppDockTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        data = home() / ("dock-data-" + std::to_string(++round));
        fs::create_directories(data);
        // The other tests read the environment's own data folder: it comes back after the test.
        if (const char* given = std::getenv("XDG_DATA_HOME")) dataHome = given;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        program = data / "duvo-app-helper";
        std::ofstream(program) << "#!/bin/sh\n";
        AppDock::useHelperProgram(program);
        // A folder without schemas: no favourites, and GLib's own data folders, which it reads
        // once per process, are left for the tests that set them.
        fs::create_directories(data / "no-schemas");
        AppDock::useSchemaFolder(data / "no-schemas");
        QSettings settings;
        settings.remove("DuvoDockApps");
        settings.remove("DuvoDockCopies");
    }
    void TearDown() override {
        AppDock::useHelperProgram(std::nullopt);
        AppDock::useSchemaFolder(std::nullopt);
        if (dataHome) {
            ::setenv("XDG_DATA_HOME", dataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    AppDock::Helper made(const std::string& app, const std::string& name, const std::string& host,
                         const MacAccent::Colour& colour = green) {
        auto result = AppDock::add(app, name, host, colour);
        if (const auto* problem = std::get_if<std::string>(&result)) ADD_FAILURE() << *problem;
        return std::get<AppDock::Helper>(result);
    }
    static std::vector<std::string> lines(const AppDock::Helper& helper) { return fileLines(helper.path); }
    static std::string value(const AppDock::Helper& helper, const std::string& key) {
        for (const auto& line : lines(helper)) {
            if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
        }
        return {};
    }
    // Every file under the data folder but the helper program.
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            if (entry.is_regular_file() && entry.path() != program) found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    static std::string validate(const std::string& entry) {
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start("desktop-file-validate", {QString::fromStdString(entry)});
        if (!check.waitForFinished(10000)) return "desktop-file-validate did not run";
        const auto output = check.readAll().toStdString();
        return check.exitCode() == 0 && output.empty() ? std::string() : output;
    }
    static bool loggedLine(const std::string& part) {
        const auto all = eventLogLines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    static inline int round = 0;
    std::optional<std::string> dataHome;
    fs::path data;
    fs::path program;
};

TEST_F(AppDockTest, EntriesAreValidAndRunOurHelperWithTheCopysIdOnly) {
    struct Row {
        const char* what;
        std::string name;
        std::string expectedName;
    };
    const std::vector<Row> rows = {
        {"plain", "Text Editor", "Text Editor (Studio)"},
        {"a line feed and a key", "Editor\nExec=/bin/sh -c evil", "EditorExec=-bin-sh -c evil (Studio)"},
        {"percent signs and a leading blank", " 100% Done", "\\s100% Done (Studio)"},
        {"a backslash and a tab", "a\\b\tc", "a\\\\bc (Studio)"},
        {"10,000 characters", std::string(10000, 'x'), std::string(100, 'x') + " (Studio)"},
    };
    int index = 0;
    for (const auto& row : rows) {
        const auto app = "org.example.App" + std::to_string(++index);
        const auto helper = made(app, row.name, "Studio");
        EXPECT_EQ(helper.helperID, DockApp::helperID(app, "Studio")) << row.what;
        EXPECT_EQ(fs::path(helper.path), data / "applications" / (helper.helperID + ".desktop")) << row.what;
        EXPECT_EQ(validate(helper.path), "") << row.what;
        const auto entry = lines(helper);
        EXPECT_EQ(std::count_if(entry.begin(), entry.end(), [](const std::string& l) { return l.starts_with("Exec="); }),
                  1)
            << row.what;
        EXPECT_EQ(value(helper, "Exec"), DuvoServices::desktopExec(program.string()) + " " + helper.helperID)
            << row.what;
        EXPECT_EQ(value(helper, "Name"), row.expectedName) << row.what;
        EXPECT_EQ(value(helper, "StartupWMClass"), helper.helperID) << row.what;
        EXPECT_EQ(value(helper, std::string(DockApp::hostKey)), "Studio") << row.what;
        EXPECT_EQ(value(helper, std::string(DockApp::appKey)), app) << row.what;
        EXPECT_EQ(value(helper, std::string(DockApp::tokenKey)).size(), 32u) << row.what;
        // The token is the copy's proof of origin: only this user reads the entry.
        EXPECT_EQ(fs::status(helper.path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        const auto icon = value(helper, "Icon");
        EXPECT_TRUE(icon.starts_with(helper.helperID + "-systemGreen-")) << icon;
        for (const int side : AppDock::iconSizes) {
            const auto size = std::to_string(side) + "x" + std::to_string(side);
            const QImage image(QString::fromStdString((data / "icons/hicolor" / size / "apps" / (icon + ".png")).string()));
            EXPECT_EQ(image.size(), QSize(side, side)) << row.what << " " << size;
        }
    }
    EXPECT_EQ(AppDock::all().size(), rows.size());
    EXPECT_TRUE(loggedLine("viewer: dock: Text Editor (Studio) made, NOT pinned in "));
}

TEST_F(AppDockTest, IdsThatCouldBreakAnEntryAreRefusedWithNothingWritten) {
    struct Row {
        const char* what;
        std::string app;
        std::string host;
    };
    const std::vector<Row> rows = {
        {"a line feed", "org.example.App\nExec=/bin/sh", "Studio"},
        {"a percent sign", "org.example.%f", "Studio"},
        {"a key", "Exec=/bin/sh", "Studio"},
        {"a backslash", "org\\example", "Studio"},
        {"10,000 characters", std::string(10000, 'a'), "Studio"},
        {"empty", "", "Studio"},
        {"a host with a line feed", "org.example.App", "Studio\nExec=x"},
        {"a host of 10,000 characters", "org.example.App", std::string(10000, 'h')},
        {"not UTF-8", "org.example.\xff", "Studio"},
    };
    for (const auto& row : rows) {
        const auto result = AppDock::add(row.app, "Name", row.host, green);
        EXPECT_TRUE(std::holds_alternative<std::string>(result)) << row.what;
        EXPECT_EQ(files(), std::vector<fs::path>{}) << row.what;
        EXPECT_TRUE(AppDock::all().empty()) << row.what;
    }
}

TEST_F(AppDockTest, AFolderWithoutTheHelperMakesNoCopy) {
    AppDock::useHelperProgram(data / "missing");
    const auto result = AppDock::add("org.gnome.TextEditor", "Text Editor", "Studio", green);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "Duvo's Dock helper is missing from this copy of Duvo.");
    EXPECT_FALSE(fs::exists(data / "applications"));
}

TEST_F(AppDockTest, StoredRecordsReadBackAndAnythingElseReadsAsNone) {
    const std::vector<AppDock::Helper> list = {
        {"Studio", "a", "A", DockApp::helperID("a", "Studio"), "/x/a.desktop", "systemGreen"},
        {"Studio", "b", "B", DockApp::helperID("b", "Studio"), "/x/b.desktop", std::nullopt},
    };
    AppDock::save(list);
    EXPECT_EQ(AppDock::all(), list);
    for (const char* stored : {"", "{}", "[1]", "[{\"host\":\"h\"}]", "not json"}) {
        EXPECT_TRUE(AppDock::decode(stored).empty()) << stored;
    }
    // A record whose id is not ours could name any file: it is dropped.
    EXPECT_TRUE(AppDock::decode(R"([{"host":"h","app":"a","appName":"A","helperID":"../../x","path":"p"}])").empty());
}

TEST_F(AppDockTest, URLsActOnlyForAStoredCopyWithItsTokenHostAndApp) {
    const auto copy = made("org.gnome.TextEditor", "Text Editor", "Studio");
    const auto token = value(copy, std::string(DockApp::tokenKey));
    const auto url = *DockApp::openURL("org.gnome.TextEditor", "Studio", copy.helperID, token);
    std::string refusal;
    EXPECT_EQ(AppDock::check(url, 100.0, &refusal), (DockApp::Request{"Studio", "org.gnome.TextEditor"})) << refusal;
    // Once per 0.5 s per copy.
    EXPECT_FALSE(AppDock::check(url, 100.4, &refusal));
    EXPECT_EQ(refusal, copy.helperID + " asked again within 0.5 s");
    EXPECT_TRUE(AppDock::check(url, 100.6, &refusal)) << refusal;

    const auto other = made("org.gnome.Calculator", "Calculator", "Studio");
    const auto otherToken = value(other, std::string(DockApp::tokenKey));
    struct Row {
        const char* what;
        std::string url;
        std::string refusal;
    };
    const std::vector<Row> rows = {
        {"unknown copy", *DockApp::openURL("org.gnome.TextEditor", "Studio", "com.fenwarik.duvo.app.ffff", token),
         "no copy of Duvo's named com.fenwarik.duvo.app.ffff"},
        {"another copy's token", *DockApp::openURL("org.gnome.TextEditor", "Studio", copy.helperID, otherToken),
         "the token of " + copy.helperID + " does not match"},
        {"no token", *DockApp::openURL("org.gnome.TextEditor", "Studio", copy.helperID),
         "the token of " + copy.helperID + " does not match"},
        {"another copy's application", *DockApp::openURL("org.gnome.TextEditor", "Studio", other.helperID, otherToken),
         other.helperID + " stands for org.gnome.Calculator on Studio"},
        {"another host", *DockApp::openURL("org.gnome.TextEditor", "Elsewhere", copy.helperID, token),
         copy.helperID + " stands for org.gnome.TextEditor on Studio"},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(AppDock::check(row.url, 200.0, &refusal)) << row.what;
        EXPECT_EQ(refusal, row.refusal) << row.what;
    }
    // Made again, the copy carries a new token and the old URL names nobody.
    AppDock::forget(copy);
    const auto again = made("org.gnome.TextEditor", "Text Editor", "Studio");
    EXPECT_FALSE(AppDock::check(url, 300.0, &refusal));
    EXPECT_TRUE(AppDock::check(*DockApp::openURL("org.gnome.TextEditor", "Studio", again.helperID,
                                                 value(again, std::string(DockApp::tokenKey))),
                               300.0, &refusal))
        << refusal;
}

TEST_F(AppDockTest, RecolouringGivesTheEntryANewIconAndLeavesNoOldOne) {
    const auto copy = made("org.gnome.TextEditor", "Text Editor", "Studio", green);
    const auto before = value(copy, "Icon");
    AppDock::recolour({copy}, orange);
    auto stored = AppDock::all();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].accent, "systemOrange");
    const auto after = value(stored[0], "Icon");
    EXPECT_NE(after, before);
    EXPECT_TRUE(after.starts_with(copy.helperID + "-systemOrange-")) << after;
    EXPECT_EQ(validate(copy.path), "");
    for (const auto& file : files()) {
        if (file.extension() == ".png") {
            EXPECT_EQ(file.stem().string(), after) << file;
        }
    }
    EXPECT_EQ(files().size(), std::size(AppDock::iconSizes) + 1);
    EXPECT_TRUE(loggedLine("viewer: dock: Text Editor (Studio) now ringed in systemOrange"));
    // A copy that carries the colour already is left as it is.
    const auto entry = fileLines(copy.path);
    AppDock::recolour(stored, orange);
    EXPECT_EQ(fileLines(copy.path), entry);
}

TEST_F(AppDockTest, RemoveAndForgetDeleteOnlyTheirOwnFiles) {
    const auto editor = made("org.gnome.TextEditor", "Text Editor", "Studio");
    const auto calculator = made("org.gnome.Calculator", "Calculator", "Studio");
    // Files that are not the copy's: another application's entry and icon, and a file the
    // stored record's path was made to name.
    std::ofstream(data / "applications" / "org.gnome.Other.desktop") << "[Desktop Entry]\n";
    std::ofstream(data / "icons/hicolor/16x16/apps" / (editor.helperID + "x.png")) << "not ours";
    const auto victim = data / "victim";
    std::ofstream(victim) << "keep";
    auto list = AppDock::all();
    for (auto& record : list) record.path = victim.string();
    AppDock::save(list);
    const auto others = [&] {
        auto all = files();
        std::erase_if(all, [&](const fs::path& file) {
            const auto name = file.filename().string();
            return name.starts_with(editor.helperID + ".") || name.starts_with(editor.helperID + "-");
        });
        return all;
    }();

    AppDock::remove(AppDock::all()[0]);
    EXPECT_EQ(files(), others);
    EXPECT_EQ(AppDock::all().size(), 1u);
    EXPECT_TRUE(loggedLine("viewer: dock: Text Editor (Studio) removed; entry there: false"));

    AppDock::forget(AppDock::all()[0]);
    EXPECT_TRUE(AppDock::all().empty());
    EXPECT_FALSE(fs::exists(calculator.path));
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(data / "applications" / "org.gnome.Other.desktop"));
    EXPECT_TRUE(loggedLine("viewer: dock: Calculator (Studio) was taken out of the Dock there; its helper is gone"));
}

// GNOME Shell's favourites, as a compiled schema of the same id and key in a folder of its own.
class AppDockFavourites : public AppDockTest {
protected:
    void SetUp() override {
        AppDockTest::SetUp();
        const auto schemas = data / "schemas";
        fs::create_directories(schemas);
        std::ofstream(schemas / "org.gnome.shell.gschema.xml")
            << "<schemalist><schema id=\"org.gnome.shell\" path=\"/org/gnome/shell/\">"
               "<key name=\"favorite-apps\" type=\"as\"><default>['org.gnome.Nautilus.desktop', "
               "'firefox-esr.desktop']</default></key></schema></schemalist>\n";
        ASSERT_EQ(QProcess::execute("glib-compile-schemas", {QString::fromStdString(schemas.string())}), 0);
        AppDock::useSchemaFolder(schemas);
    }
};

TEST_F(AppDockFavourites, PinAndUnpinChangeTheFavouritesList) {
    ASSERT_TRUE(AppDock::hasFavourites());
    const auto editor = made("org.gnome.TextEditor", "Text Editor", "Studio");
    EXPECT_TRUE(loggedLine("viewer: dock: Text Editor (Studio) made and pinned in "));
    EXPECT_TRUE(AppDock::isPinned(editor));
    // Pinning again adds no second place.
    EXPECT_TRUE(AppDock::pin(editor));
    const auto calculator = made("org.gnome.Calculator", "Calculator", "Studio");
    EXPECT_EQ(AppDock::pinnedIDs(), (std::set<std::string>{editor.helperID, calculator.helperID}));

    AppDock::unpin(editor);
    EXPECT_FALSE(AppDock::isPinned(editor));
    EXPECT_TRUE(AppDock::isPinned(calculator));
    EXPECT_EQ(AppDock::pinnedIDs(), std::set<std::string>{calculator.helperID});
    // An entry whose place was taken away stands no longer, though its file is there.
    EXPECT_TRUE(fs::exists(editor.path));
    AppDock::remove(calculator);
    EXPECT_TRUE(AppDock::pinnedIDs().empty());
}

TEST_F(AppDockTest, WithoutFavouritesACopyStandsWhileItsEntryExists) {
    EXPECT_FALSE(AppDock::hasFavourites());
    const auto editor = made("org.gnome.TextEditor", "Text Editor", "Studio");
    EXPECT_FALSE(AppDock::pin(editor));
    EXPECT_TRUE(AppDock::isPinned(editor));
    EXPECT_EQ(AppDock::pinnedIDs(), std::set<std::string>{editor.helperID});
    fs::remove(editor.path);
    EXPECT_TRUE(AppDock::pinnedIDs().empty());
}

// A solid picture shows where the ring lies: the ring colour at the square's edge, the picture
// inside it.
TEST(AppDockIcons, TheRingHugsTheEdgeAtEverySize) {
    application();
    QImage source(1024, 1024, QImage::Format_ARGB32);
    source.fill(QColor(0, 0, 255));
    const QColor ring(orange.light.red, orange.light.green, orange.light.blue);
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
               std::abs(a.blue() - b.blue()) <= 8 && a.alpha() == 255;
    };
    struct Row {
        int side;
        int ringRow;    // a row fully inside the ring, in the middle of the top edge
        int insideRow;  // the first row clear of it
    };
    for (const auto& row : std::vector<Row>{{16, 0, 2}, {32, 0, 2}, {512, 20, 24}}) {
        const auto image = AppDock::ringed(source, row.side, orange);
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(image.size(), QSize(row.side, row.side));
        EXPECT_TRUE(near(image.pixelColor(row.side / 2, row.ringRow), ring)) << row.side;
        EXPECT_TRUE(near(image.pixelColor(row.side / 2, row.insideRow), Qt::blue)) << row.side;
        EXPECT_TRUE(near(image.pixelColor(row.side / 2, row.side / 2), Qt::blue)) << row.side;
        EXPECT_TRUE(near(image.pixelColor(row.ringRow, row.side / 2), ring)) << row.side;
    }
}

TEST(AppDockIcons, TheSingleImageCarriesItsRingInsideTheMargin) {
    application();
    const auto image = AppDock::ringedIcon("org.example.NotInstalledAnywhere", orange);
    EXPECT_EQ(image.size(), QSize(1024, 1024));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_EQ(image.pixelColor(512, 115).rgb(), QColor(orange.light.red, orange.light.green, orange.light.blue).rgb());
    EXPECT_NE(image.pixelColor(512, 95).rgb(), image.pixelColor(512, 115).rgb());
}

TEST(AppDockTools, RunGivesTheStatusAndTheTrimmedOutputWithoutBlocking) {
    application();
    struct Result {
        int status = 0;
        std::string output;
        bool done = false;
    };
    Result ran;
    Result missing;
    AppDock::run("/bin/sh", {"-c", "echo ' out'; echo err >&2; exit 3"}, [&](int status, const std::string& output) {
        ran = {status, output, true};
    });
    AppDock::run("/nonexistent/tool", {}, [&](int status, const std::string& output) {
        missing = {status, output, true};
    });
    EXPECT_FALSE(ran.done);
    ASSERT_TRUE(runUntil([&] { return ran.done && missing.done; }));
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.output, "out\nerr");
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.output.empty());
}

}  // namespace
}  // namespace duvo::test
