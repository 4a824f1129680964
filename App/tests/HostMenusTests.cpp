#include "App/Input/HostMenus.h"
#include "SessionFixture.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <csignal>
#include <chrono>

namespace duvo::test {
namespace {

using Kind = HostMenus::Pressed::Kind;

TEST(HostMenusShortcut, BindingsOfBothToolkitsGiveKeyAndModifiers) {
    struct Row {
        std::string binding;
        std::optional<HostMenus::Shortcut> shortcut;
    };
    const Row rows[] = {
        {"Ctrl+C", HostMenus::Shortcut{"C", 4 | 8}},
        {"Ctrl+Shift+C", HostMenus::Shortcut{"C", 1 | 4 | 8}},
        {"Alt+Meta+F", HostMenus::Shortcut{"F", 2}},
        {"Super+Q", HostMenus::Shortcut{"Q", 0}},
        {"Ctrl++", HostMenus::Shortcut{"+", 4 | 8}},
        {"F5", HostMenus::Shortcut{"F5", 8}},
        {"c;<Alt>e:c;<Primary><Shift>c", HostMenus::Shortcut{"C", 1 | 4 | 8}},
        {"n;<Alt>f:n;<Control>n", HostMenus::Shortcut{"N", 4 | 8}},
        {"q;;<Super>q", HostMenus::Shortcut{"Q", 0}},
        {"o;<Alt>f:o;", std::nullopt},  // no accelerator
        {"", std::nullopt},
        {"Hyper+X", std::nullopt},
        {"<Primary", std::nullopt},
        {"a;b", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(HostMenus::shortcut(row.binding), row.shortcut) << row.binding;
}

// The accessibility bus of the test environment's session, started once for these tests, and
// a Qt application with a menu bar on it.
class HostMenusLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        application();
        auto* bus = QDBusConnection::sessionBus().interface();
        ASSERT_TRUE(bus);
        if (!bus->isServiceRegistered("org.a11y.Bus").value()) {
            launcher = new QProcess;
            launcher->start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
            ASSERT_TRUE(launcher->waitForStarted());
        }
        ASSERT_TRUE(runUntil([] {
            QDBusInterface a11y("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus");
            QDBusReply<QString> address = a11y.call("GetAddress");
            return address.isValid() && !address.value().isEmpty();
        }));
    }
    static void TearDownTestSuite() {
        if (!launcher) return;
        launcher->terminate();
        launcher->waitForFinished(3000);
        delete launcher;
        launcher = nullptr;
    }

    void TearDown() override {
        for (auto* app : apps) {
            ::kill(pid_t(app->processId()), SIGCONT);
            app->kill();
            app->waitForFinished(3000);
            delete app;
        }
    }

    QProcess* start(const QStringList& arguments = {}, const std::string& fixture = "MenuFixture") {
        auto* app = new QProcess;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("NO_AT_BRIDGE");
        app->setProcessEnvironment(environment);
        app->start(QString::fromStdString(helperPath(fixture)), arguments);
        apps.push_back(app);
        EXPECT_TRUE(app->waitForStarted());
        EXPECT_TRUE(runUntil([app] { return app->canReadLine() || app->state() != QProcess::Running; }));
        EXPECT_EQ(app->readLine().trimmed(), "ready");
        return app;
    }

    // Each answer is waited for until it comes: the menus queue carries out one call after the
    // other, so a call given up on would still run, hold up the next ones, and answer into a
    // frame that is gone. Every AT-SPI call is bounded, so the answer does come.
    static HostMenus::Read read(std::int32_t pid) {
        auto result = std::make_shared<std::optional<HostMenus::Read>>();
        HostMenus::read(pid, [result](HostMenus::Read r) { *result = std::move(r); });
        EXPECT_TRUE(runUntil([&result] { return result->has_value(); }, answerLimit));
        return result->value_or(HostMenus::Read{});
    }

    // The menus once the application has put them on the bus. A large menu bar of a freshly
    // started application may outlast the time-out while the machine is busy: read again.
    // GTK fills in its items' states a moment after they appear: the menus count once two
    // reads in a row agree.
    static std::vector<MenuEntry> menusOf(std::int32_t pid) {
        std::vector<MenuEntry> menus;
        runUntil([&] {
            auto previous = std::move(menus);
            menus = read(pid).menus;
            return !menus.empty() && menus[0].children && !menus[0].children->empty() && menus == previous;
        });
        return menus;
    }

    static HostMenus::Pressed press(std::int32_t pid, std::vector<std::int64_t> path, std::string title) {
        auto result = std::make_shared<std::optional<HostMenus::Pressed>>();
        HostMenus::press(pid, std::move(path), std::move(title), [result](HostMenus::Pressed p) { *result = p; });
        EXPECT_TRUE(runUntil([&result] { return result->has_value(); }, answerLimit));
        return result->value_or(HostMenus::Pressed{Kind::failed, -1});
    }

    // Far beyond any answer's time, so that only a lost answer fails.
    static constexpr std::chrono::minutes answerLimit{4};

    // The fixtures' menus as read, and picks of their items, in either toolkit.
    static void readsAndPressesTheFixture(QProcess* app);

    static inline QProcess* launcher = nullptr;
    std::vector<QProcess*> apps;
};

MenuEntry entry(std::string title, bool enabled = true, std::string key = "", std::int64_t modifiers = 0) {
    MenuEntry e;
    e.title = std::move(title);
    e.enabled = enabled;
    e.key = std::move(key);
    e.modifiers = modifiers;
    return e;
}

void HostMenusLive::readsAndPressesTheFixture(QProcess* app) {
    const auto pid = std::int32_t(app->processId());
    const auto menus = menusOf(pid);
    ASSERT_EQ(menus.size(), 3u);
    EXPECT_EQ(menus[0].title, "File");
    ASSERT_TRUE(menus[0].children);
    const auto& file = *menus[0].children;
    ASSERT_EQ(file.size(), 5u);
    EXPECT_EQ(file[0], entry("New", true, "N", 4 | 8));
    EXPECT_EQ(file[1], entry("Open", true, "O", 1 | 4 | 8));
    EXPECT_TRUE(file[2].separator);
    EXPECT_EQ(file[3].title, "Recent");
    ASSERT_TRUE(file[3].children);
    EXPECT_EQ(file[3].children->at(0).title, "Notes");

    const auto& edit = *menus[1].children;
    ASSERT_EQ(edit.size(), 4u);
    EXPECT_EQ(edit[0], entry("Undo", false, "Z", 4 | 8));
    EXPECT_EQ(edit[1], entry("Copy", true, "C", 4 | 8));
    EXPECT_TRUE(edit[2].checked);
    EXPECT_EQ(edit[3], entry("Find", true, "F", 2));

    // The top-level menu's own menu is level 1: the submenu of "Level 5" is level 6, not read.
    const MenuEntry* deep = &menus[2];
    for (int level = 1; level < HostMenus::depth; ++level) {
        ASSERT_TRUE(deep->children && deep->children->size() == 1u) << level;
        deep = &deep->children->at(0);
    }
    EXPECT_EQ(deep->title, "Level 5");
    ASSERT_TRUE(deep->children);
    EXPECT_TRUE(deep->children->empty());

    EXPECT_EQ(press(pid, {1, 1}, "Copy"), HostMenus::Pressed{Kind::pressed});
    EXPECT_TRUE(runUntil([app] { return app->canReadLine(); }));
    EXPECT_EQ(app->readLine().trimmed(), "triggered Copy");

    EXPECT_EQ(press(pid, {1, 1}, "Paste"), HostMenus::Pressed{Kind::gone});
    EXPECT_EQ(press(pid, {1, 0}, "Undo"), HostMenus::Pressed{Kind::greyed});
    for (const auto& path : std::vector<std::vector<std::int64_t>>{{}, {9}, {1, 99}, {-1}, {0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0, 0}}) {
        EXPECT_EQ(press(pid, path, "Copy"), HostMenus::Pressed{Kind::gone});
    }
    EXPECT_EQ(press(pid + 100000, {1, 1}, "Copy"), HostMenus::Pressed{Kind::gone});
    // Nothing ran but Copy.
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(app->canReadLine());
}

TEST_F(HostMenusLive, TheMenuBarReadsAsTheApplicationMadeItAndPressesRunItems) {
    readsAndPressesTheFixture(start());
}

TEST_F(HostMenusLive, AGtkMenuBarReadsAsTheApplicationMadeItAndPressesRunItems) {
    readsAndPressesTheFixture(start({}, "GtkMenuFixture"));
}

TEST_F(HostMenusLive, AHugeMenuIsReadUpToTheBudget) {
    QProcess* app = start({"big", "5000"});
    const auto pid = std::int32_t(app->processId());
    std::vector<MenuEntry> menus;
    // A read cut short by the time-out (a busy machine) is read again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        menus = read(pid).menus;
        if (menus.size() == 1u && menus[0].children && menus[0].children->size() >= std::size_t(HostMenus::budget - 1)) break;
    }
    ASSERT_EQ(menus.size(), 1u);
    ASSERT_TRUE(menus[0].children);
    EXPECT_EQ(menus[0].children->size(), std::size_t(HostMenus::budget - 1));
}

// libatspi would put a GTK application's own connection on the main thread's event loop, which
// would then fill the library's cache while the menus queue reads it: the library's calls to
// set a connection up reach Duvo's stand-in, which keeps them on the queue.
TEST(HostMenusConnections, LibatspiSetsItsConnectionsUpThroughDuvo) {
    const char* name = "atspi_dbus_connection_setup_with_g_main";
    void* library = dlopen("libatspi.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(library);
    void* bound = dlsym(RTLD_DEFAULT, name);
    void* own = dlsym(library, name);
    dlclose(library);
    ASSERT_TRUE(bound);
    ASSERT_TRUE(own);
    EXPECT_NE(bound, own);
}

TEST_F(HostMenusLive, AnApplicationThatStopsAnsweringIsBusyWithinTheTimeOut) {
    QProcess* app = start();
    const auto pid = std::int32_t(app->processId());
    ASSERT_FALSE(menusOf(pid).empty());
    ::kill(pid, SIGSTOP);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(press(pid, {0, 0}, "New"), HostMenus::Pressed{Kind::busy});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A read of the stopped application answers with nothing, and the next one, once it
    // answers again, with its menus: the calls left unanswered do not linger.
    EXPECT_TRUE(read(pid).menus.empty());
    ::kill(pid, SIGCONT);
    EXPECT_FALSE(menusOf(pid).empty());
}

// The accessibility registry lists the applications: every first look for a process's menu
// bar asks it. One that answers late, not at all, is killed or is started again leaves the
// reader answering each read, and reading again once a registry answers.
class HostMenusRegistry : public HostMenusLive {
protected:
    void TearDown() override {
        if (stopped) ::kill(stopped, SIGCONT);
        HostMenusLive::TearDown();
    }

    // The accessibility bus, where the registry is a name like any other.
    static QDBusConnection a11yBus() {
        QDBusInterface a11y("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus");
        QDBusReply<QString> address = a11y.call("GetAddress");
        return QDBusConnection::connectToBus(address.value(), "duvo-tests-a11y");
    }

    static pid_t registry() {
        QDBusReply<uint> pid = a11yBus().interface()->servicePid("org.a11y.atspi.Registry");
        return pid.isValid() ? pid_t(pid.value()) : 0;
    }

    // The registry running, started by the bus when it is not.
    static pid_t runningRegistry() {
        pid_t pid = registry();
        if (pid == 0) {
            a11yBus().interface()->startService("org.a11y.atspi.Registry");
            pid = registry();
        }
        return pid;
    }

    pid_t stopped = 0;
};

TEST_F(HostMenusRegistry, ARegistryThatAnswersLateNotAtAllOrGoesAwayLeavesTheMenusReadable) {
    enum class Fault { late, never, killed, restarted };
    struct Row {
        const char* name;
        Fault fault;
    };
    const Row rows[] = {
        {"answers late", Fault::late},
        {"answers not at all", Fault::never},
        {"killed", Fault::killed},
        {"killed and started again", Fault::restarted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const pid_t before = runningRegistry();
        ASSERT_NE(before, 0);
        // Known to the registry, never looked for by the reader.
        QProcess* app = start();
        const auto pid = std::int32_t(app->processId());
        switch (row.fault) {
        case Fault::late:
        case Fault::never:
            ASSERT_EQ(::kill(before, SIGSTOP), 0);
            stopped = before;
            break;
        case Fault::killed:
        case Fault::restarted:
            ASSERT_EQ(::kill(before, SIGKILL), 0);
            ASSERT_TRUE(runUntil([before] { return ::kill(before, 0) != 0 || registry() != before; }));
            if (row.fault == Fault::restarted) {
                ASSERT_NE(runningRegistry(), 0);
            }
            break;
        }
        auto answer = std::make_shared<std::optional<HostMenus::Read>>();
        HostMenus::read(pid, [answer](HostMenus::Read r) { *answer = std::move(r); });
        if (row.fault == Fault::late) {
            // Let it go while the reader waits for it: well past the time-out of one call.
            QTimer::singleShot(2 * HostMenus::timeoutMilliseconds, [this] {
                ::kill(stopped, SIGCONT);
                stopped = 0;
            });
        }
        ASSERT_TRUE(runUntil([&] { return answer->has_value(); }, answerLimit));
        if (stopped) {
            ::kill(stopped, SIGCONT);
            stopped = 0;
        }

        // Whatever the registry did, an application it lists has its menus read.
        ASSERT_NE(runningRegistry(), 0);
        QProcess* next = start();
        const auto menus = menusOf(std::int32_t(next->processId()));
        ASSERT_EQ(menus.size(), 3u);
        EXPECT_EQ(menus[0].title, "File");
    }
}

}  // namespace
}  // namespace duvo::test
