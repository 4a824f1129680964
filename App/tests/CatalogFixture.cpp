/*
 * Makes plain X windows for tests, gives them the properties that window managers read, and polls
 * the server until the window manager has acted or a time limit passes. The window calls share one
 * connection and one atom cache; the polling reads the root's client list, desktop numbers and map
 * states. The temporary XDG folders belong to a static object, so they exist before main runs and
 * are removed at exit. The test class makes its windows after the base set-up and drops them
 * before the base tear-down.
 */
#include "CatalogFixture.h"
#include "Waiting.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace duvo::test {
namespace {

namespace fs = std::filesystem;

struct MadeFolders {
    TestDataFolders folders;
    fs::path root;
    MadeFolders() {
        // mkdtemp replaces the X characters in place, so the string names the real folder only
        // after the call.
        std::string pattern = (fs::temp_directory_path() / "duvo-test-data.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make the data folders for the tests");
        root = pattern;
        folders = {root / "system-1", root / "system-2", root / "user"};
        for (const auto& folder : {folders.first, folders.second, folders.user}) {
            fs::create_directories(folder / "applications");
        }
        // XDG data folders are searched from left to right, so an entry in the first hides one of
        // the same name in the second.
        const auto dirs = folders.first.string() + ":" + folders.second.string();
        setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
        setenv("XDG_DATA_HOME", folders.user.c_str(), 1);
    }
    ~MadeFolders() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};
// Made while the program loads, before any test or library reads the XDG variables.
const MadeFolders madeFolders;

// Waits for the window manager: it answers in a few milliseconds on a quiet machine.
template <typename Condition>
bool settle(Condition condition) {
    // Measured on the steady clock, not the test's manual one, because the window manager works in
    // real time.
    const auto until = std::chrono::steady_clock::now() + fixtures::eventLimit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

const TestDataFolders& dataFolders() { return madeFolders.folders; }

// Replaces a file of the same name. The text in `extra` follows the Exec line directly, so its
// keys belong to the same group.
void writeEntry(const fs::path& applications, const std::string& file, const std::string& name,
                const std::string& exec, const std::string& extra) {
    fs::create_directories(applications);
    std::ofstream out(applications / file);
    out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n" << extra;
}

struct FixtureWindows::State {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    std::map<std::string, xcb_atom_t> atoms;
    std::vector<xcb_window_t> made;

    // Asks the server once per name; the 0 lets it create a name it does not know yet.
    xcb_atom_t atom(const std::string& name) {
        if (auto found = atoms.find(name); found != atoms.end()) return found->second;
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        atoms[name] = value;
        return value;
    }

    // Reads a list property such as the root's client list. An absent property, another format or
    // a failed request gives an empty list, so callers test for empty before they read the first
    // value.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, const std::string& property) {
        auto* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        std::vector<std::uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    // Requests to the window manager go to the root window with both substructure masks, as EWMH
    // asks, while the event's window field names the window meant. Nothing has changed when this
    // returns; callers poll for the result.
    void message(xcb_window_t window, const std::string& type, std::uint32_t d0, std::uint32_t d1 = 0) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(type);
        event.data.data32[0] = d0;
        event.data.data32[1] = d1;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }

    // The count is in items of the given format, not bytes: one 32-bit value counts as 1.
    void property(xcb_window_t window, const std::string& name, xcb_atom_t type, std::uint8_t format,
                  std::uint32_t count, const void* data) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(name), type, format, count, data);
    }
};

FixtureWindows::FixtureWindows() : state_(std::make_unique<State>()) {
    state_->c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(state_->c)) throw std::runtime_error("no X display");
    state_->root = xcb_setup_roots_iterator(xcb_get_setup(state_->c)).data->root;
}

FixtureWindows::~FixtureWindows() {
    for (const auto window : state_->made) xcb_destroy_window(state_->c, window);
    // The reply itself is not used; waiting for it is a round trip, so the server has handled the
    // destroy requests before the connection closes.
    free(xcb_get_input_focus_reply(state_->c, xcb_get_input_focus(state_->c), nullptr));
    xcb_disconnect(state_->c);
}

// Sets the properties before mapping, because the window manager reads them when it takes the
// window on. With `wait`, the window must be both in the client list and viewable before this
// returns.
std::uint32_t FixtureWindows::open(const FixtureShape& shape, bool wait) {
    auto& s = *state_;
    const xcb_window_t window = xcb_generate_id(s.c);
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(s.c)).data;
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(s.c, XCB_COPY_FROM_PARENT, window, s.root, 0, 0, std::uint16_t(shape.width),
                      std::uint16_t(shape.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    const std::uint32_t pid = shape.pid.value_or(std::uint32_t(getpid()));
    s.property(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, 1, &pid);
    // WM_CLASS holds two strings, instance then class, each ended by a zero byte: "a" becomes four
    // bytes.
    const std::string wmClass = shape.wmClass + '\0' + shape.wmClass + '\0';
    s.property(window, "WM_CLASS", XCB_ATOM_STRING, 8, std::uint32_t(wmClass.size()), wmClass.data());
    s.property(window, "_NET_WM_NAME", s.atom("UTF8_STRING"), 8, std::uint32_t(shape.title.size()), shape.title.data());
    s.property(window, "WM_NAME", XCB_ATOM_STRING, 8, std::uint32_t(shape.title.size()), shape.title.data());
    const xcb_atom_t type = s.atom(shape.type.empty() ? "_NET_WM_WINDOW_TYPE_NORMAL" : shape.type);
    s.property(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, 1, &type);
    if (shape.skipTaskbar) {
        const xcb_atom_t state = s.atom("_NET_WM_STATE_SKIP_TASKBAR");
        s.property(window, "_NET_WM_STATE", XCB_ATOM_ATOM, 32, 1, &state);
    }
    // WM_NORMAL_HINTS with the size given by the program, so the window manager keeps it.
    std::uint32_t hints[18] = {};
    hints[0] = 2 | 8;  // USSize | PSize
    hints[3] = std::uint32_t(shape.width);
    hints[4] = std::uint32_t(shape.height);
    s.property(window, "WM_NORMAL_HINTS", s.atom("WM_SIZE_HINTS"), 32, 18, hints);
    xcb_map_window(s.c, window);
    xcb_flush(s.c);
    // Recorded before the wait, so that a window the manager never shows is still destroyed with
    // the fixture.
    s.made.push_back(window);
    if (wait && !settle([&] {
            const auto list = clients();
            return std::find(list.begin(), list.end(), window) != list.end() && viewable(window);
        })) {
        throw std::runtime_error("the window manager did not show the fixture window");
    }
    return window;
}

void FixtureWindows::retitle(std::uint32_t window, const std::string& title) {
    auto& s = *state_;
    s.property(window, "_NET_WM_NAME", s.atom("UTF8_STRING"), 8, std::uint32_t(title.size()), title.data());
    s.property(window, "WM_NAME", XCB_ATOM_STRING, 8, std::uint32_t(title.size()), title.data());
    xcb_flush(s.c);
}

void FixtureWindows::minimize(std::uint32_t window) {
    // 3 is IconicState in ICCCM.
    state_->message(window, "WM_CHANGE_STATE", 3);
    settle([&] { return !viewable(window); });
}

// The 2 marks the request as a pager's in EWMH. The wait also needs the window to leave the
// screen, so the target must be a desktop that is not shown; otherwise the full time limit passes.
void FixtureWindows::toDesktop(std::uint32_t window, std::uint32_t desktop) {
    state_->message(window, "_NET_WM_DESKTOP", desktop, 2);
    settle([&] {
        const auto now = state_->cardinals(window, "_NET_WM_DESKTOP");
        return !now.empty() && now[0] == desktop && !viewable(window);
    });
}

// The window still exists after this and stays in the list of made windows, so close or the
// destructor destroys it.
void FixtureWindows::withdraw(std::uint32_t window) {
    xcb_unmap_window(state_->c, window);
    xcb_flush(state_->c);
    settle([&] {
        const auto list = clients();
        return std::find(list.begin(), list.end(), window) == list.end();
    });
}

void FixtureWindows::close(std::uint32_t window) {
    xcb_destroy_window(state_->c, window);
    std::erase(state_->made, window);
    xcb_flush(state_->c);
    settle([&] {
        const auto list = clients();
        return std::find(list.begin(), list.end(), window) == list.end();
    });
}

std::vector<std::uint32_t> FixtureWindows::clients() { return state_->cardinals(state_->root, "_NET_CLIENT_LIST"); }

// Viewable means that the window and its ancestors are mapped; others may still cover it. A
// destroyed window gives no reply and counts as not viewable.
bool FixtureWindows::viewable(std::uint32_t window) {
    auto* reply = xcb_get_window_attributes_reply(state_->c, xcb_get_window_attributes(state_->c, window), nullptr);
    const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
}

void FixtureWindows::useDesktops(std::uint32_t count) {
    state_->message(state_->root, "_NET_NUMBER_OF_DESKTOPS", count);
    settle([&] {
        const auto now = state_->cardinals(state_->root, "_NET_NUMBER_OF_DESKTOPS");
        return !now.empty() && now[0] == count;
    });
    state_->message(state_->root, "_NET_CURRENT_DESKTOP", 0);
    settle([&] {
        const auto now = state_->cardinals(state_->root, "_NET_CURRENT_DESKTOP");
        return !now.empty() && now[0] == 0;
    });
}

// Tests the condition before each step and once more after the last. A step of 0.1 with 31 steps
// lets at most 3.1 s of test time pass, in about 155 ms of event loop.
bool runWithClock(ManualClock& clock, const std::function<bool()>& condition, double step, int steps) {
    for (int i = 0; i < steps; ++i) {
        if (condition()) return true;
        clock.advance(step);
        runFor(std::chrono::milliseconds(5));
    }
    return condition();
}

void CatalogTest::SetUp() {
    HostTest::SetUp();
    windows = std::make_unique<FixtureWindows>();
    windows->useDesktops(2);
}

void CatalogTest::TearDown() {
    windows.reset();
    HostTest::TearDown();
}

std::vector<WindowInfo> CatalogTest::listing() { return HostController::shareableWindows(); }

const WindowInfo* CatalogTest::find(const std::vector<WindowInfo>& list, std::uint32_t id) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const WindowInfo& w) { return w.id == id; });
    return found == list.end() ? nullptr : &*found;
}

}  // namespace duvo::test
