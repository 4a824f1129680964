#pragma once

#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Pairing/MacAccent.h"
#include "DuvoKit/Protocol/MenuEntry.h"

#include <QColor>
#include <QKeySequence>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWindow;

namespace duvo {

// The remote application's menus on this side. X has no global menu bar, so they hang from
// the menu button in the key viewer window's title band: one menu whose top holds the seven
// per-window items (tag `windowItemTag`) and below them each menu of the remote menu bar as a
// submenu. Refreshed menus are filled in place, so an open menu and its unchanged items
// survive. One instance per process; needs a widgets application for its menus (without one
// it keeps its state and shows nothing). Main thread.
class ViewerMenus : public QObject {
    Q_OBJECT

public:
    static constexpr int windowItemTag = 32286;
    // Opening a menu asks the host again at most this often (seconds).
    static constexpr double requestInterval = 0.25;

    struct Status {
        std::string title;
        QColor colour;
        bool viewOnly = false;
    };
    struct AudioControls {
        std::function<bool()> sound = [] { return false; };
        std::function<bool()> microphone = [] { return false; };
        std::function<void()> toggleSound = [] {};
        std::function<void()> toggleMicrophone = [] {};
    };
    // The session whose menus are shown; filled by the session.
    struct Owner {
        Uuid id;
        std::function<void()> request = [] {};
        std::function<void(const std::vector<std::int64_t>& path, const std::string& title)> pick =
            [](const std::vector<std::int64_t>&, const std::string&) {};
        std::function<bool()> muted = [] { return false; };
        std::function<void(bool)> setMuted = [](bool) {};
        std::function<Status()> status = [] { return Status{}; };
        std::function<void()> diagnostics = [] {};
        AudioControls audio;
    };
    struct Bar {
        std::string app;
        std::vector<MenuEntry> menus;
    };
    struct App {
        std::string host;
        std::string bundleID;
        MacAccent::Colour accent = MacAccent::palette[3];
    };

    // `now`: seconds on a monotonic clock (tests give their own).
    explicit ViewerMenus(std::function<double()> now = nullptr);
    ~ViewerMenus() override;
    static ViewerMenus& shared();

    void windowOpened(QWindow* window);
    void windowClosed(QWindow* window);
    void show(Owner owner, const App& app, const std::optional<Bar>& bar);
    void resigned(const Uuid& id);
    void hide(const Uuid& id);
    void update(const Uuid& id, const App& app, const Bar& bar);
    void refreshStatus(const Uuid& id);
    // A viewer window that is not the owner's became key: the menus go.
    void keyChanged(QWindow* window, bool remote);

    bool isShowing(const Uuid& id) const;
    // The menu the title band's button opens; null without a widgets application.
    QMenu* menu() const { return root_; }
    // Shows the menu at a screen point.
    void popup(QPoint at);
    std::vector<QAction*> remoteItems() const;
    std::vector<QAction*> windowItems() const;
    std::optional<double> lastShowSeconds() const { return lastShowSeconds_; }
    // The remote windows shown now, in no particular order.
    const std::set<QWindow*>& openWindows() const { return open_; }
    // Sets the per-window items' ticks and enabled states from the owner, as opening does.
    void validate();

    // The shortcut shown for an entry: the key in lower case or the glyph's key, with Command
    // as Super, Option as Alt; empty for an unknown glyph.
    static QKeySequence keyEquivalent(const MenuEntry& entry);
    // A title from the other machine as a menu shows it: no mnemonic taken from it.
    static QString plainTitle(const std::string& title);

private:
    void install(const Bar& bar);
    void fill(QMenu* menu, const std::vector<MenuEntry>& entries, const std::vector<std::int64_t>& path, int start);
    void set(QAction* action, const MenuEntry& entry, const std::vector<std::int64_t>& path);
    void picked(QAction* action);
    void opening();
    void addWindowItems();
    void removeWindowItems();
    void restore();
    void log(const std::string& text) const;

    std::function<double()> now_;
    std::optional<Owner> owner_;
    std::set<QWindow*> open_;
    QMenu* root_ = nullptr;
    bool remote_ = false;
    double lastRequest_ = 0;
    std::map<std::string, Bar> cache_;
    std::optional<double> keyAt_;
    std::optional<double> lastShowSeconds_;
    // Bumped by every window that opens: a deferred switch back only runs for the last close.
    std::uint64_t openings_ = 0;
};

}  // namespace duvo
