/*
 * Shows the remote application's menu bar as one local popup menu, root_, with a few items of the
 * local window in front. show() names the window that owns the menu, puts up a given or cached bar
 * and asks the owner for a fresh one; update() caches what arrives and, for the current owner,
 * fits it onto the actions already there. A pick travels back through owner_ as a path of
 * positions. hide(), or the keyboard going to a window that is not remote, drops the owner and
 * empties root_. The QApplication has to exist before the object is made.
 */
#include "App/Viewer/ViewerMenus.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace duvo {

namespace {

// Marks the window's own items in root_. A remote action has no such property and reads as 0,
// which is how windowItems() and remoteItems() tell the two apart.
constexpr const char* tagProperty = "duvoTag";

double monotonicSeconds() {
    using namespace std::chrono;
    // The steady clock, since these seconds are subtracted from each other and a change of the
    // wall clock would spoil the difference.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Titles from the other machine in one log line: control characters written out.
std::string escaped(const std::string& text) {
    std::string out;
    // Unsigned, so that the bytes of a UTF-8 character (0x80 and up) do not turn negative and pass
    // for control characters; they are copied as they are.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", unsigned(c));
            out += code;
        } else {
            out += char(c);
        }
    }
    return out;
}

// {2, 0, 5} becomes "[2, 0, 5]".
std::string pathText(const std::vector<std::int64_t>& path) {
    std::string text = "[";
    for (std::size_t index = 0; index < path.size(); ++index) text += (index ? ", " : "") + std::to_string(path[index]);
    return text + "]";
}

// Takes an item out of its menu for good, with its submenu.
void discard(QMenu* menu, QAction* action) {
    // Removing an action does not delete it, so that follows, for actions this menu owns. The
    // submenu is asked for while the action still exists, and goes through the event loop because
    // it may be open or in the middle of a signal.
    menu->removeAction(action);
    if (QMenu* submenu = action->menu<QMenu*>()) submenu->deleteLater();
    if (action->parent() == menu) delete action;
}

QIcon dot(const QColor& colour) {
    QPixmap picture(20, 20);
    // Twenty pixels at a ratio of 2 are ten points across, so the ellipse of 10 below fills the
    // picture and stays sharp on a dense screen.
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, 10, 10));
    return QIcon(picture);
}

}  // namespace

ViewerMenus::ViewerMenus(std::function<double()> now) : now_(now ? std::move(now) : monotonicSeconds) {
    // QMenu is a widget and needs a QApplication. Without one root_ is not made, and the methods
    // that touch the menu return early.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Another of this program's windows taking the keyboard takes the remote menus away; a
    // menu popping up (this one among them) is no such window.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        // A null window means the focus left this program; the remote menus stay then.
        if (window && window->type() != Qt::Popup && window->type() != Qt::ToolTip) {
            keyChanged(window, open_.contains(window));
        }
    });
    root_ = new QMenu;
    // The marks of the local items are brought up to date before the menu is seen; opening() then
    // asks for a newer bar if the last request is old enough.
    connect(root_, &QMenu::aboutToShow, this, [this] {
        validate();
        opening();
    });
}

// root_ has no parent widget, so it is deleted here, and the actions and submenus parented to it
// go with it.
ViewerMenus::~ViewerMenus() { delete root_; }

ViewerMenus& ViewerMenus::shared() {
    // Not destroyed at exit, when the QApplication its menu needs may be gone already. The first
    // call must come after the QApplication is made, as the constructor looks for it once.
    static ViewerMenus* menus = new ViewerMenus;
    return *menus;
}

void ViewerMenus::log(const std::string& text) const { EventLog::write("viewer", "menus: " + text); }

QString ViewerMenus::plainTitle(const std::string& title) {
    // Qt takes a single & as the mark of a mnemonic: "Cut & Paste" has to be set as "Cut && Paste"
    // to show its ampersand.
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QKeySequence ViewerMenus::keyEquivalent(const MenuEntry& entry) {
    const MenuEntry::Shortcut flags = entry.shortcut();
    Qt::KeyboardModifiers modifiers;
    // Command is Super here, Option is Alt.
    if (flags.command) modifiers |= Qt::MetaModifier;
    if (flags.shift) modifiers |= Qt::ShiftModifier;
    if (flags.option) modifiers |= Qt::AltModifier;
    if (flags.control) modifiers |= Qt::ControlModifier;
    // A character goes before a glyph. Its text is parsed for the Qt key alone and the modifiers
    // come from the flags: "N" with command gives Meta+N. Text that parses to nothing leaves the
    // item without a shortcut.
    if (!entry.key.empty()) {
        QKeySequence key(QString::fromStdString(entry.key).toLower());
        if (key.isEmpty()) return {};
        return QKeySequence(QKeyCombination(modifiers, key[0].key()));
    }
    static const std::map<std::int64_t, Qt::Key> glyphs = [] {
        std::map<std::int64_t, Qt::Key> table{
            {2, Qt::Key_Tab},     {4, Qt::Key_Enter},  {9, Qt::Key_Space}, {10, Qt::Key_Delete},
            {11, Qt::Key_Return}, {23, Qt::Key_Backspace}, {27, Qt::Key_Escape}, {98, Qt::Key_PageUp},
            {100, Qt::Key_Left},  {101, Qt::Key_Right}, {102, Qt::Key_Home}, {104, Qt::Key_Up},
            {105, Qt::Key_End},   {106, Qt::Key_Down},  {107, Qt::Key_PageDown},
        };
        // 111 to 122 are F1 to F12: 115 is index 4, so F5.
        for (int index = 0; index < 12; ++index) table[111 + index] = Qt::Key(Qt::Key_F1 + index);
        return table;
    }();
    auto found = glyphs.find(entry.glyph);
    if (found == glyphs.end()) return {};
    return QKeySequence(QKeyCombination(modifiers, found->second));
}

void ViewerMenus::windowOpened(QWindow* window) {
    const bool first = open_.empty();
    open_.insert(window);
    // Counted on every call, so that a pending windowClosed() can tell that a window came in
    // between, even one closed again since.
    openings_ += 1;
    if (first) log("a remote window is open: Duvo in the Dock, with a menu bar");
}

void ViewerMenus::windowClosed(QWindow* window) {
    // A window not in the set, or one that leaves others open, changes nothing.
    if (open_.erase(window) == 0 || !open_.empty()) return;
    // A window opened within the same turn keeps things as they are.
    QPointer<ViewerMenus> weak(this);
    // Say the count is 3 at a close, and another window opens and closes before the timer fires:
    // the first timer finds 4 and stops, and the second close's timer writes the line once.
    std::uint64_t openings = openings_;
    QTimer::singleShot(0, this, [weak, openings] {
        if (!weak || !weak->open_.empty() || weak->openings_ != openings) return;
        weak->log("no remote window open: Duvo back in the menu bar only");
    });
}

void ViewerMenus::show(Owner owner, const App& app, const std::optional<Bar>& bar) {
    owner_ = std::move(owner);
    // Before install(), which places the remote menus after these items. Items left from a
    // previous owner serve the new one, since their actions look up owner_ when triggered.
    addWindowItems();
    refreshStatus(owner_->id);
    // Set before install(), which measures from here to the first bar shown, cached or fresh.
    keyAt_ = now_();
    std::optional<Bar> shown = bar;
    if (!shown) {
        // The same application on another host has its own entry, as its menus may differ.
        auto cached = cache_.find(app.host + "|" + app.bundleID);
        if (cached != cache_.end()) shown = cached->second;
    }
    if (shown) install(*shown);
    // Noted so that opening the menu right after this does not ask a second time.
    lastRequest_ = now_();
    owner_->request();
}

void ViewerMenus::resigned(const Uuid& id) {
    // The menus stay; only the timing is dropped, so that a bar arriving later is not logged as a
    // slow one.
    if (owner_ && owner_->id == id) keyAt_.reset();
}

void ViewerMenus::hide(const Uuid& id) {
    // A late call for a window that another has replaced must not take the new owner's menus away.
    if (!owner_ || owner_->id != id) return;
    owner_.reset();
    keyAt_.reset();
    restore();
}

void ViewerMenus::keyChanged(QWindow* window, bool remote) {
    if (!window) return;
    if (owner_ || remote_) {
        const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        log(std::string("key window now ") + window->metaObject()->className() + " “" + window->title().toStdString() +
            "”, Duvo " + (active ? "active" : "not active"));
    }
    // Between remote windows the owner stays until show() names the next one.
    if (remote || !owner_) return;
    owner_.reset();
    keyAt_.reset();
    restore();
}

void ViewerMenus::update(const Uuid& id, const App& app, const Bar& bar) {
    // Cached even when another window owns the menu, so that the next show() for this application
    // has a bar at once.
    cache_[app.host + "|" + app.bundleID] = bar;
    if (owner_ && owner_->id == id) install(bar);
}

// An owner whose bar has not been installed yet does not count as showing.
bool ViewerMenus::isShowing(const Uuid& id) const { return owner_ && owner_->id == id && remote_; }

void ViewerMenus::install(const Bar& bar) {
    // An empty bar leaves the menu as it is.
    if (!root_ || bar.menus.empty()) return;
    remote_ = true;
    // With the seven window items in front, the bar's first menu is action 7 of root_ but has path
    // [0]; that menu's third entry has path [0, 2]. Paths leave out the local items.
    fill(root_, bar.menus, {}, int(windowItems().size()));
    if (keyAt_) {
        lastShowSeconds_ = now_() - *keyAt_;
        log(bar.app + "’s " + std::to_string(bar.menus.size()) + " menus in the menu bar " +
            std::to_string(std::int64_t(*lastShowSeconds_ * 1000)) + " ms after its window came to the front");
        // Cleared so that later updates of the same bar are not timed.
        keyAt_.reset();
    }
}

void ViewerMenus::fill(QMenu* menu, const std::vector<MenuEntry>& entries, const std::vector<std::int64_t>& path,
                       int start) {
    // Matches entries to actions by position and reuses what is there, so an update does not tear
    // down a menu the person has open. Separators count in the path like other entries.
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const MenuEntry& entry = entries[position];
        const int index = start + int(position);
        std::vector<std::int64_t> itemPath = path;
        itemPath.push_back(std::int64_t(position));
        // Read anew on each pass, because the pass before may have inserted or discarded actions.
        const QList<QAction*> actions = menu->actions();
        QAction* action = index < actions.size() ? actions[index] : nullptr;
        // A separator and an ordinary item are not turned into one another; the action is
        // replaced.
        if (action && action->isSeparator() != entry.separator) {
            discard(menu, action);
            action = nullptr;
        }
        if (!action) {
            action = new QAction(menu);
            action->setSeparator(entry.separator);
            // Null when the index is past the end, which makes insertAction append.
            QAction* before = index < menu->actions().size() ? menu->actions()[index] : nullptr;
            menu->insertAction(before, action);
            // Connected once, at creation. picked() reads the path from the action's data, so a
            // reused action reports its newest place.
            connect(action, &QAction::triggered, this, [this, action] { picked(action); });
        }
        if (!entry.separator) set(action, entry, itemPath);
    }
    while (menu->actions().size() > start + int(entries.size())) discard(menu, menu->actions().back());
}

void ViewerMenus::set(QAction* action, const MenuEntry& entry, const std::vector<std::int64_t>& path) {
    const QString title = plainTitle(entry.title);
    if (action->text() != title) action->setText(title);
    action->setEnabled(entry.enabled);
    // setChecked does nothing on an action that is not checkable, so this comes first. An action
    // once checkable stays so, and loses its mark through the next line.
    action->setCheckable(entry.checked || action->isCheckable());
    action->setChecked(entry.checked);
    // An entry without children can be picked; if the reused action had a submenu, that is
    // detached before it is deleted.
    if (!entry.children) {
        if (QMenu* submenu = action->menu<QMenu*>()) {
            action->setMenu(static_cast<QMenu*>(nullptr));
            submenu->deleteLater();
        }
        QVariantList pick;
        for (std::int64_t step : path) pick.append(qint64(step));
        // The title as the host sent it, without the doubled ampersands of the shown text.
        action->setData(QVariantMap{{QStringLiteral("path"), pick}, {QStringLiteral("title"), QString::fromStdString(entry.title)}});
    } else {
        QMenu* submenu = action->menu<QMenu*>();
        const bool made = !submenu;
        if (made) submenu = new QMenu(title, qobject_cast<QWidget*>(action->parent()));
        if (submenu->title() != title) submenu->setTitle(title);
        // Only the bar's own menus (path of one step) ask for a fresh bar on opening, not those
        // nested deeper. Connecting just the new ones keeps repeated updates from stacking up
        // connections.
        if (path.size() == 1 && made) connect(submenu, &QMenu::aboutToShow, this, [this] { opening(); });
        fill(submenu, *entry.children, path, 0);
        if (made) action->setMenu(submenu);
        // Empty data is what makes picked() ignore an item that merely opens a submenu.
        action->setData({});
    }
    const QKeySequence key = keyEquivalent(entry);
    // An entry that lost its shortcut yields an empty sequence, which clears the old one.
    if (action->shortcut() != key) {
        action->setShortcut(key);
        // Shown beside the item; the keys themselves go to the remote application as keys.
        action->setShortcutContext(Qt::WidgetShortcut);
    }
}

void ViewerMenus::picked(QAction* action) {
    const QVariantMap pick = action->data().toMap();
    if (pick.isEmpty() || !owner_) return;
    std::vector<std::int64_t> path;
    for (const QVariant& step : pick.value(QStringLiteral("path")).toList()) path.push_back(step.toLongLong());
    const std::string title = pick.value(QStringLiteral("title")).toString().toStdString();
    log("“" + escaped(title) + "” " + pathText(path) + " picked");
    owner_->pick(path, title);
}

void ViewerMenus::opening() {
    const double now = now_();
    // Opening one menu after another within requestInterval sends a single request.
    if (now - lastRequest_ <= requestInterval) return;
    lastRequest_ = now;
    if (owner_) owner_->request();
}

void ViewerMenus::addWindowItems() {
    // Safe to repeat: items already present are kept.
    if (!root_ || !windowItems().empty()) return;
    struct Item {
        const char* title;
        const char* identifier;
        std::function<void()> act;
    };
    const Item items[] = {
        {"", "DuvoWindowMac", nullptr},
        {"View only: this Mac may see this window, not use it", "DuvoWindowViewOnly", nullptr},
        {"Mute This Window", "DuvoWindowMute", [this] { if (owner_) owner_->setMuted(!owner_->muted()); }},
        {"Hear This Mac’s Sound Here", "DuvoWindowSound", [this] { if (owner_) owner_->audio.toggleSound(); }},
        {"Use My Microphone There", "DuvoWindowMicrophone", [this] { if (owner_) owner_->audio.toggleMicrophone(); }},
        {"Diagnostics…", "DuvoWindowDiagnostics", [this] { if (owner_) owner_->diagnostics(); }},
        {"", "DuvoWindowSeparator", nullptr},
    };
    // Taken once, before the loop: inserting each item ahead of this same action keeps the table's
    // order at the front.
    QAction* before = root_->actions().isEmpty() ? nullptr : root_->actions().front();
    for (const Item& item : items) {
        auto* action = new QAction(QString::fromUtf8(item.title), root_);
        action->setObjectName(QLatin1String(item.identifier));
        action->setProperty(tagProperty, windowItemTag);
        if (std::string_view(item.identifier) == "DuvoWindowSeparator") action->setSeparator(true);
        if (std::string_view(item.identifier) == "DuvoWindowViewOnly") {
            // Hidden until refreshStatus() learns that the window is view only, and disabled
            // because it is a notice, not a command.
            action->setEnabled(false);
            action->setVisible(false);
        }
        if (item.act) {
            // Qt flips the mark by itself on a click; validate() sets it from the owner's real
            // state the next time the menu opens.
            action->setCheckable(std::string_view(item.identifier) != "DuvoWindowDiagnostics");
            // The function is copied into the connection, as the table ends with this call.
            connect(action, &QAction::triggered, this, [act = item.act] { act(); });
        }
        root_->insertAction(before, action);
    }
}

void ViewerMenus::removeWindowItems() {
    // windowItems() returns its own list, so discarding actions while going through it is sound.
    for (QAction* action : windowItems()) discard(root_, action);
}

std::vector<QAction*> ViewerMenus::windowItems() const {
    std::vector<QAction*> items;
    if (!root_) return items;
    for (QAction* action : root_->actions()) {
        if (action->property(tagProperty).toInt() == windowItemTag) items.push_back(action);
    }
    return items;
}

std::vector<QAction*> ViewerMenus::remoteItems() const {
    std::vector<QAction*> items;
    if (!root_ || !remote_) return items;
    for (QAction* action : root_->actions()) {
        if (action->property(tagProperty).toInt() != windowItemTag) items.push_back(action);
    }
    return items;
}

void ViewerMenus::refreshStatus(const Uuid& id) {
    // News of a window that does not own the menu is dropped.
    if (!root_ || !owner_ || owner_->id != id) return;
    const Status status = owner_->status();
    for (QAction* action : windowItems()) {
        if (action->objectName() == QLatin1String("DuvoWindowMac")) {
            const QString title = QString::fromStdString(status.title);
            if (action->text() != title) action->setText(title);
            action->setIcon(dot(status.colour));
        } else if (action->objectName() == QLatin1String("DuvoWindowViewOnly")) {
            action->setVisible(status.viewOnly);
        }
    }
}

void ViewerMenus::validate() {
    for (QAction* action : windowItems()) {
        const QString name = action->objectName();
        std::function<bool()> state;
        if (name == QLatin1String("DuvoWindowMute")) state = [this] { return owner_->muted(); };
        if (name == QLatin1String("DuvoWindowSound")) state = [this] { return owner_->audio.sound(); };
        if (name == QLatin1String("DuvoWindowMicrophone")) state = [this] { return owner_->audio.microphone(); };
        // The state functions use owner_ unchecked, so it is tested first; without an owner the
        // item is unmarked and, below, disabled.
        if (state) action->setChecked(owner_ && state());
        if (state || name == QLatin1String("DuvoWindowDiagnostics")) action->setEnabled(bool(owner_));
    }
}

void ViewerMenus::restore() {
    if (!root_) return;
    // First, so that what remains in root_ is remote and can be discarded whole. root_ itself
    // stays for the next show().
    removeWindowItems();
    if (!remote_) return;
    remote_ = false;
    for (QAction* action : root_->actions()) discard(root_, action);
    log("Duvo’s own again");
}

void ViewerMenus::popup(QPoint at) {
    // Returns without waiting for a choice; picks arrive later through the actions' signals.
    if (root_) root_->popup(at);
}

}  // namespace duvo
