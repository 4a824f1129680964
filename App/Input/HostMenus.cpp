#include "App/Input/HostMenus.h"

#include "DuvoPlatform/Support/BusNameWatch.h"
#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Support/SerialQueue.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMetaObject>
#include <QThread>

// GLib's headers name a struct member `signals`, which Qt defines as a keyword.
#undef signals
#include <atspi/atspi.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <set>

namespace duvo {

namespace {

SerialQueue& queue() {
    static SerialQueue instance(HostMenus::queueLabel);
    return instance;
}

// The main context libatspi's connections are turned on: the menus queue's own, made before
// the library starts.
std::atomic<GMainContext*> menusContext = nullptr;

}  // namespace
}  // namespace duvo

// libatspi puts the connection of its own that an application offers (GTK's does, once it is
// first looked at) on the process's default main context, whichever context it was given: the
// main thread's event loop turns that one, and would then fill libatspi's cache with the
// application's items while the menus queue reads it. This definition stands in for the
// library's (the dynamic linker binds the library's own calls to it) and puts every one of its
// connections on the menus queue's context instead.
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context) {
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const auto library = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    if (GMainContext* own = duvo::menusContext.load()) context = own;
    if (library) library(connection, context);
}

namespace duvo {
namespace {

// libatspi's connections get a main context of their own, turned only on the menus queue: the
// main thread's event loop must never handle their messages. Turning it before each call takes
// in the applications' change events, which keep libatspi's cache of roles, names, states and
// children current; reading from that cache is what makes a read of thousands of items take
// seconds rather than minutes. One for reads and presses alike: the library has one set of
// connections.
GMainContext* atspiContext() {
    static GMainContext* context = [] {
        GMainContext* own = g_main_context_new();
        menusContext = own;
        atspi_init();
        atspi_set_main_context(own);
        atspi_set_timeout(HostMenus::timeoutMilliseconds, HostMenus::timeoutMilliseconds);
        return own;
    }();
    return context;
}

// Runs `work` on the menus queue with AT-SPI ready there, and hands its result to `done` on
// the main thread.
template <class Result>
void onQueue(std::function<Result()> work, std::function<void(Result)> done) {
    queue().async([work = std::move(work), done = std::move(done)] {
        GMainContext* context = atspiContext();
        while (g_main_context_iteration(context, FALSE)) {
        }
        Result result = work();
        postTo(QCoreApplication::instance(), [done, result = std::move(result)] { done(result); });
    });
}

// An accessible with its reference dropped however the scope is left.
struct Ref {
    AtspiAccessible* object = nullptr;
    Ref() = default;
    explicit Ref(AtspiAccessible* taken) : object(taken) {}
    Ref(Ref&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    ~Ref() {
        if (object) g_object_unref(object);
    }
    explicit operator bool() const { return object != nullptr; }
};

// Set on the menus queue when a call waited out the time-out: the application is not
// answering, and every further call would wait as long.
bool timedOut = false;

// A D-Bus time-out reaches us only as the text of its error.
bool isTimeOut(const GError* error) {
    std::string message = error && error->message ? error->message : "";
    std::transform(message.begin(), message.end(), message.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return message.find("reply") != std::string::npos || message.find("timeout") != std::string::npos ||
           message.find("timed out") != std::string::npos;
}

// libatspi does not always report a call that ran into the time-out as an error: a call that
// took that long counts as one.
struct Timed {
    const double started = monotonicSeconds();
    ~Timed() {
        if (monotonicSeconds() - started >= HostMenus::timeoutMilliseconds / 1000.0 * 0.9) timedOut = true;
    }
};

struct Error {
    GError* error = nullptr;
    ~Error() {
        if (!error) return;
        if (isTimeOut(error)) timedOut = true;
        g_error_free(error);
    }
    GError** operator&() { return &error; }
};

std::vector<Ref> children(AtspiAccessible* accessible) {
    std::vector<Ref> found;
    if (timedOut) return found;
    Error error;
    int count = 0;
    {
        Timed timed;
        count = atspi_accessible_get_child_count(accessible, &error);
    }
    for (int i = 0; i < count; ++i) {
        Error childError;
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &childError)) {
            found.emplace_back(child);
        } else {
            break;  // the application stopped answering: what was read stands
        }
    }
    return found;
}

AtspiRole role(AtspiAccessible* accessible) {
    if (timedOut) return ATSPI_ROLE_INVALID;
    Error error;
    Timed timed;
    return atspi_accessible_get_role(accessible, &error);
}

std::string name(AtspiAccessible* accessible) {
    Error error;
    Timed timed;
    gchar* text = atspi_accessible_get_name(accessible, &error);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

struct States {
    bool enabled = false;
    bool checked = false;
};

States states(AtspiAccessible* accessible) {
    States result;
    AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
    if (!set) return result;
    result.enabled = atspi_state_set_contains(set, ATSPI_STATE_ENABLED) || atspi_state_set_contains(set, ATSPI_STATE_SENSITIVE);
    result.checked = atspi_state_set_contains(set, ATSPI_STATE_CHECKED);
    g_object_unref(set);
    return result;
}

// The application of the process: a child of the desktop.
Ref application(std::int32_t pid) {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    for (auto& app : children(desktop.object)) {
        Error error;
        if (std::int32_t(atspi_accessible_get_process_id(app.object, &error)) == pid && !error.error) {
            return std::move(app);
        }
    }
    return {};
}

// The first menu bar below the application (in its windows), looked for a few levels down.
Ref menuBar(AtspiAccessible* accessible, int level = 0) {
    if (level > 4) return {};
    for (auto& child : children(accessible)) {
        if (role(child.object) == ATSPI_ROLE_MENU_BAR) return std::move(child);
    }
    for (auto& child : children(accessible)) {
        const AtspiRole r = role(child.object);
        // Menus hold no menu bar; walking them would only cost time.
        if (r == ATSPI_ROLE_MENU || r == ATSPI_ROLE_MENU_ITEM || r == ATSPI_ROLE_POPUP_MENU) continue;
        if (auto bar = menuBar(child.object, level + 1)) return bar;
    }
    return {};
}

// The menu bar of each process asked about before, so that a press or a read need not walk
// every application on the desktop again. Used on the menus queue only. Never destroyed: it
// is made on the queue's thread after the queue, so at exit it would go first, while the
// queue may still be reading a menu through it.
std::map<std::int32_t, Ref>& knownBars() {
    static auto* bars = new std::map<std::int32_t, Ref>;
    return *bars;
}

Ref share(const Ref& ref) { return Ref(static_cast<AtspiAccessible*>(g_object_ref(ref.object))); }

// The process's menu bar, from what was found before unless `fresh`.
Ref barOf(std::int32_t pid, bool fresh) {
    auto& bars = knownBars();
    if (!fresh) {
        if (auto found = bars.find(pid); found != bars.end()) return share(found->second);
    }
    bars.erase(pid);
    Ref app = application(pid);
    if (!app) return {};
    Ref bar = menuBar(app.object);
    if (bar) bars.emplace(pid, share(bar));
    return bar;
}

// What holds an item's submenu items: a GTK item is itself a menu; a Qt item has a popup
// menu child. None for a plain item.
Ref submenuOf(AtspiAccessible* item) {
    if (role(item) == ATSPI_ROLE_MENU) return Ref(static_cast<AtspiAccessible*>(g_object_ref(item)));
    for (auto& child : children(item)) {
        const AtspiRole r = role(child.object);
        if (r == ATSPI_ROLE_POPUP_MENU || r == ATSPI_ROLE_MENU) return std::move(child);
    }
    return {};
}

// Many calls to one application in flight at once. A read asks several things of each item
// (role, name, states, key binding, its children); asked one after the other, each waits for the
// application's event loop to come round, which on a busy machine, or for a toolkit drawing
// every frame, takes tens of milliseconds: a menu of a dozen items then took seconds. Sent
// together, the application answers them in one turn of its loop.
class Batch {
public:
    // Takes the reply, or null when the call failed (an error, a time-out, the application gone).
    using Take = std::function<void(DBusMessage*)>;

    Batch(DBusConnection* bus, std::string destination) : bus_(bus), destination_(std::move(destination)) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { finish(); }

    void call(const std::string& path, const char* interface, const char* method, Take take,
              const std::function<void(DBusMessage*)>& arguments = {}) {
        // An application that let one call time out would let every further one wait as long.
        if (timedOut) return take(nullptr);
        // A bounded number in flight, so that a call's time-out counts from a send the
        // application can answer within it however long the menu, even on a slow machine.
        while (pending_.size() >= window) settleOldest();
        DBusMessage* message = dbus_message_new_method_call(destination_.c_str(), path.c_str(), interface, method);
        if (!message) return take(nullptr);
        if (arguments) arguments(message);
        DBusPendingCall* pending = nullptr;
        const bool sent = dbus_connection_send_with_reply(bus_, message, &pending, HostMenus::timeoutMilliseconds);
        dbus_message_unref(message);
        if (!sent || !pending) return take(nullptr);
        pending_.push_back({pending, std::move(take)});
    }

    // Waits for every reply.
    void finish() {
        while (!pending_.empty()) settleOldest();
    }

    // Set once a call went unanswered for the time-out: the application is not answering.
    bool timedOut = false;

private:
    static constexpr std::size_t window = 32;

    struct Pending {
        DBusPendingCall* call;
        Take take;
    };

    void settleOldest() {
        Pending oldest = std::move(pending_.front());
        pending_.pop_front();
        dbus_connection_flush(bus_);
        dbus_pending_call_block(oldest.call);
        DBusMessage* reply = dbus_pending_call_steal_reply(oldest.call);
        dbus_pending_call_unref(oldest.call);
        if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
            const std::string_view error = dbus_message_get_error_name(reply) ? dbus_message_get_error_name(reply) : "";
            if (error == DBUS_ERROR_NO_REPLY || error == DBUS_ERROR_TIMEOUT || error == DBUS_ERROR_TIMED_OUT) timedOut = true;
            dbus_message_unref(reply);
            reply = nullptr;
        }
        oldest.take(reply);
        if (reply) dbus_message_unref(reply);
    }

    DBusConnection* bus_;
    std::string destination_;
    std::deque<Pending> pending_;
};

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

// What the reader knows of one object of the application's tree.
struct Node {
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::string name;
    std::uint64_t states = 0;
    std::string binding;
    int count = 0;                      // children, as it says
    std::vector<std::string> children;  // object paths
    bool answered = false;              // its role came back
    std::optional<std::string> menu;    // what holds its submenu's items
    std::vector<std::string> items;     // those items that were read
    bool has(AtspiStateType state) const { return (states >> unsigned(state)) & 1u; }
};

std::string stringIn(DBusMessageIter* iter) {
    const int type = dbus_message_iter_get_arg_type(iter);
    if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return "";
    const char* text = nullptr;
    dbus_message_iter_get_basic(iter, &text);
    return text ? text : "";
}

// Asks for one of the accessible's properties; `take` reads its value, when one came.
void property(Batch& batch, const std::string& path, const char* name, std::function<void(DBusMessageIter*)> take) {
    batch.call(
        path, DBUS_INTERFACE_PROPERTIES, "Get",
        [take = std::move(take)](DBusMessage* reply) {
            DBusMessageIter iter, value;
            if (!reply || !dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) return;
            dbus_message_iter_recurse(&iter, &value);
            take(&value);
        },
        [name](DBusMessage* message) {
            const char* interface = accessibleInterface;
            dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        });
}

// Asks every object of `paths` for its role and children, and with `details` for its name,
// states and key binding too; returns once all have answered: two rounds, the children's
// count with the rest and then each child.
void fetch(Batch& batch, std::map<std::string, Node>& nodes, const std::vector<std::string>& asked, bool details) {
    // Each once: the children's answers are written into places made for them below.
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const auto& path : asked) {
        if (seen.insert(path).second) paths.push_back(path);
    }
    for (const std::string& path : paths) {
        Node& node = nodes[path];
        batch.call(path, accessibleInterface, "GetRole", [&node](DBusMessage* reply) {
            DBusMessageIter iter;
            if (!reply || !dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_UINT32) return;
            dbus_uint32_t value = 0;
            dbus_message_iter_get_basic(&iter, &value);
            node.role = AtspiRole(value);
            node.answered = true;
        });
        property(batch, path, "ChildCount", [&node](DBusMessageIter* value) {
            if (dbus_message_iter_get_arg_type(value) != DBUS_TYPE_INT32) return;
            dbus_int32_t count = 0;
            dbus_message_iter_get_basic(value, &count);
            node.count = std::clamp(int(count), 0, HostMenus::budget);
        });
        if (!details) continue;
        property(batch, path, "Name", [&node](DBusMessageIter* value) { node.name = stringIn(value); });
        batch.call(path, accessibleInterface, "GetState", [&node](DBusMessage* reply) {
            DBusMessageIter iter, array;
            if (!reply || !dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return;
            unsigned word = 0;
            for (dbus_message_iter_recurse(&iter, &array); dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32 && word < 2;
                 dbus_message_iter_next(&array), ++word) {
                dbus_uint32_t bits = 0;
                dbus_message_iter_get_basic(&array, &bits);
                node.states |= std::uint64_t(bits) << (32 * word);
            }
        });
        // An item without actions answers with an error, which leaves its binding empty.
        batch.call(
            path, "org.a11y.atspi.Action", "GetKeyBinding",
            [&node](DBusMessage* reply) {
                DBusMessageIter iter;
                if (reply && dbus_message_iter_init(reply, &iter)) node.binding = stringIn(&iter);
            },
            [](DBusMessage* message) {
                const dbus_int32_t first = 0;
                dbus_message_append_args(message, DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID);
            });
    }
    batch.finish();
    if (batch.timedOut) return;
    // Then the children, each asked for by its index: one answer listing thousands of children
    // can outlast the time-out on a slow machine where thousands of small ones do not.
    for (const std::string& path : paths) {
        Node& node = nodes[path];
        node.children.assign(std::size_t(node.count), std::string());
        for (int index = 0; index < node.count; ++index) {
            batch.call(
                path, accessibleInterface, "GetChildAtIndex",
                [&child = node.children[std::size_t(index)]](DBusMessage* reply) {
                    DBusMessageIter iter, entry;
                    if (!reply || !dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) return;
                    dbus_message_iter_recurse(&iter, &entry);
                    dbus_message_iter_next(&entry);  // past the bus name: every item is the application's
                    child = stringIn(&entry);
                },
                [index](DBusMessage* message) {
                    const dbus_int32_t at = index;
                    dbus_message_append_args(message, DBUS_TYPE_INT32, &at, DBUS_TYPE_INVALID);
                });
        }
    }
    batch.finish();
    for (const std::string& path : paths) {
        auto& children = nodes[path].children;
        std::erase_if(children, [](const std::string& child) { return child.empty() || child == "/org/a11y/atspi/null"; });
    }
}

// The tree below the bar, read a level at a time: each level's items are asked for at once,
// and before that, for the items whose submenu hangs below them (Qt's popup menus), their
// children at once. The budget is spent level by level, so a tree larger than it keeps its
// upper levels whole.
std::vector<MenuEntry> readTree(DBusConnection* bus, const std::string& destination, const std::string& barPath) {
    Batch batch(bus, destination);
    std::map<std::string, Node> nodes;
    fetch(batch, nodes, {barPath}, false);
    const std::vector<std::string> tops = nodes[barPath].children;
    fetch(batch, nodes, tops, true);
    int budget = HostMenus::budget - int(tops.size());  // top-level menus are always read

    struct Open {
        std::string path;
        int level;  // the level its submenu is read at
    };
    std::vector<Open> frontier;
    for (const auto& top : tops) frontier.push_back({top, 1});
    while (!frontier.empty() && !batch.timedOut) {
        // A GTK item is itself its menu; any other item's menu is a child of it.
        std::vector<std::string> unknown;
        for (const auto& open : frontier) {
            const Node& node = nodes[open.path];
            if (node.role == ATSPI_ROLE_MENU || node.role == ATSPI_ROLE_SEPARATOR) continue;
            for (const auto& child : node.children) {
                if (!nodes[child].answered) unknown.push_back(child);
            }
        }
        fetch(batch, nodes, unknown, false);
        if (batch.timedOut) break;

        std::vector<Open> next;
        std::vector<std::string> asked;
        for (const auto& open : frontier) {
            Node& node = nodes[open.path];
            if (node.role == ATSPI_ROLE_SEPARATOR) continue;
            if (node.role == ATSPI_ROLE_MENU) {
                node.menu = open.path;
            } else {
                for (const auto& child : node.children) {
                    const AtspiRole role = nodes[child].role;
                    if (role == ATSPI_ROLE_POPUP_MENU || role == ATSPI_ROLE_MENU) {
                        node.menu = child;
                        break;
                    }
                }
            }
            if (!node.menu || open.level >= HostMenus::depth) continue;
            for (const auto& item : nodes[*node.menu].children) {
                if (budget < 1) break;
                --budget;
                node.items.push_back(item);
                next.push_back({item, open.level + 1});
                asked.push_back(item);
            }
        }
        fetch(batch, nodes, asked, true);
        if (batch.timedOut) {
            // What did not answer was not read: the level stays out.
            for (const auto& open : frontier) nodes[open.path].items.clear();
            break;
        }
        frontier = std::move(next);
    }

    const auto enabled = [](const Node& node) { return node.has(ATSPI_STATE_ENABLED) || node.has(ATSPI_STATE_SENSITIVE); };
    std::function<std::optional<std::vector<MenuEntry>>(const Node&, int)> submenu =
        [&](const Node& node, int level) -> std::optional<std::vector<MenuEntry>> {
        if (!node.menu) return std::nullopt;
        std::vector<MenuEntry> entries;
        if (level >= HostMenus::depth) return entries;
        for (const auto& path : node.items) {
            const Node& item = nodes[path];
            if (item.role == ATSPI_ROLE_SEPARATOR) {
                entries.push_back(MenuEntry::separatorEntry());
                continue;
            }
            MenuEntry entry;
            entry.title = item.name;
            entry.enabled = enabled(item);
            entry.checked = item.has(ATSPI_STATE_CHECKED);
            if (auto shortcut = HostMenus::shortcut(item.binding)) {
                entry.key = shortcut->key;
                entry.modifiers = shortcut->modifiers;
            }
            entry.children = submenu(item, level + 1);
            entries.push_back(std::move(entry));
        }
        return entries;
    };
    // Linux has no system menu at the start of the bar: every element is the application's.
    std::vector<MenuEntry> entries;
    for (const auto& path : tops) {
        const Node& top = nodes[path];
        MenuEntry entry;
        entry.title = top.name;
        entry.enabled = enabled(top);
        entry.children = submenu(top, 1).value_or(std::vector<MenuEntry>{});
        entries.push_back(std::move(entry));
    }
    if (batch.timedOut) timedOut = true;
    return entries;
}

std::vector<MenuEntry> readBar(const Ref& bar) {
    if (!bar) return {};
    const AtspiObject& object = bar.object->parent;
    if (!object.app || !object.app->bus || !object.app->bus_name || !object.path) return {};
    return readTree(object.app->bus, object.app->bus_name, object.path);
}

std::vector<MenuEntry> readNow(std::int32_t pid) {
    timedOut = false;
    auto entries = readBar(barOf(pid, false));
    // The bar found before may have gone with its window.
    if (entries.empty() && !timedOut) entries = readBar(barOf(pid, true));
    return entries;
}

HostMenus::Pressed pressOnce(std::int32_t pid, const std::vector<std::int64_t>& path, const std::string& title,
                             bool fresh) {
    using Kind = HostMenus::Pressed::Kind;
    timedOut = false;
    // Whatever cannot be found while the application does not answer is not gone: it is busy.
    const HostMenus::Pressed gone{Kind::gone};
    auto missing = [&] { return timedOut ? HostMenus::Pressed{Kind::busy} : gone; };
    if (path.empty() || path.size() > std::size_t(HostMenus::depth) + 1) return gone;
    Ref item = barOf(pid, fresh);
    if (!item) return missing();
    for (std::size_t step = 0; step < path.size(); ++step) {
        Ref holder = step == 0 ? std::move(item) : submenuOf(item.object);
        if (!holder) return missing();
        // The one child the path names, not every child: each is a call the application answers.
        if (timedOut) return missing();
        Error error;
        int count = 0;
        {
            Timed timed;
            count = atspi_accessible_get_child_count(holder.object, &error);
        }
        if (path[step] < 0 || path[step] >= count || timedOut) return missing();
        Error childError;
        {
            Timed timed;
            item = Ref(atspi_accessible_get_child_at_index(holder.object, int(path[step]), &childError));
        }
        if (!item) return missing();
    }
    if (name(item.object) != title) return missing();
    // Toolkits report success for a disabled item and do nothing: read the state first.
    const States s = states(item.object);
    if (timedOut) return {Kind::busy};
    if (!s.enabled) return {Kind::greyed};
    AtspiAction* action = atspi_accessible_get_action_iface(item.object);
    if (!action) return {Kind::failed, 0};
    Error error;
    const double started = monotonicSeconds();
    atspi_action_do_action(action, 0, &error);
    const bool late = monotonicSeconds() - started >= HostMenus::timeoutMilliseconds / 1000.0 * 0.9;
    g_object_unref(action);
    if (late) return {Kind::busy};
    if (!error.error) return {Kind::pressed};
    if (isTimeOut(error.error)) return {Kind::busy};
    return {Kind::failed, std::int32_t(error.error->code)};
}

HostMenus::Pressed pressNow(std::int32_t pid, const std::vector<std::int64_t>& path, const std::string& title) {
    const auto pressed = pressOnce(pid, path, title, false);
    // An item not found through the bar found before is looked for once more from the start.
    if (pressed.kind == HostMenus::Pressed::Kind::gone && !path.empty()) return pressOnce(pid, path, title, true);
    return pressed;
}

}  // namespace

void HostMenus::read(std::int32_t pid, std::function<void(Read)> done) {
    onQueue<Read>(
        [pid] {
            const double started = monotonicSeconds();
            Read result;
            result.menus = readNow(pid);
            result.seconds = monotonicSeconds() - started;
            return result;
        },
        std::move(done));
}

void HostMenus::press(std::int32_t pid, std::vector<std::int64_t> path, std::string title, std::function<void(Pressed)> done) {
    onQueue<Pressed>([pid, path = std::move(path), title = std::move(title)] { return pressNow(pid, path, title); },
                     std::move(done));
}

bool HostMenus::available() {
    // Asked for every input message: the answer is kept and follows the name's owner.
    auto* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        static auto* registry = new BusNameWatch(QStringLiteral("org.a11y.Bus"));
        return registry->hasOwner();
    }
    auto* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered("org.a11y.Bus").value();
}

std::optional<HostMenus::Shortcut> HostMenus::shortcut(std::string_view binding) {
    // GTK: "mnemonic;path:mnemonic;accelerator"; the accelerator is the third field.
    std::string_view text = binding;
    if (binding.find(';') != std::string_view::npos) {
        std::size_t start = 0;
        for (int field = 0; field < 2; ++field) {
            const std::size_t next = text.find(';', start);
            if (next == std::string_view::npos) return std::nullopt;
            start = next + 1;
        }
        text = text.substr(start);
    }
    if (text.empty()) return std::nullopt;

    bool control = false, shift = false, option = false, command = false;
    auto modifier = [&](std::string_view token) {
        std::string lower(token);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "ctrl" || lower == "control" || lower == "primary") control = true;
        else if (lower == "shift") shift = true;
        else if (lower == "alt" || lower == "mod1") option = true;
        else if (lower == "super" || lower == "meta" || lower == "mod4") command = true;
        else return false;
        return true;
    };

    std::string key;
    if (text.front() == '<') {
        while (!text.empty() && text.front() == '<') {
            const std::size_t close = text.find('>');
            if (close == std::string_view::npos) return std::nullopt;
            if (!modifier(text.substr(1, close - 1))) return std::nullopt;
            text.remove_prefix(close + 1);
        }
        key = std::string(text);
    } else {
        // Qt: "Ctrl+Shift+C"; a key that is itself "+" ends the text ("Ctrl++").
        while (true) {
            const std::size_t plus = text.find('+');
            if (plus == std::string_view::npos || plus + 1 == text.size()) break;
            if (!modifier(text.substr(0, plus))) return std::nullopt;
            text.remove_prefix(plus + 1);
        }
        key = std::string(text);
    }
    if (key.empty()) return std::nullopt;
    // One letter is written as a capital, as the other Mac's menus show key equivalents.
    if (key.size() == 1) key[0] = char(std::toupper(static_cast<unsigned char>(key[0])));
    std::int64_t flags = 0;
    if (shift) flags |= 1;
    if (option) flags |= 2;
    if (control) flags |= 4;
    if (!command) flags |= 8;
    return Shortcut{key, flags};
}

std::string_view rawValue(HostMenus::Pressed::Kind kind) {
    using Kind = HostMenus::Pressed::Kind;
    switch (kind) {
    case Kind::failed: return "failed";
    case Kind::pressed: return "pressed";
    case Kind::greyed: return "greyed";
    case Kind::busy: return "busy";
    case Kind::gone: return "gone";
    }
    return "?";
}

}  // namespace duvo
