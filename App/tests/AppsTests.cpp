// GLib's headers come before Qt's: Qt defines "signals" as a keyword, which GIO uses as a name.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "CatalogFixture.h"

#include "DuvoPlatform/Windows/AppIcons.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fstream>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The applications' cache is process-wide: each test starts a minute after the last one.
double appsClock = 0;

// Each test works on emptied application folders, a cache clock it moves by hand and a marker file
// that ties started programs to the test. Tests write desktop entries first, then ask HostApps
// directly or pair a viewer and send signals, so entries have to be on disk before the request
// that is meant to see them.
class AppsTest : public CatalogTest {
protected:
    // The base class goes first because the data folders and the temporary folder used here come
    // from it. Inside the loop `folder` is the loop's path; in the marker line it is the inherited
    // temporary folder again.
    void SetUp() override {
        CatalogTest::SetUp();
        for (const auto& folder : {dataFolders().first, dataFolders().second, dataFolders().user}) {
            // Icons are removed but not created again: only writeIcons makes them, so a test that
            // doesn't call it has no icons in these folders.
            fs::remove_all(folder / "applications");
            fs::remove_all(folder / "icons");
            fs::create_directories(folder / "applications");
        }
        // The step of 1000 seconds is far past the 61 at which the tests below see a list expire,
        // so a list kept from an earlier test no longer counts as fresh.
        appsClock += 1000;
        // The lambda reads the variable at each call, so a later `appsClock += 59` takes effect
        // without setting the clock again.
        HostApps::setClock([] { return appsClock; });
        marker = fs::path(folder.path().toStdString()) / "started";
    }
    void TearDown() override {
        // Programs a launch started end with the test.
        std::ifstream in(marker);
        pid_t pid = 0;
        // A missing or empty marker fails the read and nothing is signalled. The check for a
        // positive number matters because kill() takes 0 and negative values as process groups,
        // and 0 would signal the test's own group.
        if (in >> pid && pid > 0) ::kill(pid, SIGTERM);
        CatalogTest::TearDown();
    }

    // An entry that starts the window helper: a window of `width` x `height` of class `id`.
    void windowEntry(const fs::path& applications, const std::string& id, const std::string& name, int width = 240,
                     int height = 160, const std::string& extra = {}) {
        // For Sketch at 320 x 200 the command becomes the helper's path, then 320 200
        // org.example.Sketch "Sketch window" and the marker's path. The quotes keep the title one
        // argument despite its space. StartupWMClass equals the class given to the helper, so the
        // window can be matched to its entry.
        writeEntry(applications, id + ".desktop", name,
                   helperPath("catalog_window") + " " + std::to_string(width) + " " + std::to_string(height) + " " + id +
                       " \"" + name + " window\" " + marker.string(),
                   "StartupWMClass=" + id + "\n" + extra);
    }

    // The controller is built from `options` here, so a test that changes them has to do so before
    // this call. Sharing is turned on before the viewer pairs.
    std::unique_ptr<TestViewer> viewerWithControl() {
        makeController(options);
        host->setSharing(true);
        return pairViewer();
    }

    // Gives the first answer in the viewer's list, not the latest, so a test that launches more
    // than once clears `received` in between. The pointer goes into that list and must not be used
    // after it is cleared or has grown.
    const Signal::Launched* launched(const TestViewer& viewer) {
        for (const auto& signal : viewer.received) {
            if (const auto* found = signal.as<Signal::Launched>()) return found;
        }
        return nullptr;
    }

    // Handed to the window helper as its last argument. If the file exists, a program started; its
    // content is the process id that TearDown ends.
    fs::path marker;
    HostController::Options options = testOptions();
};

// Keeps the order of the list, so comparing the result with an expected vector checks the sorting
// as well as the content.
std::vector<std::string> idsOf(const std::vector<AppInfo>& apps) {
    std::vector<std::string> ids;
    for (const auto& app : apps) ids.push_back(app.bundleID);
    return ids;
}

// Ten files or folders down to three results: one copy of the doubled id is kept, one entry lies
// too deep, and NoDisplay, Hidden, Type=Link and the never-share set each remove one.
TEST_F(AppsTest, TheScanFindsEntriesOneFolderDownAndTheFirstOfEachID) {
    const auto first = dataFolders().first / "applications";
    const auto second = dataFolders().second / "applications";
    writeEntry(first, "org.example.Twice.desktop", "Twice (first)", "true");
    writeEntry(second, "org.example.Twice.desktop", "Twice (second)", "true");
    // The folder's name becomes part of the id: office/writer.desktop is expected as
    // "office-writer". The entry one folder deeper must not appear at all.
    writeEntry(first / "office", "writer.desktop", "Writer", "true");
    writeEntry(first / "office" / "deeper", "buried.desktop", "Buried", "true");
    writeEntry(first, "org.example.Quiet.desktop", "Quiet", "true", "NoDisplay=true\n");
    writeEntry(first, "org.example.Gone.desktop", "Gone", "true", "Hidden=true\n");
    // The lower-case name tests the sort order. By plain character codes "alpha" would come after
    // "Twice (first)" and "Writer", but it is expected first, so names are ordered without regard
    // to case.
    writeEntry(second, "org.example.lower.desktop", "alpha", "true");
    writeEntry(second, "org.example.Never.desktop", "Never", "true");
    writeEntry(second, "org.example.Link.desktop", "Link", "true", "Type=Link\nURL=https://example.org\n");

    const auto apps = HostApps::scan({first, second}, {"org.example.Never"});
    EXPECT_EQ(idsOf(apps), (std::vector<std::string>{"org.example.lower", "org.example.Twice", "office-writer"}));
    // Both copies have the same id, so only the name tells which folder won: the one given first
    // to scan().
    const auto twice = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.bundleID == "org.example.Twice"; });
    ASSERT_NE(twice, apps.end());
    EXPECT_EQ(twice->name, "Twice (first)");
}

TEST_F(AppsTest, TheListIsKeptForAMinuteAndFilteredAtEachRequest) {
    const auto applications = dataFolders().first / "applications";
    writeEntry(applications, "a.desktop", "A", "true");
    writeEntry(applications, "b.desktop", "B", "true");
    // Turns the callback into a plain return value by running the event loop until it has been
    // called. `never` removes ids; `only`, when set, limits the list to its members. EXPECT is
    // used because an ASSERT cannot leave a lambda that returns a value.
    const auto ask = [](std::set<std::string> never, std::optional<std::set<std::string>> only) {
        std::optional<std::vector<AppInfo>> got;
        HostApps::installed(std::move(never), std::move(only), [&](std::vector<AppInfo> apps) { got = std::move(apps); });
        EXPECT_TRUE(runUntil([&] { return got.has_value(); }));
        return got ? idsOf(*got) : std::vector<std::string>{};
    };
    EXPECT_EQ(ask({}, std::nullopt), (std::vector<std::string>{"a", "b"}));
    writeEntry(applications, "c.desktop", "C", "true");
    // At 59 seconds the kept list still holds, so "c", written after the first request, stays out.
    // The next three requests filter that same list in different ways, which shows that the
    // filters are not stored with it.
    appsClock += 59;
    EXPECT_EQ(ask({}, std::nullopt), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ask({"a"}, std::nullopt), (std::vector<std::string>{"b"}));
    EXPECT_EQ(ask({}, std::set<std::string>{"b", " c"}), (std::vector<std::string>{"b"}));
    // An empty `only` set offers nothing, while nullopt in the same place offers everything.
    EXPECT_EQ(ask({}, std::set<std::string>{}), (std::vector<std::string>{}));
    // This makes 61 seconds since the scan. The answer already contains "c", so installed()
    // answers an expired list with the new scan, unlike entries(), which the next test covers.
    appsClock += 2;
    EXPECT_EQ(ask({}, std::nullopt), (std::vector<std::string>{"a", "b", "c"}));
}

// A window's application is looked up on the main thread: an expired list is still given
// at once, and the new scan replaces it when it is done.
TEST_F(AppsTest, AnExpiredListIsGivenAtOnceWhileItIsScannedAgain) {
    const auto applications = dataFolders().first / "applications";
    writeEntry(applications, "a.desktop", "A", "true");
    // Sorts the ids because the order of entries() is not what is tested here.
    const auto ids = [](const std::shared_ptr<const std::vector<DesktopEntry>>& entries) {
        std::vector<std::string> found;
        for (const auto& entry : *entries) found.push_back(entry.id);
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(ids(HostApps::entries()), (std::vector<std::string>{"a"}));
    writeEntry(applications, "b.desktop", "B", "true");
    appsClock += 61;
    // "b" is on disk and the list is 61 seconds old, yet the old content comes back. This call is
    // also what starts the new scan.
    EXPECT_EQ(ids(HostApps::entries()), (std::vector<std::string>{"a"}));
    // Each round of the wait calls entries() again, since a list already handed out does not
    // change; the new one has to be fetched.
    EXPECT_TRUE(runUntil([&] { return ids(HostApps::entries()).size() == 2; }));
    // The applications offered are those of the new scan too.
    std::optional<std::vector<AppInfo>> apps;
    // There is no runUntil here on purpose: with a fresh list the callback has to run before
    // installed() returns, and the next line fails if it is put off.
    HostApps::installed({}, std::nullopt, [&](std::vector<AppInfo> got) { apps = std::move(got); });
    ASSERT_TRUE(apps.has_value());
    EXPECT_EQ(idsOf(*apps), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AppsTest, LaunchingAnEntryAnswersWithItsWindow) {
    windowEntry(dataFolders().user / "applications", "org.example.Sketch", "Sketch", 320, 200);
    // A real program has to start and open its window, which takes real time, so the controller
    // runs on the system clock rather than the one moved by hand. It must be set before
    // viewerWithControl builds the controller.
    options.clock = HostClock::system();
    auto viewer = viewerWithControl();
    viewer->connection->send(Signal::Launch{"org.example.Sketch"});
    ASSERT_TRUE(runUntil([&] { return launched(*viewer) != nullptr; }));
    const auto* answer = launched(*viewer);
    EXPECT_EQ(answer->bundleID, "org.example.Sketch");
    ASSERT_TRUE(answer->window.has_value());
    EXPECT_EQ(answer->window->bundleID, "org.example.Sketch");
    EXPECT_EQ(answer->window->app, "Sketch");
    EXPECT_EQ(answer->window->title, "Sketch window");
    EXPECT_EQ(answer->window->width, 320);
    EXPECT_EQ(answer->window->height, 200);
    EXPECT_TRUE(logged("launching org.example.Sketch for Atelier"));
    // Only the start of the line is compared, because the measured time that follows differs from
    // run to run.
    EXPECT_EQ(countStarting("org.example.Sketch: window \u201cSketch window\u201d after "), 1u);
}

TEST_F(AppsTest, ALaunchThatShowsNoWindowGivesUpAfterEightSeconds) {
    writeEntry(dataFolders().first / "applications", "org.example.Silent.desktop", "Silent", "true");
    // A window too small to be offered does not count either.
    windowEntry(dataFolders().first / "applications", "org.example.Tiny", "Tiny", 90, 300);
    auto viewer = viewerWithControl();
    for (const std::string id : {"org.example.Silent", "org.example.Tiny"}) {
        // Without this, the second round would find the first round's answer through launched()
        // and fail its check for no answer.
        viewer->received.clear();
        viewer->connection->send(Signal::Launch{id});
        // The clock may only move once the launch has begun. Advancing it earlier would use up
        // time before the eight seconds start to count.
        ASSERT_TRUE(runUntil([&] { return logged("launching " + id + " for Atelier"); }));
        // 52 steps of 0.15 s make 7.8 s, just under the limit, so no answer may have come yet. The
        // 10 ms of event loop in each step give the host its turns to look for windows and the
        // helper about half a second of real time to open its own.
        for (int step = 0; step < 52; ++step) {
            clock.advance(0.15);
            runFor(10ms);
        }
        EXPECT_EQ(launched(*viewer), nullptr) << id;
        // 7.8 s plus 0.3 s is 8.1 s, past the limit, so the answer without a window is now due.
        clock.advance(0.3);
        ASSERT_TRUE(runUntil([&] { return launched(*viewer) != nullptr; })) << id;
        EXPECT_FALSE(launched(*viewer)->window.has_value());
        EXPECT_TRUE(logged(id + ": no window within 8.00 s")) << id;
    }
}

// The windows that appeared since `before` and carry this class: other tests open windows on
// the same X server meanwhile, and only those of the entry asked for count.
std::vector<std::uint32_t> appearedOfClass(const std::vector<std::uint32_t>& before,
                                           const std::vector<std::uint32_t>& now, const std::string& wanted) {
    std::vector<std::uint32_t> found;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return found;
    for (const auto window : now) {
        // A window that was already open is skipped before its class is asked for, so one left
        // from before does not count even if its class matches.
        if (std::find(before.begin(), before.end(), window) != before.end()) continue;
        XClassHint hint{};
        // Zero means the window has no class hint, so it cannot be attributed to an entry.
        if (XGetClassHint(display, window, &hint) == 0) continue;
        // Either half of WM_CLASS may match, and either may be null. The comparison has to come
        // before the two XFree calls, because Xlib allocated both strings and the caller releases
        // them.
        const bool ours = (hint.res_name && wanted == hint.res_name) || (hint.res_class && wanted == hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (ours) found.push_back(window);
    }
    XCloseDisplay(display);
    return found;
}

TEST_F(AppsTest, ALaunchIsRefusedWithoutControlOrForAnApplicationNotOffered) {
    const auto applications = dataFolders().first / "applications";
    windowEntry(applications, "org.example.Sketch", "Sketch");
    windowEntry(applications, "org.example.Vault", "Vault");
    QSettings().setValue("DuvoNeverShare", QStringList{"org.example.Vault"});
    struct Row {
        const char* what;
        std::string id;
        bool control = true;
        bool viewOnly = false;
    };
    // Each row changes one thing. The view-only row keeps control granted, so that setting alone
    // can cause the refusal; the later rows have control and no view-only, so the id alone
    // decides. The absolute path names a program that can really run, and the entry path a file
    // that exists.
    const std::vector<Row> rows = {
        {"no control", "org.example.Sketch", false},
        {"view only", "org.example.Sketch", true, true},
        {"unknown", "org.example.Unknown"},
        {"a relative path", "../x"},
        {"an absolute path", helperPath("catalog_window")},
        {"a path to an entry", (applications / "org.example.Sketch.desktop").string()},
        {"never shared", "org.example.Vault"},
    };
    auto viewer = viewerWithControl();
    for (const auto& row : rows) {
        // Both settings are written for each row, so the row after "view only" starts with it off
        // again.
        host->setPermission(viewer->deviceID, row.control, std::nullopt, std::nullopt);
        QSettings().setValue("DuvoViewOnly", row.viewOnly);
        viewer->received.clear();
        // Taken before the request is sent; a snapshot taken later could already contain the
        // window the test looks for.
        const auto before = windows->clients();
        viewer->connection->send(Signal::Launch{row.id});
        ASSERT_TRUE(runUntil([&] { return launched(*viewer) != nullptr; })) << row.what;
        EXPECT_EQ(launched(*viewer)->bundleID, row.id) << row.what;
        EXPECT_FALSE(launched(*viewer)->window.has_value()) << row.what;
        // A refusal is answered quickly, so a program started in spite of it might show up only
        // afterwards. The wait gives it time to write the marker or open a window before both are
        // checked.
        runFor(200ms);
        EXPECT_FALSE(fs::exists(marker)) << row.what << ": a program started";
        for (const auto* wanted : {"org.example.Sketch", "org.example.Vault"}) {
            EXPECT_TRUE(appearedOfClass(before, windows->clients(), wanted).empty()) << row.what;
        }
    }
    // Lines starting with "not launching " don't match this prefix, so refusals may be logged
    // while any real launch fails the test.
    EXPECT_EQ(countStarting("launching "), 0u);
}

// A viewer asking again and again for what it may not launch writes one line at once and one
// with the count when the second is over, for each reason.
TEST_F(AppsTest, RefusedLaunchesFoldIntoOneLineASecondPerViewerAndReason) {
    auto viewer = viewerWithControl();
    constexpr int asked = 200;
    // The test clock stands still while these are sent, so all 200 fall into the same second.
    for (int i = 0; i < asked; ++i) viewer->connection->send(Signal::Launch{"org.example.Unknown"});
    viewer->connection->send(Signal::Launch{"../x"});
    const auto answers = [&] {
        return std::count_if(viewer->received.begin(), viewer->received.end(),
                             [](const Signal& signal) { return signal.is<Signal::Launched>(); });
    };
    // 200 + 1 answers: folding applies to the log alone, and each refused request still gets its
    // reply.
    ASSERT_TRUE(runUntil([&] { return answers() == asked + 1; }));
    // One line for each of the two reasons. The text "../x" is not repeated in the log, which says
    // "an application" instead, while a well-formed id is written out.
    ASSERT_EQ(countStarting("not launching "), 2u);
    EXPECT_TRUE(logged("not launching org.example.Unknown for Atelier: not offered"));
    EXPECT_TRUE(logged("not launching an application for Atelier: not an application id"));
    // Ends the second. The first of the 200 refusals was logged at once, so the summary counts the
    // other 199.
    clock.advance(1);
    ASSERT_TRUE(runUntil([&] {
        return logged("not launching org.example.Unknown for Atelier: not offered (repeated " + std::to_string(asked - 1) +
                      " times in 1.0 s)");
    }));
    // Two immediate lines and one summary. The "../x" request came once and has nothing to repeat,
    // so it adds no second line.
    EXPECT_EQ(countStarting("not launching "), 3u);
}

// A PNG's size, whether it has alpha, and the picture's pixel at the centre.
struct Decoded {
    int width = 0;
    int height = 0;
    bool alpha = false;
};
// Gives nullopt for data that does not load as PNG. The loader is fixed to that type, so a picture
// in another format fails instead of being recognised.
std::optional<Decoded> decode(const Bytes& png) {
    auto* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    // A failed write closes the loader by itself, so close is called only after a write that
    // worked. Closing is also part of the check: it reports data that ends too early.
    const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    std::optional<Decoded> decoded;
    if (read) {
        // The picture belongs to the loader and no reference is taken here, so its values are
        // copied out before the loader is released.
        auto* picture = gdk_pixbuf_loader_get_pixbuf(loader);
        decoded = Decoded{gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture), bool(gdk_pixbuf_get_has_alpha(picture))};
    }
    g_object_unref(loader);
    return decoded;
}

// Makes one square bitmap of 48 x 48 and one drawing of 64 x 32, twice as wide as high, so the
// test covers enlarging and a shape that isn't square. Entries refer to them by file name without
// folder or extension.
void writeIcons(const fs::path& share) {
    const auto pngFolder = share / "icons/hicolor/48x48/apps";
    fs::create_directories(pngFolder);
    auto* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    // The colour is packed as red, green, blue, alpha: 0x33, 0x66, 0xcc and a full 0xff, so the
    // picture is opaque.
    gdk_pixbuf_fill(picture, 0x3366ccff);
    gdk_pixbuf_save(picture, (pngFolder / "fixture-png.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
    const auto svgFolder = share / "icons/hicolor/scalable/apps";
    fs::create_directories(svgFolder);
    std::ofstream(svgFolder / "fixture-svg.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='32'><rect width='64' height='32' "
           "fill='#c63'/></svg>";
}

TEST_F(AppsTest, IconsAreDrawnAt128PixelsForOfferedApplicationsOnly) {
    const auto applications = dataFolders().first / "applications";
    // The icons go into the second data folder and the entries into the first, so the lookup has
    // to search beyond the folder an entry came from.
    writeIcons(dataFolders().second);
    writeEntry(applications, "org.example.Bitmap.desktop", "Bitmap", "true", "Icon=fixture-png\n");
    writeEntry(applications, "org.example.Vector.desktop", "Vector", "true", "Icon=fixture-svg\n");
    writeEntry(applications, "org.example.Vault.desktop", "Vault", "true", "Icon=fixture-png\n");
    writeEntry(applications, "org.example.Plain.desktop", "Plain", "true", "Icon=no-such-icon\n");
    // An icon name that climbs out of the icon folders has to give no picture, just like a name
    // that doesn't exist.
    writeEntry(applications, "org.example.Sneaky.desktop", "Sneaky", "true", "Icon=../../../etc/passwd\n");
    QSettings().setValue("DuvoNeverShare", QStringList{"org.example.Vault"});

    for (const auto& entry : *HostApps::entries()) {
        const auto png = AppIcons::png(entry);
        // Vault is expected to be drawn here although it is never shared: drawing ignores that
        // setting, which is applied when a viewer asks.
        const bool drawn = entry.id == "org.example.Bitmap" || entry.id == "org.example.Vector" || entry.id == "org.example.Vault";
        ASSERT_EQ(png.has_value(), drawn) << entry.id;
        if (!png) continue;
        const auto decoded = decode(*png);
        ASSERT_TRUE(decoded) << entry.id;
        EXPECT_EQ(decoded->width, 128);
        EXPECT_EQ(decoded->height, 128);
        EXPECT_TRUE(decoded->alpha);
    }

    auto viewer = viewerWithControl();
    // Of the six ids only Bitmap and Vector qualify: Vault is never shared, "../x" and Unknown
    // match no offered application, and Plain has no icon that can be found.
    viewer->connection->send(Signal::IconsWanted{{"org.example.Bitmap", "org.example.Vault", "../x",
                                                  "org.example.Unknown", "org.example.Plain", "org.example.Vector"}});
    ASSERT_TRUE(runUntil([&] { return logged("app icons: 2 of 6 sent"); }));
    // The icons travel behind the link test sent when the viewer was let in.
    const auto icons = [&] {
        std::vector<std::string> sent;
        for (const auto& signal : viewer->received) {
            if (const auto* icon = signal.as<Signal::AppIcon>()) sent.push_back(icon->bundleID);
        }
        return sent;
    };
    EXPECT_TRUE(runUntil([&] { return icons().size() >= 2; }));
    // The wait above ends at two icons; the extra 50 ms let a third, unwanted one arrive and fail
    // the comparison, which also expects the order of the request.
    runFor(50ms);
    EXPECT_EQ(icons(), (std::vector<std::string>{"org.example.Bitmap", "org.example.Vector"}));
}

}  // namespace
}  // namespace duvo::test

namespace duvo::test {
namespace {

// A window's application: the entry that starts the window's program comes first, then
// StartupWMClass, then an entry named like the WM_CLASS; without one, no entry. An entry that
// declares its windows' class takes no window of its program that carries another one: two
// applications run by one program (an interpreter) must not take each other's windows.
TEST_F(AppsTest, AWindowsApplicationIsFoundByItsProgramThenItsClass) {
    const auto applications = dataFolders().first / "applications";
    // The test's own executable stands in for the application's program, so getpid() is the id of
    // a running process that these entries start.
    const auto self = DesktopEntries::executableOf(std::int32_t(getpid()));
    ASSERT_FALSE(self.empty());
    writeEntry(applications, "org.example.Other.desktop", "Other", self, "StartupWMClass=org.example.Named\n");
    writeEntry(applications, "org.example.Self.desktop", "Self", self, "StartupWMClass=org.example.Mine\n");
    writeEntry(applications, "org.example.Classy.desktop", "Classy", "true", "StartupWMClass=Classy\n");
    writeEntry(applications, "org.example.Named.desktop", "Named", "true");
    // Scanned before Plain is written, so in this list both entries that start the program declare
    // a window class. The last check needs that; the table uses the second scan, where Plain
    // declares none.
    const auto declaring = DesktopEntries::scan({applications});
    writeEntry(applications, "org.example.Plain.desktop", "Plain", self);
    const auto entries = DesktopEntries::scan({applications});
    struct Row {
        const char* what;
        std::optional<std::int32_t> pid;
        std::string wmClass;
        std::optional<std::string> owner;
    };
    // In the fourth row two entries could match org.example.Named: Other declares it as
    // StartupWMClass and Named has it as its id. Other is expected, so the declaration outranks
    // the id. The process id 999'999'999 is above what Linux hands out, so looking up its program
    // fails and the class decides.
    const std::vector<Row> rows = {
        {"the program, and the entry naming the class among those starting it", getpid(), "org.example.Mine",
         "org.example.Self"},
        {"the program, the first entry declaring no class when none names the class", getpid(), "org.example.Unknown",
         "org.example.Plain"},
        {"no such process: StartupWMClass", 999'999'999, "Classy", "org.example.Classy"},
        {"no pid: StartupWMClass before an id equal to the class", std::nullopt, "org.example.Named", "org.example.Other"},
        {"no pid: an entry whose id is the class", std::nullopt, "org.example.Classy", "org.example.Classy"},
        {"nothing matches", std::nullopt, "org.example.Stranger", std::nullopt},
    };
    for (const auto& row : rows) {
        // The same text is passed as instance and class, so these rows don't depend on which of
        // the two is compared.
        const auto* owner = DesktopEntries::owner(entries, row.pid, row.wmClass, row.wmClass);
        EXPECT_EQ(owner ? std::optional(owner->id) : std::nullopt, row.owner) << row.what;
    }
    // Every entry of the program declares another class: the window is none of theirs.
    EXPECT_EQ(DesktopEntries::owner(declaring, getpid(), "org.example.Unknown", "org.example.Unknown"), nullptr);
}

// Which entry a real program's window goes under when several entries start that program or
// none does: the entry named like the window first, then the one starting the program plainly,
// never its settings entry, whatever the scan order.
TEST_F(AppsTest, AWindowGoesUnderItsApplicationsOwnEntryNotASettingsEntry) {
    const auto applications = dataFolders().first / "applications";
    const auto self = DesktopEntries::executableOf(std::int32_t(getpid()));
    ASSERT_FALSE(self.empty());
    // mousepad's pair as Debian installs it (the settings entry sorts first).
    writeEntry(applications, "org.xfce.mousepad-settings.desktop", "Text Editor Settings", self + " --preferences");
    // %U only stands for the files or addresses to open, so this counts as the plain start of the
    // program, while --preferences marks the other entry as a special one.
    writeEntry(applications, "org.xfce.mousepad.desktop", "Mousepad", self + " %U");
    // A pair whose ids do not name the window's class.
    writeEntry(applications, "org.example.A-settings.desktop", "Writer Settings", self + " --settings %F");
    // Its id sorts after that of A-settings, so taking the first entry found would give the wrong
    // answer. Only the command without an option sets it apart.
    writeEntry(applications, "org.example.B-writer.desktop", "Writer", self + " %F");
    // This list holds just the four entries that start the test's program. `others` is scanned
    // later and holds them as well as the two added below.
    const auto entries = DesktopEntries::scan({applications});
    // A Flatpak-style entry: its program is the sandbox's runner, not the window's process.
    writeEntry(applications, "org.example.Sketch.desktop", "Sketch", "true run org.example.Sketch");
    writeEntry(applications, "com.example.Declared.desktop", "Declared", "true", "StartupWMClass=declared-window\n");
    const auto others = DesktopEntries::scan({applications});
    struct Row {
        const char* what;
        const std::vector<DesktopEntry>* entries;
        std::optional<std::int32_t> pid;
        std::string instance;
        std::string wmClass;
        std::optional<std::string> owner;
    };
    // The first row is settled by the id: its last part, "mousepad", is the window's instance. In
    // the second, neither "writer" nor "WriterMain" is the last part of an id, so the plain
    // command decides. The last two rows have no usable process and are settled by names alone.
    const std::vector<Row> rows = {
        {"mousepad's window", &entries, getpid(), "mousepad", "Mousepad", "org.xfce.mousepad"},
        {"a window no id names: the plain entry", &entries, getpid(), "writer", "WriterMain", "org.example.B-writer"},
        {"a Flatpak-style id by its last part", &others, 999'999'999, "sketch", "Sketch", "org.example.Sketch"},
        {"StartupWMClass", &others, std::nullopt, "declared-window", "Declared-window", "com.example.Declared"},
    };
    for (const auto& row : rows) {
        const auto* owner = DesktopEntries::owner(*row.entries, row.pid, row.instance, row.wmClass);
        // A null owner becomes nullopt, so a missing match shows up as a failed comparison with
        // the row's text instead of a null being dereferenced.
        EXPECT_EQ(owner ? std::optional(owner->id) : std::nullopt, row.owner) << row.what;
    }
}

}  // namespace
}  // namespace duvo::test
