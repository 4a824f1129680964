// A small program of the tests that opens one window, as an installed application would:
//   catalog_window <width> <height> <WM_CLASS> <title> [<file> [<keys> [<presses>]]]
// The window is one solid colour (windowColour), so a test can find it in a picture of
// another screen. It writes its process id into <file> once the window is mapped, appends
// each character typed into it to <keys> ("\n" for Return) and the window point of each press
// of the first button to <presses> ("x y" a line), opens another window like it on
// SIGUSR1 and closes the old one a second later, and waits to be ended (three minutes at
// most, so a test that fails cannot leave it behind for long).

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace {

// 24-bit TrueColor pixel: #22AA66, far from the greys of window frames and the viewer's chrome.
constexpr std::uint32_t windowColour = 0x22AA66;
constexpr auto lifetime = std::chrono::minutes(3);

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// UTF-8 of one code point.
std::string utf8(std::uint32_t point) {
    std::string out;
    if (point < 0x80) {
        out += char(point);
    } else if (point < 0x800) {
        out += char(0xC0 | (point >> 6));
        out += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += char(0xE0 | (point >> 12));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    } else {
        out += char(0xF0 | (point >> 18));
        out += char(0x80 | ((point >> 12) & 0x3F));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    }
    return out;
}

// The text a key press types: the keysym of the pressed key, its shifted one with Shift held.
// Latin-1 keysyms are their code points; typed text may also come as Unicode keysyms (code
// point + 0x1000000) bound to spare keys; Return is a line feed; anything else types nothing.
std::string typed(xcb_connection_t* c, const xcb_setup_t* setup, const xcb_key_press_event_t& press) {
    auto* mapping = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (!mapping) return {};
    const int perKey = mapping->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int row = press.detail - setup->min_keycode;
    const int column = (press.state & XCB_MOD_MASK_SHIFT) && perKey > 1 && keysyms[row * perKey + 1] ? 1 : 0;
    const xcb_keysym_t keysym = keysyms[row * perKey + column];
    std::free(mapping);
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return utf8(keysym);
    if (keysym > 0x1000000 && keysym <= 0x110ffff) return utf8(keysym - 0x1000000);
    if (keysym == 0xff0d) return "\n";
    return {};
}


// Set by SIGUSR1: another window like it is to be opened and the old one closed.
volatile std::sig_atomic_t replaceAsked = 0;

xcb_window_t openWindow(xcb_connection_t* c, std::uint16_t width, std::uint16_t height, const std::string& wmClass,
                        const std::string& title) {
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {windowColour, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const std::uint32_t pid = std::uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        std::uint32_t(wmClass.size()), wmClass.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        std::uint32_t(title.size()), title.data());
    std::uint32_t hints[18] = {};
    hints[0] = 2 | 8;
    hints[3] = width;
    hints[4] = height;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    xcb_map_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const auto width = std::uint16_t(std::atoi(argv[1]));
    const auto height = std::uint16_t(std::atoi(argv[2]));
    const std::string wmClass = std::string(argv[3]) + '\0' + argv[3] + '\0';
    const std::string title = argv[4];
    std::signal(SIGUSR1, [](int) { replaceAsked = 1; });
    auto* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_window_t window = openWindow(c, width, height, wmClass, title);
    if (argc > 5) std::ofstream(argv[5]) << getpid() << "\n";
    std::ofstream keys;
    if (argc > 6) keys.open(argv[6], std::ios::app);
    std::ofstream presses;
    if (argc > 7) presses.open(argv[7], std::ios::app);
    std::optional<xcb_window_t> replaced;
    auto closeReplacedAt = std::chrono::steady_clock::now();
    pollfd connection{xcb_get_file_descriptor(c), POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end && (poll(&connection, 1, 100) >= 0 || errno == EINTR)) {
        while (auto* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS && keys.is_open())
                keys << typed(c, xcb_get_setup(c), *reinterpret_cast<xcb_key_press_event_t*>(event)) << std::flush;
            if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS && presses.is_open()) {
                const auto& press = *reinterpret_cast<xcb_button_press_event_t*>(event);
                if (press.detail == 1) presses << press.event_x << ' ' << press.event_y << '\n' << std::flush;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) break;
        if (replaceAsked) {
            // As an application does when it opens a document's window anew and then closes
            // the old one, a moment later.
            replaceAsked = 0;
            if (replaced) xcb_destroy_window(c, *replaced);
            replaced = window;
            closeReplacedAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            window = openWindow(c, width, height, wmClass, title);
        }
        if (replaced && std::chrono::steady_clock::now() >= closeReplacedAt) {
            xcb_destroy_window(c, *std::exchange(replaced, std::nullopt));
            xcb_flush(c);
        }
    }
    xcb_disconnect(c);
    return 0;
}
