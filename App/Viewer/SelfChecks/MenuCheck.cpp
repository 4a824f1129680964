/*
 * Works a remote application's menus as a person would and records what it saw in one JSON object.
 * run() brings the window forward, waits for its menus, dumps them, looks again while a local
 * window is in front, and closes the viewer windows at the end; for the fixture application it
 * also runs fixture() and newWindows(). targetOf() reaches the session and its window through weak
 * references, so the check doesn't keep them alive. Picks and windows going live are reported
 * through picked() and wentLive() while the steps wait. Most values are recorded, not judged, with
 * −1 for a time that was not measured.
 */
#include "App/Viewer/SelfChecks/MenuCheck.h"

#include "App/Viewer/SelfChecks/CheckUntil.h"
#include "App/Viewer/AppDock.h"
#include "App/Viewer/ViewerMenus.h"
#include "App/Viewer/ViewerSession.h"
#include "App/Viewer/ViewerWindow.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QAction>
#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QQuickWindow>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace duvo {

namespace {

// The protocol's modifier bits, as the host's menus carry them.
constexpr std::int64_t shiftBit = 131072;
constexpr std::int64_t controlBit = 262144;
constexpr std::int64_t optionBit = 524288;
constexpr std::int64_t commandBit = 1048576;

// The item's own title: a menu shows "&" doubled so that no mnemonic is taken from it.
std::string titleOf(const QAction& action) {
    // A title in the action's data wins, since it needs no unescaping. Without one, "Cut && Paste"
    // is read back as "Cut & Paste".
    const QVariantMap pick = action.data().toMap();
    if (pick.contains(QStringLiteral("title"))) return pick.value(QStringLiteral("title")).toString().toStdString();
    return action.text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
}

// Null or an item without a submenu gives an empty list, so a path that goes on below a leaf
// simply finds nothing. Separators stay in the list, which keeps positions equal to those in the
// menu.
std::vector<QAction*> childrenOf(const QAction* action) {
    std::vector<QAction*> items;
    if (!action) return items;
    if (QMenu* submenu = action->menu<QMenu*>()) {
        for (QAction* child : submenu->actions()) items.push_back(child);
    }
    return items;
}

// The first match wins; a later item with the same title can't be reached this way.
QAction* titled(const std::vector<QAction*>& items, const std::string& title) {
    auto found = std::find_if(items.begin(), items.end(), [&](QAction* action) { return titleOf(*action) == title; });
    return found == items.end() ? nullptr : *found;
}

std::string yes(bool value) { return value ? "true" : "false"; }

}  // namespace

// Activation is a request to the window system and may take effect later or not at all, so callers
// wait for the menus afterwards.
void MenuCheck::focus(ViewerWindow& window) {
    window.window().raise();
    window.window().requestActivate();
}

// The caller must run the returned function, or the window stays open. Closing deletes the widget,
// which clears the pointer, so a second call, or one after the window was closed by hand, does
// nothing.
std::function<void()> MenuCheck::localWindow() {
    QPointer<QWidget> window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Duvo check window"));
    window->setGeometry(200, 200, 300, 120);
    window->show();
    window->raise();
    window->activateWindow();
    return [window] {
        if (window) window->close();
    };
}

MenuCheck::Target MenuCheck::targetOf(const std::shared_ptr<ViewerSession>& session, ViewerWindow& window) {
    Target target;
    ViewerMenus* menus = &ViewerMenus::shared();
    target.menus = menus;
    target.session = session->id();
    target.app = session->window().bundleID;
    std::weak_ptr<ViewerSession> held = session;
    std::weak_ptr<ClockBox> clock = session->clockBox();
    // A clock box that is gone reads the same as one with no measurement yet: no value.
    target.roundTrip = [clock]() -> std::optional<double> {
        auto box = clock.lock();
        return box ? box->read().roundTrip() : std::nullopt;
    };
    target.offset = [clock]() -> std::optional<double> {
        auto box = clock.lock();
        return box ? box->read().offset() : std::nullopt;
    };
    QPointer<ViewerWindow> weak(&window);
    target.focus = [weak] {
        if (weak) focus(*weak);
    };
    target.active = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    target.windowKey = [weak] { return weak && weak->isKey(); };
    target.regular = [menus] { return !menus->openWindows().empty(); };
    // Goes straight to the session and past the menu, so whether the item is enabled is not asked
    // here. The path holds positions, from the top level down.
    target.send = [held](const std::vector<std::int64_t>& path, const std::string& title) {
        if (auto open = held.lock()) open->send(Signal::PickMenu{open->id(), path, title});
    };
    target.muted = [held] {
        auto open = held.lock();
        return open && open->muted();
    };
    // Found by its exact title among the visible windows, so renaming that window makes this
    // false.
    target.diagnosticsShown = [] {
        const auto windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.begin(), windows.end(), [](QWindow* shown) {
            return shown->isVisible() && shown->title() == QStringLiteral("Diagnostics");
        });
    };
    // Capped at 60, so a long history and one of exactly 60 samples read the same.
    target.diagnosticsSamples = [held] {
        auto open = held.lock();
        return open ? std::int64_t(std::min<std::size_t>(open->diagnostics().history().samples.size(), 60)) : 0;
    };
    // Lists only visible windows that the menus count as open; other windows of this program are
    // left out.
    target.windows = [menus] {
        std::vector<Shown> shown;
        for (QWindow* each : QGuiApplication::topLevelWindows()) {
            if (!each->isVisible() || !menus->openWindows().contains(each)) continue;
            shown.push_back({each->title().toStdString(), double(each->x()), double(each->y())});
        }
        return shown;
    };
    // Looks at any window of this program, not just the viewer's, and gives none while another
    // program has the focus.
    target.keyTitle = []() -> std::optional<std::string> {
        QWindow* key = QGuiApplication::focusWindow();
        return key ? std::optional(key->title().toStdString()) : std::nullopt;
    };
    target.localWindow = localWindow;
    // Gives the window's dock id only when a stored copy carries it, and an empty string
    // otherwise.
    target.icon = [weak] {
        if (!weak) return std::string();
        const auto copies = AppDock::all();
        const bool stored = std::any_of(copies.begin(), copies.end(),
                                        [&](const AppDock::Helper& copy) { return copy.helperID == weak->dockID(); });
        return stored ? weak->dockID() : std::string();
    };
    // The icon the remote application's windows here carry (its ringed icon), which is what
    // the launcher copy shows; the program itself sets no application-wide icon.
    target.saveIcon = [menus] {
        QIcon icon;
        for (QWindow* each : QGuiApplication::topLevelWindows()) {
            if (menus->openWindows().contains(each) && !each->icon().isNull()) {
                icon = each->icon();
                break;
            }
        }
        if (icon.isNull()) {
            EventLog::write("viewer", "menu check: dock-icon.png was not written (no open window carries an icon)");
            return;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!icon.pixmap(256).save(&buffer, "PNG")) return;
        if (auto failed = CheckResults::write("dock-icon.png", png.toStdString())) {
            EventLog::write("viewer", "menu check: dock-icon.png was not written (" + *failed + ")");
        }
    };
    target.closeAll = [menus] {
        // Closing one window can delete others of the list (its companions): each is held weakly.
        std::vector<QPointer<QWindow>> windows;
        for (QWindow* each : QGuiApplication::topLevelWindows()) windows.emplace_back(each);
        for (const auto& each : windows) {
            // The close the window manager's button sends: the window's own closing follows.
            if (each && each->isVisible() && menus->openWindows().contains(each)) each->close();
        }
    };
    return target;
}

MenuCheck::MenuCheck(Target target, CheckClock clock) : target_(std::move(target)), clock_(std::move(clock)) {}

void MenuCheck::start() { duvo::start(run(), [self = shared_from_this()] {}); }

// Puts the local wall clock on the host's time: 100.0 with an offset of −0.25 is recorded as
// 99.75. While the offset is unknown, 0 is used and the entry holds local time.
void MenuCheck::picked(const std::string& title) {
    picks.push_back({{"title", title}, {"hostTime", clock_.wall() + target_.offset().value_or(0)}});
}

// Writes an item and, by calling itself, everything below it. Separators carry only their mark,
// and "items" appears only where there is a submenu, so an empty submenu differs from a plain
// item.
nlohmann::json MenuCheck::dump(const QAction& action) {
    if (action.isSeparator()) return {{"separator", true}};
    nlohmann::json entry{{"title", titleOf(action)}, {"enabled", action.isEnabled()}, {"on", action.isChecked()}};
    const QKeySequence shortcut = action.shortcut();
    std::string key;
    std::int64_t mask = 0;
    if (!shortcut.isEmpty()) {
        // Only the first chord of a shortcut is written. Meta+Shift+S becomes key "s" with mask
        // 1048576 + 131072 = 1179648. Names longer than one character, such as "F5", keep their
        // capitals, and no shortcut gives "" and 0.
        const QKeyCombination combination = shortcut[0];
        QString name = QKeySequence(combination.key()).toString(QKeySequence::PortableText);
        if (name.size() == 1) name = name.toLower();
        key = name.toStdString();
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        // Command is Super here and Option is Alt, as the menus map them.
        if (modifiers & Qt::ShiftModifier) mask |= shiftBit;
        if (modifiers & Qt::ControlModifier) mask |= controlBit;
        if (modifiers & Qt::AltModifier) mask |= optionBit;
        if (modifiers & Qt::MetaModifier) mask |= commandBit;
    }
    entry["key"] = key;
    entry["mask"] = mask;
    if (action.menu<QMenu*>()) {
        nlohmann::json items = nlohmann::json::array();
        for (QAction* child : childrenOf(&action)) items.push_back(dump(*child));
        entry["items"] = items;
    }
    return entry;
}

// Goes down one level for each title. An empty path, or a title not found at its level, gives
// null, which pick() accepts.
QAction* MenuCheck::item(const ViewerMenus* menus, const std::vector<std::string>& path) {
    if (path.empty() || !menus) return nullptr;
    std::vector<QAction*> items = menus->remoteItems();
    QAction* found = nullptr;
    for (const std::string& title : path) {
        found = titled(items, title);
        if (!found) return nullptr;
        items = childrenOf(found);
    }
    return found;
}

// Matches part of a title. The table is ordered by title, so with several matches the first by
// name is returned, not the earliest.
std::optional<double> MenuCheck::liveAt(const std::map<std::string, double>& table, const std::string& text) {
    for (const auto& [title, at] : table) {
        if (title.find(text) != std::string::npos) return at;
    }
    return std::nullopt;
}

// Records only while newWindows() has the table open; at other times the call does nothing. A
// title that goes live again replaces its earlier time.
void MenuCheck::wentLive(const std::string& title) {
    if (live_) (*live_)[title] = clock_.now();
}

void MenuCheck::pick(QAction* action) {
    // The same path as a person's choice: through the menu to the session, which records it.
    if (action) action->trigger();
}

// Returns a copy of title and position, which stays usable after the window has closed;
// newWindows() relies on that.
std::optional<MenuCheck::Shown> MenuCheck::viewer(const std::string& text) const {
    for (const Shown& shown : target_.windows()) {
        if (shown.title.find(text) != std::string::npos) return shown;
    }
    return std::nullopt;
}

bool MenuCheck::keyHas(const std::string& text) const {
    const auto title = target_.keyTitle();
    return title && title->find(text) != std::string::npos;
}

CheckTask<bool> MenuCheck::menusShown() {
    ViewerMenus* menus = target_.menus;
    const Uuid id = target_.session;
    // Asks for this session's menus, so another session's menus in the bar don't end the wait.
    const std::function<bool()> showing = [menus, id] { return menus && menus->isShowing(id); };
    co_return co_await checkUntil(clock_, 3.0, showing);
}

CheckTask<> MenuCheck::run() {
    auto self = shared_from_this();
    results["app"] = target_.app;
    // From here on −1 stands for a time that was not measured.
    results["clockRoundTrip"] = target_.roundTrip().value_or(-1);
    target_.focus();
    if (!co_await menusShown()) {
        // The message carries the focus state and the last menu count, to tell a window that never
        // came to the front from menus that never came.
        finish("no menus in the bar within 3 s (Duvo active " + yes(target_.active()) + ", window key " +
               yes(target_.windowKey()) + ", menus " + std::to_string(lastBarMenus) + ")");
        co_return;
    }
    // Read before anything else shows menus again, since newWindows() reads the same figure for a
    // later show.
    const auto shown = target_.menus->lastShowSeconds();
    results["showSeconds"] = shown.value_or(-1);
    results["regular"] = target_.regular();
    results["active"] = target_.active();
    nlohmann::json bar = nlohmann::json::array();
    // Dumped before fixture() picks anything, so ticks are recorded as they stood at the start.
    for (QAction* action : target_.menus->remoteItems()) bar.push_back(dump(*action));
    results["bar"] = bar;
    if (target_.app == fixtureApp) co_await fixture();

    // Takes the focus from the viewer window, so the lines below record which items remain while
    // no remote window is in front.
    auto closeLocal = target_.localWindow();
    co_await sleep(0.6);
    nlohmann::json hidden = nlohmann::json::array();
    if (QMenu* menu = target_.menus->menu()) {
        for (QAction* action : menu->actions()) hidden.push_back(titleOf(*action));
    }
    results["whileHidden"] = hidden;
    results["remoteWhileHidden"] = target_.menus->remoteItems().size();
    closeLocal();
    target_.focus();
    // Started after the focus request, so the figure is the wait for the menus alone, to the
    // precision of the polling.
    const double t1 = clock_.now();
    const bool again = co_await menusShown();
    results["showAgainSeconds"] = again ? clock_.now() - t1 : -1.0;
    results["icon"] = target_.icon();
    target_.saveIcon();
    if (target_.app == fixtureApp) co_await newWindows();
    // Copied only now, so that picks and menu arrivals from fixture() and newWindows() are
    // included.
    results["picks"] = picks;
    results["menuArrivals"] = arrivals;
    target_.closeAll();
    co_await sleep(0.6);
    results["regularAfterClose"] = target_.regular();
    finish(std::nullopt);
}

CheckTask<> MenuCheck::fixture() {
    QAction* plain = item({"Fixture", "Plain Item"});
    if (!plain) {
        // Ends only this part: run() goes on, and finish() without an error of its own leaves this
        // entry standing.
        results["error"] = "no Fixture \u25B8 Plain Item";
        co_return;
    }
    for (int time = 0; time < 10; ++time) {
        pick(plain);
        co_await sleep(0.4);
    }
    if (QAction* ticked = item({"Fixture", "Ticked Item"})) {
        // Taken before the pick, so menus that come back at once still count as new.
        const std::int64_t before = arrivals;
        const double tPick = clock_.now();
        pick(ticked);
        const std::function<bool()> barAgain = [this, before] { return arrivals > before; };
        const bool again = co_await checkUntil(clock_, 2.0, barAgain);
        results["afterPick"] = {{"menusAgain", again}, {"seconds", again ? clock_.now() - tPick : -1.0}};
    }
    // The greyed item goes to the host past the menu, as a stale menu would send it.
    const auto top = target_.menus->remoteItems();
    // Turns titles into positions: with "Fixture" second in the bar and the greyed item fourth
    // below it, the path is {1, 3}. item() also takes the first "Fixture", so the greyed item is
    // among these siblings.
    const auto fixtureAt = std::find_if(top.begin(), top.end(), [](QAction* a) { return titleOf(*a) == "Fixture"; });
    QAction* greyed = item({"Fixture", "Greyed Item"});
    if (fixtureAt != top.end() && greyed) {
        const auto siblings = childrenOf(*fixtureAt);
        const auto index = std::find(siblings.begin(), siblings.end(), greyed) - siblings.begin();
        target_.send({std::int64_t(fixtureAt - top.begin()), std::int64_t(index)}, "Greyed Item");
        co_await sleep(0.6);
    }
    pick(item({"Fixture", "More", "Inner Item"}));
    co_await sleep(0.4);
    pick(item({"Fixture", "Shortcut Item"}));
    QAction* greyedAgain = item({"Fixture", "Greyed Item"});
    // An item that can't be found is reported as enabled, so its absence isn't mistaken for being
    // greyed.
    results["greyedEnabled"] = greyedAgain ? greyedAgain->isEnabled() : true;

    const auto windowItems = target_.menus->windowItems();
    QAction* mute = titled(windowItems, "Mute This Window");
    if (!mute) {
        results["mute"] = {{"missing", true}};
        co_await sleep(0.8);
        co_return;
    }
    pick(mute);
    co_await sleep(0.2);
    // Brings the ticks up to date before isChecked() is read, as no menu is being opened here to
    // do it.
    target_.menus->validate();
    const bool mutedFirst = target_.muted();
    const bool tickedFirst = mute->isChecked();
    pick(mute);
    co_await sleep(0.2);
    target_.menus->validate();
    // Two picks should mute and then unmute, so all four values are true in a good run. The first
    // pair has to be read before the second pick.
    results["mute"] = {
        {"muted", mutedFirst}, {"ticked", tickedFirst}, {"unmuted", !target_.muted()}, {"unticked", !mute->isChecked()}};
    co_await sleep(2.0);
    nlohmann::json listed = nlohmann::json::array();
    for (QAction* action : target_.menus->windowItems()) {
        listed.push_back({{"title", titleOf(*action)}, {"hidden", !action->isVisible()}, {"separator", action->isSeparator()}});
    }
    results["windowItems"] = listed;
    if (QAction* diagnostics = titled(target_.menus->windowItems(), "Diagnostics\u2026")) {
        pick(diagnostics);
        // Gives the diagnostics time to gather samples before they are counted.
        co_await sleep(3.0);
        results["diagnosticsShown"] = target_.diagnosticsShown();
        results["diagnosticsSamples"] = target_.diagnosticsSamples();
    }
    co_await sleep(0.8);
}

CheckTask<> MenuCheck::newWindows() {
    // Opened before the first pick so that no window going live is missed; each way out of this
    // method closes it again.
    live_.emplace();
    QAction* newWindow = item({"Fixture", "New Window"});
    if (!newWindow) {
        results["newWindow"] = {{"error", "no New Window"}};
        live_.reset();
        co_return;
    }
    const double tNew = clock_.now();
    pick(newWindow);
    // Wants both signs, live and in front. When the 3 s run out the method goes on and records
    // which of them is lacking.
    const std::function<bool()> secondShown = [this] {
        return liveAt(*live_, "Second Test Window") && keyHas("Second Test Window");
    };
    co_await checkUntil(clock_, 3.0, secondShown);
    co_await sleep(0.3);
    const auto secondLive = liveAt(*live_, "Second Test Window");
    const auto shown = target_.menus->lastShowSeconds();
    // A window live at 50.42 after a pick at 50.0 gives 0.42.
    results["newWindow"] = {{"liveSeconds", secondLive ? *secondLive - tNew : -1.0},
                            {"key", keyHas("Second Test Window")},
                            {"menusSeconds", shown.value_or(-1)},
                            {"menusShowing", titled(target_.menus->remoteItems(), "Fixture") != nullptr}};

    // The position has to be taken now, because the next pick is meant to close this window.
    const auto second = viewer("Second Test Window");
    QAction* replace = item({"Fixture", "Replace Window"});
    if (!second || !replace) {
        live_.reset();
        co_return;
    }
    const double tReplace = clock_.now();
    pick(replace);
    // The new window alone is not enough: the replaced one must be gone too.
    const std::function<bool()> replaced = [this] {
        return liveAt(*live_, "Third Test Window") && !viewer("Second Test Window");
    };
    co_await checkUntil(clock_, 3.0, replaced);
    const auto third = viewer("Third Test Window");
    const auto thirdLive = liveAt(*live_, "Third Test Window");
    // "moved" is the third window's place less the second's: from (200, 150) to (220, 160) gives
    // [20, 10], the same place gives [0, 0], and an empty list means the third window was not
    // found.
    results["replace"] = {
        {"liveSeconds", thirdLive ? *thirdLive - tReplace : -1.0},
        {"secondGone", !viewer("Second Test Window")},
        {"key", keyHas("Third Test Window")},
        {"moved", third ? nlohmann::json::array({third->left - second->left, third->top - second->top})
                        : nlohmann::json::array()}};

    QAction* later = item({"Fixture", "Window in 12 s"});
    if (!later) {
        live_.reset();
        co_return;
    }
    pick(later);
    // Outlasts the 12 s in the item's title by 3 s, which leaves time for the window to open here.
    co_await sleep(15.0);
    results["later"] = {{"came", viewer("Later Test Window").has_value()}};
    live_.reset();
}

// An error given here replaces one a step left in the results. A failed write is passed on to the
// closing line in the log.
void MenuCheck::finish(const std::optional<std::string>& error) {
    if (error) results["error"] = *error;
    const auto failed = CheckResults::write(resultsFile, results.dump(2) + "\n");
    EventLog::write("viewer", CheckResults::closing("menu check", error ? "done: " + *error : "done", failed));
}

}  // namespace duvo
