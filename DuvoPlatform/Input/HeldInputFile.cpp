/*
 * Keeps the record of held keys, buttons and key bindings in a file, and undoes on the X server
 * what such a record names. `write` replaces or removes the file, `read` parses it, and `release`
 * reads it, lets go of its input over a connection of its own and then deletes it.
 */
#include "DuvoPlatform/Input/HeldInputFile.h"

#include "DuvoPlatform/Support/detail/XErrors.h"

#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

namespace duvo::HeldInputFile {

namespace {

// The error watch is dropped while the display still exists, then the connection is closed.
struct DisplayCloser {
    void operator()(Display* display) const {
        XErrors::forget(display);
        XCloseDisplay(display);
    }
};

}  // namespace

bool write(const HeldInput& held) {
    const auto file = HeldInput::url();
    if (!file) return false;
    std::error_code error;
    if (held.empty()) {
        // A file that is already absent is no error, so this still succeeds.
        std::filesystem::remove(*file, error);
        return !error;
    }
    std::filesystem::create_directories(file->parent_path(), error);
    if (error) return false;
    // Made in the record's own directory, since a rename is atomic only within one file system.
    std::string temporary = (file->parent_path() / ".held-input.XXXXXX").string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    const std::string content = held.text();
    // A short write counts as a failure, so a cut-off record never replaces a whole one.
    bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // The close comes first in the expression, so the descriptor is closed even after a failed
    // write.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), file->c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<HeldInput> read() {
    const auto file = HeldInput::url();
    if (!file) return std::nullopt;
    std::ifstream stream(*file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    return HeldInput::parse(text.str());
}

std::string release() {
    const auto held = read();
    if (!held) return "";
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    // Returning before the end leaves the file in place, so a later call can try again.
    if (!display) return "";
    XErrors::watch(display.get());
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor)) return "";

    char down[32] = {};
    XQueryKeymap(display.get(), down);
    std::string keys, buttons;
    for (std::uint8_t key : held->keys) {
        // The keymap has one bit per keycode: key 38 is bit 6 of byte 4. A key that is already up
        // is neither released nor named in the text.
        if (!(down[key / 8] & (1 << (key % 8)))) continue;
        XTestFakeKeyEvent(display.get(), key, False, CurrentTime);
        keys += (keys.empty() ? "" : ", ") + std::to_string(key);
    }
    for (std::uint8_t button : held->buttons) {
        // Buttons are released without asking whether they are down.
        XTestFakeButtonEvent(display.get(), button, False, CurrentTime);
        buttons += (buttons.empty() ? "" : ", ") + std::to_string(button);
    }
    int cleared = 0;
    for (const auto& [key, symbol] : held->bindings) {
        int perKey = 0;
        KeySym* symbols = XGetKeyboardMapping(display.get(), key, 1, &perKey);
        if (!symbols) continue;
        // A key that now carries anything else was mapped again since: it is not ours to empty.
        bool ours = true;
        for (int column = 0; column < perKey; ++column) {
            if (symbols[column] != NoSymbol && symbols[column] != KeySym(symbol)) ours = false;
        }
        XFree(symbols);
        // Every column must be empty or hold the recorded symbol; one other symbol leaves the
        // whole key alone.
        if (!ours || perKey <= 0) continue;
        std::vector<KeySym> empty(std::size_t(perKey), NoSymbol);
        XChangeKeyboardMapping(display.get(), key, perKey, empty.data(), 1);
        ++cleared;
    }
    XErrors::take(display.get());
    std::error_code ignored;
    // The file goes even if nothing needed releasing, so the same record is not applied twice.
    if (const auto file = HeldInput::url()) std::filesystem::remove(*file, ignored);
    if (keys.empty() && buttons.empty() && cleared == 0) return "";
    return "released what an earlier run held: keys [" + keys + "], buttons [" + buttons + "], " + std::to_string(cleared) +
           " keys bound for typing emptied";
}

}  // namespace duvo::HeldInputFile
