/*
 * Turns a copy id into the host, app and token kept in that copy's desktop entry, or into a
 * message saying why there is none. The id is checked before it becomes part of a file name and
 * the entry's size before it is loaded, and only text that parses and has the desktop group yields
 * a copy. Missing keys become empty strings, not errors, so the caller must handle an incomplete
 * copy.
 */
#include "AppHelper/Helper/HelperCopy.h"

#include "DuvoKit/Companions/DockApp.h"
#include "DuvoKit/Core/CHandle.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace duvo {

namespace {

using KeyFile = CHandle<GKeyFile, g_key_file_free>;

using Text = CHandle<char, g_free>;

// An entry is a few hundred bytes; a huge file is not one of ours.
constexpr std::uintmax_t entryLimit = 64 * 1024;

// GLib returns newly allocated text, which Text frees, or null for a missing key. It also resolves
// escapes: "Studio\sMac" in the entry gives "Studio Mac".
std::string value(GKeyFile* file, std::string_view key) {
    const Text text(g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, std::string(key).c_str(), nullptr));
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

std::optional<std::filesystem::path> HelperCopy::applicationsFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return std::filesystem::path(dataHome) / "applications";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "applications";
    return std::nullopt;
}

std::variant<HelperCopy, std::string> HelperCopy::read(const std::string& helperID,
                                                       const std::filesystem::path& applicationsFolder) {
    // Must stay ahead of the path below: an id with slashes or ".." would lead out of the folder.
    if (!DockApp::isHelperID(helperID)) return "\"" + helperID + "\" is not the id of a Dock copy";
    const auto entry = applicationsFolder / (helperID + ".desktop");
    std::error_code error;
    const auto size = std::filesystem::file_size(entry, error);
    if (error || size > entryLimit) return "no desktop entry for " + helperID + " at " + entry.string();

    std::ifstream in(entry, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string data = content.str();
    const KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), data.data(), data.size(), G_KEY_FILE_NONE, nullptr) ||
        !g_key_file_has_group(file.get(), G_KEY_FILE_DESKTOP_GROUP)) {
        return "the desktop entry " + entry.string() + " cannot be read";
    }
    return HelperCopy{helperID, value(file.get(), DockApp::hostKey), value(file.get(), DockApp::appKey),
                      value(file.get(), DockApp::tokenKey)};
}

}  // namespace duvo
