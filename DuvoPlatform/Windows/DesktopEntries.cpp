/*
 * Turns .desktop files into DesktopEntry records, finds the record that owns a given window and
 * starts an application from its record. A scan walks the folders in the order given and passes
 * one set of seen ids and one cache of resolved programs through all of them, so an earlier
 * folder's entry keeps its id. Ownership is decided from such a list, first by the process's
 * executable and then by the window's class and instance names. Launching goes back to the file on
 * disk and uses only the path the record holds.
 */
#include "DuvoPlatform/Windows/DesktopEntries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

namespace duvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view suffix = ".desktop";
// An id longer than this names no application a viewer could have been offered.
constexpr std::size_t longestID = 200;

struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

struct GUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using GInfo = std::unique_ptr<GDesktopAppInfo, GUnref>;

// GLib gives null for a key the file lacks, and building a std::string from null is undefined.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

// Follows every symlink, because the /proc link that executableOf() reads names the final file and
// owner() compares the two as plain strings. Empty when the path does not exist or cannot be
// resolved.
std::string realPath(const std::string& path) {
    std::error_code error;
    auto real = fs::canonical(path, error);
    return error ? std::string() : real.string();
}

// Programs already resolved in this scan: many entries start the same few programs.
using Programs = std::map<std::string, std::string>;

// TryExec wins over the program in Exec. The cache key is the program as written, so "foo" and
// "/usr/bin/foo" are resolved separately, though both can end at the same path.
std::string programOf(GDesktopAppInfo* info, Programs& programs) {
    GText tryExec(g_desktop_app_info_get_string(info, "TryExec"));
    const std::string program = tryExec ? tryExec.get() : text(g_app_info_get_executable(G_APP_INFO(info)));
    if (program.empty()) return {};
    if (const auto known = programs.find(program); known != programs.end()) return known->second;
    std::string path = program;
    if (program.front() != '/') {
        GText found(g_find_program_in_path(program.c_str()));
        path = found ? found.get() : "";
    }
    auto real = path.empty() ? std::string() : realPath(path);
    // Failures are kept too, as an empty string, so a missing program is searched for once per
    // scan.
    programs[program] = real;
    return real;
}

// True when a word after the program is not a bare placeholder: "foo %U" gives false, "foo
// --settings" gives true, and so does "foo --file=%f", since only whole words are compared. A
// command line that is absent or cannot be parsed gives false.
bool startsWithArguments(GDesktopAppInfo* info) {
    const char* commandLine = g_app_info_get_commandline(G_APP_INFO(info));
    if (!commandLine) return false;
    int count = 0;
    char** words = nullptr;
    if (!g_shell_parse_argv(commandLine, &count, &words, nullptr)) return false;
    static const std::set<std::string_view> placeholders = {"%f", "%F", "%u", "%U", "%i", "%c", "%k"};
    bool extra = false;
    for (int k = 1; k < count && !extra; ++k) extra = !placeholders.contains(words[k]);
    g_strfreev(words);
    return extra;
}

// Hidden and noDisplay entries are returned with their flags set, not dropped, so in look() they
// still take their id.
std::optional<DesktopEntry> read(const fs::path& file, std::string id, Programs& programs) {
    GInfo info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return std::nullopt;
    DesktopEntry entry;
    entry.id = std::move(id);
    entry.name = text(g_app_info_get_name(G_APP_INFO(info.get())));
    entry.file = file;
    entry.executable = programOf(info.get(), programs);
    entry.startupWMClass = text(g_desktop_app_info_get_startup_wm_class(info.get()));
    entry.startsWithArguments = startsWithArguments(info.get());
    GText icon(g_desktop_app_info_get_string(info.get(), "Icon"));
    if (icon) entry.icon = icon.get();
    entry.hidden = g_desktop_app_info_get_is_hidden(info.get());
    entry.noDisplay = g_desktop_app_info_get_nodisplay(info.get());
    return entry;
}

// The name must be longer than the suffix, or the id would be empty.
bool isEntry(const fs::directory_entry& item) {
    const auto name = item.path().filename().string();
    return name.size() > suffix.size() && name.ends_with(suffix) && name.front() != '.';
}

// One folder's entries first, then its subfolders' (depth more), each in name order.
void look(const fs::path& folder, const std::string& prefix, int depth, std::set<std::string>& seen,
          Programs& programs, std::vector<DesktopEntry>& found) {
    std::error_code error;
    std::vector<fs::directory_entry> items;
    // A failed step ends the walk, but the items read before it are still used.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) items.push_back(*it);
    if (error && items.empty()) return;
    // Directory order is unspecified; sorting makes the list, and with it owner()'s first match,
    // the same on each scan.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& item : items) {
        std::error_code kind;
        if (!item.is_regular_file(kind) || !isEntry(item)) continue;
        const auto name = item.path().filename().string();
        // The prefix carries the subfolder: "kde/foo.desktop" becomes "kde-foo". A file
        // "kde-foo.desktop" beside that subfolder is read first and keeps the id.
        auto id = prefix + name.substr(0, name.size() - suffix.size());
        if (seen.contains(id)) continue;
        // Only a file that could be read claims its id; a broken one leaves it to a later folder.
        if (auto entry = read(item.path(), id, programs)) {
            seen.insert(id);
            found.push_back(std::move(*entry));
        }
    }
    if (depth <= 0) return;
    // Symlinked folders count as folders here; the falling depth is what stops a link pointing
    // back up from recursing forever.
    for (const auto& item : items) {
        std::error_code kind;
        const auto name = item.path().filename().string();
        if (name.front() == '.' || !item.is_directory(kind)) continue;
        look(item.path(), prefix + name + "-", depth - 1, seen, programs, found);
    }
}

// Reverse-domain ids end in the program's own name: "org.xfce.mousepad" names "Mousepad".
bool lastPartNames(const DesktopEntry& entry, const std::string& instance, const std::string& wmClass) {
    const auto folded = [](std::string_view a, std::string_view b) {
        return !a.empty() && a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    // Without a dot rfind() gives npos, and npos + 1 wraps to 0, so the whole id is compared.
    const std::string_view last = std::string_view(entry.id).substr(entry.id.rfind('.') + 1);
    return folded(last, wmClass) || folded(last, instance);
}

// Empty strings match nothing here, or an entry without a StartupWMClass would own each window
// without a class.
bool names(const DesktopEntry& entry, const std::string& instance, const std::string& wmClass) {
    const auto same = [](const std::string& a, const std::string& b) { return !a.empty() && a == b; };
    return same(entry.startupWMClass, wmClass) || same(entry.startupWMClass, instance) || same(entry.id, wmClass) ||
           same(entry.id, instance) || lastPartNames(entry, instance, wmClass);
}

}  // namespace

std::vector<fs::path> DesktopEntries::systemDataFolders() {
    std::vector<fs::path> made;
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string all = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // "/a:b:/c" gives "/a" and "/c". The last piece ends at all.size(), which puts start one past
    // it and ends the loop.
    while (start <= all.size()) {
        const auto end = std::min(all.find(':', start), all.size());
        const auto piece = all.substr(start, end - start);
        // Relative folders are ignored, as freedesktop.org's base-directory standard says.
        if (!piece.empty() && piece.front() == '/') made.push_back(piece);
        start = end + 1;
    }
    return made;
}

std::optional<fs::path> DesktopEntries::userDataFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome == '/') return fs::path(dataHome);
    if (home && *home == '/') return fs::path(home) / ".local/share";
    return std::nullopt;
}

// Built on the first call and kept, so later changes to the environment are not seen.
const std::vector<fs::path>& DesktopEntries::folders() {
    static const std::vector<fs::path> list = [] {
        std::vector<fs::path> made;
        for (const auto& folder : systemDataFolders()) made.push_back(folder / "applications");
        if (const auto user = userDataFolder()) made.push_back(*user / "applications");
        return made;
    }();
    return list;
}

std::vector<DesktopEntry> DesktopEntries::scan(const std::vector<fs::path>& folders) {
    std::vector<DesktopEntry> found;
    std::set<std::string> seen;
    Programs programs;
    for (const auto& folder : folders) look(folder, "", 1, seen, programs, found);
    return found;
}

// Empty when the process has gone or its link may not be read. For a program file deleted while
// running, Linux adds " (deleted)" to the target, which then equals no entry's executable.
std::string DesktopEntries::executableOf(std::int32_t pid) {
    if (pid <= 0) return {};
    std::error_code error;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : target.string();
}

// The result points into `entries` and is valid only as long as that vector is unchanged; null
// when nothing matches.
const DesktopEntry* DesktopEntries::owner(const std::vector<DesktopEntry>& entries, std::optional<std::int32_t> pid,
                                          const std::string& instance, const std::string& wmClass) {
    if (pid) {
        const auto executable = executableOf(*pid);
        const DesktopEntry* plain = nullptr;
        const DesktopEntry* first = nullptr;
        // Entries whose program was not found have an empty executable too, and would all match an
        // unreadable process.
        if (!executable.empty()) {
            for (const auto& entry : entries) {
                if (entry.executable != executable) continue;
                if (names(entry, instance, wmClass)) return &entry;
                // An entry that declares its windows' class owns none of another class: one
                // program (an interpreter, a launcher) can run several applications.
                if (!entry.startupWMClass.empty()) continue;
                // One that starts the program with arguments of its own opens a part of it
                // (its settings), not the application.
                if (!plain && !entry.startsWithArguments) plain = &entry;
                if (!first) first = &entry;
            }
        }
        // With "foo --settings" listed before "foo %U" and neither named by the window, first is
        // the settings entry and plain the other, so plain is returned.
        if (plain) return plain;
        if (first) return first;
    }
    // One full pass per kind of evidence, strongest first: a declared class late in the list beats
    // an id match early in it.
    for (const auto& entry : entries) {
        if (!entry.startupWMClass.empty() && (entry.startupWMClass == wmClass || entry.startupWMClass == instance)) {
            return &entry;
        }
    }
    for (const auto& entry : entries) {
        if ((!wmClass.empty() && entry.id == wmClass) || (!instance.empty() && entry.id == instance)) return &entry;
    }
    for (const auto& entry : entries) {
        if (lastPartNames(entry, instance, wmClass)) return &entry;
    }
    return nullptr;
}

namespace {
void keepPid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<std::optional<std::int32_t>*>(data) = pid; }
}  // namespace

// The file is parsed again, so an entry removed since the scan gives nothing. A started
// application can give nothing as well: GIO does not call keepPid() when it activates one over
// D-Bus.
std::optional<std::int32_t> DesktopEntries::launch(const DesktopEntry& entry) {
    GInfo info(g_desktop_app_info_new_from_filename(entry.file.c_str()));
    if (!info) return std::nullopt;
    std::optional<std::int32_t> pid;
    GError* error = nullptr;
    const bool started = g_desktop_app_info_launch_uris_as_manager(info.get(), nullptr, nullptr, G_SPAWN_SEARCH_PATH,
                                                                   nullptr, nullptr, &keepPid, &pid, &error);
    if (error) g_error_free(error);
    if (!started) return std::nullopt;
    return pid;
}

// Spelled-out ASCII ranges do not depend on the locale, as isalnum() would. scan() does not apply
// this check, so its list can hold ids that are refused here, such as one with a space.
bool DesktopEntries::safeID(const std::string& id) {
    if (id.empty() || id.size() > longestID) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

}  // namespace duvo
