/*
 * Keeps three stores in step for a remote application's launcher copy: files in the user's data
 * folder (desktop entry and icons), QSettings (the record and its token) and the desktop's
 * favourites list. Making a copy writes icons, then the entry, then the record, and pins last, so
 * what is named later already exists; removal tells a running copy to leave, unpins, deletes files
 * and drops the record at the end. Requests come back as URLs, which are judged against the stored
 * record and token. Whether a copy runs is asked of the session bus and not remembered. Favourites
 * are reached through GSettings, where the desktop has them.
 */
#include "App/Viewer/AppDock.h"

#include "App/Shell/DuvoServices.h"
#include "DuvoKit/Companions/AppBus.h"
#include "DuvoKit/Companions/DockApp.h"
#include "DuvoKit/Core/CHandle.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Core/Utf8.h"
#include "DuvoPlatform/Support/BundleInfo.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

// Qt's "signals" keyword names a field in GIO's headers.
#pragma push_macro("signals")
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <array>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace duvo::AppDock {

namespace {

constexpr const char* listKey = "DuvoDockApps";
// Tokens sit in a group of their own, one value per helper id, so the JSON list written by encode
// never contains them. Dropping a copy therefore has to clear both places.
constexpr const char* tokenGroup = "DuvoDockCopies";
// Counted in bytes, unlike longestName, which counts code points.
constexpr std::size_t longestID = 255;
// Names longer than this are cut: a launcher shows a few dozen characters at most.
constexpr std::size_t longestName = 100;

void log(const std::string& text) { EventLog::write("viewer", text); }

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Covers the C0 range, DEL with the C1 range, and the Unicode line and paragraph separators. A
// line break that got through would begin a new line in a desktop entry or in the log.
bool isControl(std::int32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029;
}

// Control characters and bytes that are not UTF-8 dropped, at most `limit` characters kept.
std::string plain(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t kept = 0;
    // Counting whole decoded steps and not bytes means the cut can't split a multi-byte character:
    // a two-byte "é" uses up one of the limit. Dropped characters don't count towards it.
    Utf8::forEach(text, [&](const Utf8::Step& step) {
        if (kept >= limit || step.codePoint == Utf8::Step::invalid || isControl(step.codePoint)) return;
        out.append(step.bytes);
        ++kept;
    });
    return out;
}

std::optional<std::filesystem::path> programOverride;

// The id is joined in as it stands, so code that writes or deletes by this path must hold an id
// that DockApp::helperID made or isHelperID accepted.
std::filesystem::path entryOf(const std::string& helperID) { return folder() / (helperID + ".desktop"); }

// True when `file` is the entry or an icon of the copy, inside our folders after following
// every link of the folders on the way: a record read from the preferences or a folder
// replaced by a link must not steer a deletion elsewhere.
bool ownFile(const std::filesystem::path& file, const std::filesystem::path& within) {
    std::error_code error;
    // Just the parent is resolved, not the file itself. When the last component is a link, the
    // link is what gets removed and its target stays.
    const auto parent = std::filesystem::weakly_canonical(file.parent_path(), error);
    if (error) return false;
    const auto base = std::filesystem::weakly_canonical(within, error);
    if (error) return false;
    const auto relative = parent.lexically_relative(base);
    // With the base /h/icons/hicolor, a parent of /h/icons/hicolor/16x16/apps gives "16x16/apps"
    // and passes, while /tmp gives "../../../tmp" and is refused. A parent equal to the base gives
    // ".", which passes too; that is the case of the desktop entry.
    return !relative.empty() && *relative.begin() != "..";
}

// The copy's icons in every size folder of the user's hicolor theme, except `keep`.
void removeIcons(const std::string& helperID, const std::string& keep = {}) {
    // The id becomes a file name prefix below, so a malformed one, such as an empty text, must not
    // reach the matching.
    if (!DockApp::isHelperID(helperID)) return;
    for (const int side : iconSizes) {
        const auto apps = iconFolder() / (std::to_string(side) + "x" + std::to_string(side)) / "apps";
        std::error_code error;
        // A size folder that doesn't exist sets the error and ends the loop for that size; the
        // other sizes are still visited.
        for (std::filesystem::directory_iterator it(apps, error), end; !error && it != end; it.increment(error)) {
            const auto name = it->path().filename().string();
            // The apps folder is shared with other programs' icons. The dash after the id is part
            // of the match, as iconName builds names of the form id, dash, colour, dash, time.
            if (!name.starts_with(helperID + "-") || !name.ends_with(".png")) continue;
            if (!keep.empty() && name == keep + ".png") continue;
            if (!ownFile(it->path(), iconFolder())) continue;
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

void removeEntry(const std::string& helperID) {
    if (!DockApp::isHelperID(helperID)) return;
    const auto entry = entryOf(helperID);
    // The second test compares the paths as written: an id containing a slash would put the entry
    // in a subfolder, which ownFile alone would accept.
    if (!ownFile(entry, folder()) || entry.parent_path() != folder()) return;
    std::error_code ignored;
    std::filesystem::remove(entry, ignored);
}

// Reads the list afresh and writes it back without this copy, then deletes the token. From then on
// check refuses URLs that name the copy, because no record is found.
void dropRecord(const std::string& helperID) {
    auto list = all();
    std::erase_if(list, [&](const Helper& h) { return h.helperID == helperID; });
    save(list);
    QSettings settings;
    settings.beginGroup(tokenGroup);
    settings.remove(qt(helperID));
}

// Draws 128 bits from the system's generator and stores them as 32 hex digits, replacing any
// earlier token of the copy. The caller has to write the returned token into the entry, since
// check compares against the stored one.
std::string issueToken(const std::string& helperID) {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::string token;
    for (const auto word : words) {
        // Eight digits and the terminating null; the zero padding keeps the token's length fixed.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", word);
        token += hex;
    }
    QSettings settings;
    settings.beginGroup(tokenGroup);
    settings.setValue(qt(helperID), qt(token));
    return token;
}

// Host, app and names pass through the escaping because they come from outside; the helper id and
// the token are plain generated text and go in unescaped. StartupWMClass carries the helper id,
// the same value markWindow gives a window, which is how the launcher ties the two together.
std::string entryText(const Helper& helper, const std::string& iconName, const std::string& token) {
    return "[Desktop Entry]\nType=Application\nName=" + entryName(helper.appName, helper.host) +
           "\nExec=" + DuvoServices::desktopExec(helperProgram().string()) + " " + helper.helperID +
           "\nIcon=" + iconName + "\nTerminal=false\nStartupWMClass=" + helper.helperID + "\n" +
           std::string(DockApp::hostKey) + "=" + entryValue(helper.host) + "\n" + std::string(DockApp::appKey) + "=" +
           entryValue(helper.app) + "\nX-Duvo-AppName=" + entryValue(plain(helper.appName, longestName)) + "\n" +
           std::string(DockApp::tokenKey) + "=" + token + "\n";
}

// Written under a temporary name and renamed: the launcher never reads half an entry. The
// token is the copy's proof of origin, so only this user reads it.
std::optional<std::string> writeEntry(const Helper& helper, const std::string& iconName, const std::string& token) {
    const auto text = entryText(helper, iconName, token);
    QSaveFile out(QString::fromStdString(helper.path));
    // The order of this chain matters: permissions are narrowed before the text is written, so the
    // token is never in a file that others may read. If a step fails, commit isn't reached or
    // doesn't succeed, and QSaveFile leaves the earlier entry as it was.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(text.data(), qint64(text.size())) != qint64(text.size()) || !out.commit()) {
        return "The Dock helper's entry couldn't be written: " + out.errorString().toStdString();
    }
    return std::nullopt;
}

// Gives an empty text when the copy has no token, which check treats as a refusal.
std::string storedToken(const std::string& helperID) {
    QSettings settings;
    settings.beginGroup(tokenGroup);
    return settings.value(qt(helperID)).toString().toStdString();
}

// A user's theme with a cache of its own is read from that cache only, so it is brought up to
// date after our icons change; without one the launcher reads the folders themselves.
void refreshIconCache() {
    std::error_code error;
    if (!std::filesystem::exists(iconFolder() / "icon-theme.cache", error)) return;
    // Runs in the background, so callers go on before the cache is rebuilt, and a failure is
    // logged without undoing the icons. The "-t" option is for a user folder that has no
    // index.theme.
    run("gtk-update-icon-cache", {"-q", "-t", "-f", iconFolder().string()}, [](int status, const std::string& output) {
        if (status != 0) log("dock: the icon cache couldn't be updated: " + output);
    });
}

// The favourites layer: GNOME Shell's list of desktop-file ids. Tests name a folder of
// compiled schemas and keep the values in memory.
std::optional<std::filesystem::path> schemaFolder;

using Schema = CHandle<GSettingsSchema, g_settings_schema_unref>;
using Source = CHandle<GSettingsSchemaSource, g_settings_schema_source_unref>;
using Strings = CHandle<gchar*, g_strfreev>;

// Values written in one test stay until another folder is named.
CHandle<GSettingsBackend, g_object_unref> testBackend;

// The settings object of the favourites, or null when this desktop has none.
GSettings* favourites() {
    // The schema is looked up before a settings object is made because GSettings aborts the
    // process on an unknown schema or key. The caller owns the returned object and wraps it in
    // Settings.
    Schema schema;
    if (schemaFolder) {
        const Source source(
            g_settings_schema_source_new_from_directory(schemaFolder->c_str(), nullptr, FALSE, nullptr));
        if (source) schema.reset(g_settings_schema_source_lookup(source.get(), "org.gnome.shell", FALSE));
    } else if (auto* source = g_settings_schema_source_get_default()) {
        // The default source is borrowed from GLib and must not be unreferenced, hence the bare
        // pointer here and the owning handle in the branch above. TRUE searches the parent sources
        // as well.
        schema.reset(g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE));
    }
    if (!schema || !g_settings_schema_has_key(schema.get(), "favorite-apps")) return nullptr;
    return g_settings_new_full(schema.get(), schemaFolder ? testBackend.get() : nullptr, nullptr);
}

using Settings = CHandle<GSettings, g_object_unref>;

// Copies the strings out, because the array GSettings returns is freed when this function ends.
std::vector<std::string> favouriteList(GSettings* settings) {
    const Strings values(g_settings_get_strv(settings, "favorite-apps"));
    std::vector<std::string> list;
    for (auto* const* value = values.get(); value && *value; ++value) list.emplace_back(*value);
    return list;
}

bool setFavourites(GSettings* settings, const std::vector<std::string>& list) {
    // These pointers borrow from the list, which must stay unchanged until the call below returns.
    // GSettings expects a null pointer at the end of the array.
    std::vector<const gchar*> values;
    for (const auto& value : list) values.push_back(value.c_str());
    values.push_back(nullptr);
    const bool written = g_settings_set_strv(settings, "favorite-apps", values.data());
    // GSettings writes asynchronously; this waits until the change has been handed to the
    // backend's store.
    g_settings_sync();
    return written;
}

}  // namespace

// Records -----------------------------------------------------------------------------------------

std::string encode(const std::vector<Helper>& list) {
    Json array = Json::array();
    for (const auto& helper : list) {
        Json record{{"host", helper.host},         {"app", helper.app},   {"appName", helper.appName},
                    {"helperID", helper.helperID}, {"path", helper.path}};
        // The accent is left out when unset, and decode accepts a record without it. The five
        // other fields are required there.
        if (helper.accent) record["accent"] = *helper.accent;
        array.push_back(std::move(record));
    }
    return array.dump();
}

// Strict about shape and lenient about ids: one record that is no object or lacks a text field
// empties the whole result, even if good records came before it, whereas a well-formed record with
// a foreign id is skipped on its own.
std::vector<Helper> decode(std::string_view json) {
    // With exceptions turned off, unparsable text gives a discarded value, which is not an array
    // and so reads as an empty list.
    const Json parsed = Json::parse(json, nullptr, false);
    if (!parsed.is_array()) return {};
    std::vector<Helper> list;
    for (const auto& record : parsed) {
        if (!record.is_object()) return {};
        Helper helper;
        for (auto [key, field] : {std::pair{"host", &helper.host}, std::pair{"app", &helper.app},
                                  std::pair{"appName", &helper.appName}, std::pair{"helperID", &helper.helperID},
                                  std::pair{"path", &helper.path}}) {
            const auto value = record.find(key);
            if (value == record.end() || !value->is_string()) return {};
            *field = value->get<std::string>();
        }
        if (const auto accent = record.find("accent"); accent != record.end() && accent->is_string()) {
            helper.accent = accent->get<std::string>();
        }
        // Only an id of ours may name a file or a bus name.
        if (DockApp::isHelperID(helper.helperID)) list.push_back(std::move(helper));
    }
    return list;
}

std::vector<Helper> all() { return decode(QSettings().value(listKey).toString().toStdString()); }

// Replaces the whole list, so callers that change one record first read all() and write back the
// rest with it.
void save(const std::vector<Helper>& list) { QSettings().setValue(listKey, qt(encode(list))); }

// Places ------------------------------------------------------------------------------------------

namespace {
std::filesystem::path dataHome() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the base directory specification asks. If it is
    // unset or relative, HOME decides, and without HOME the result is /.local/share.
    if (dataHome && dataHome[0] == '/') return dataHome;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".local" / "share";
}
}  // namespace

std::filesystem::path folder() { return dataHome() / "applications"; }

std::filesystem::path iconFolder() { return dataHome() / "icons" / "hicolor"; }

std::filesystem::path helperProgram() {
    if (programOverride) return *programOverride;
    return BundleInfo::mainBundle() / "Contents" / "Library" / "Helpers" / "duvo-app-helper";
}

void useHelperProgram(std::optional<std::filesystem::path> program) { programOverride = std::move(program); }

// Refuses the text as a whole where plain would trim it: check compares host and app with the
// record exactly, so an altered id would no longer match. The length is in bytes, so 128 times "é"
// makes 256 and is refused.
bool acceptable(std::string_view text) {
    if (text.empty() || text.size() > longestID) return false;
    bool fine = true;
    Utf8::forEach(text, [&](const Utf8::Step& step) {
        const auto point = step.codePoint;
        fine = fine && point != Utf8::Step::invalid && !isControl(point) && point != '%' && point != '=' &&
               point != '\\';
    });
    return fine;
}

std::string entryValue(std::string_view text) {
    std::string out;
    // One pass over the input, so the backslashes added here are not escaped a second time.
    // Working byte by byte is fine for UTF-8, whose multi-byte characters contain no ASCII bytes.
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    // Leading blanks of a value are dropped by readers unless escaped.
    if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
    return out;
}

std::string entryName(std::string_view name, std::string_view host) {
    // Each part is cut to its limit before the label is built, and escaping comes last, so a cut
    // can't separate a backslash from the letter after it.
    return entryValue(DockApp::label(plain(name, longestName), plain(host, longestName)));
}

// Copies --------------------------------------------------------------------------------------------

std::variant<Helper, std::string> add(const std::string& app, const std::string& name, const std::string& host,
                                      const MacAccent::Colour& accent) {
    const auto list = all();
    for (const auto& known : list) {
        std::error_code error;
        // A known copy whose entry still exists is returned with its old icon and colour, whatever
        // accent was passed; at most it is pinned again. If the entry has gone, the code falls
        // through and builds the copy anew under the same id.
        if (known.host == host && known.app == app && std::filesystem::exists(entryOf(known.helperID), error)) {
            if (!isPinned(known)) pin(known);
            return known;
        }
    }
    if (!acceptable(app)) return std::string("The application's id can't name a Dock helper.");
    if (!acceptable(host)) return std::string("The Mac's name can't name a Dock helper.");
    const double started = monotonicSeconds();
    std::error_code error;
    if (!std::filesystem::is_regular_file(helperProgram(), error)) {
        return std::string("Duvo's Dock helper is missing from this copy of Duvo.");
    }
    std::filesystem::create_directories(folder(), error);
    if (error) return error.message();

    // The fields follow Helper's declaration order; the empty braces are the path, which is filled
    // in next because it depends on the id.
    Helper helper{host, app, plain(name, longestName), DockApp::helperID(app, host), {}, std::string(accent.systemName)};
    helper.path = entryOf(helper.helperID).string();
    const auto iconName = AppDock::iconName(helper.helperID, accent);
    // Icons come before the entry, so the launcher doesn't find an entry naming an icon that isn't
    // there. A failure part-way can leave some sizes written, which is why they are removed here.
    if (const auto problem = writeIcon(icon(app), accent, iconName)) {
        removeIcons(helper.helperID);
        return *problem;
    }
    if (const auto problem = writeEntry(helper, iconName, issueToken(helper.helperID))) {
        removeIcons(helper.helperID);
        return *problem;
    }
    // A copy made again keeps only the icons its entry names.
    removeIcons(helper.helperID, iconName);
    // Has to follow the removal of the old icons, or the cache would still list them.
    refreshIconCache();

    auto stored = list;
    // A record of the same id may be left from an entry that was deleted; taking it out first
    // keeps one record per id.
    std::erase_if(stored, [&](const Helper& h) { return h.helperID == helper.helperID; });
    stored.push_back(helper);
    save(stored);
    // A failed pin doesn't fail the call: the entry stands in the launcher's applications anyway,
    // and the log says which way it went.
    const bool pinned = pin(helper);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", monotonicSeconds() - started);
    log("dock: " + DockApp::label(helper.appName, plain(host, longestName)) + " made" +
        (pinned ? " and pinned" : ", NOT pinned") + " in " + seconds + " s at " + helper.path);
    return helper;
}

void recolour(const std::vector<Helper>& helpers, const MacAccent::Colour& accent) {
    std::vector<Helper> changed;
    for (const auto& helper : helpers) {
        // An unset accent differs from any colour, so a record stored without one is redrawn.
        if (helper.accent == std::string(accent.systemName) || !DockApp::isHelperID(helper.helperID)) continue;
        Helper coloured = helper;
        // The path is worked out from the id again and not taken from the record, since writeEntry
        // writes wherever it points.
        coloured.path = entryOf(helper.helperID).string();
        coloured.accent = std::string(accent.systemName);
        const auto iconName = AppDock::iconName(helper.helperID, accent);
        auto problem = writeIcon(icon(helper.app), accent, iconName);
        // Reuses the stored token where add issues a new one, so the rewritten entry still carries
        // the value that check compares.
        if (!problem) problem = writeEntry(coloured, iconName, storedToken(helper.helperID));
        if (problem) {
            removeIcons(helper.helperID, {});
            log("dock: " + helper.appName + "’s icon couldn’t be recoloured: " + *problem);
            continue;
        }
        removeIcons(helper.helperID, iconName);
        changed.push_back(std::move(coloured));
    }
    if (changed.empty()) return;
    refreshIconCache();
    // Read again so that records outside this call are kept. Matches are replaced in place, which
    // preserves the order and doesn't bring back a copy that is no longer stored.
    auto list = all();
    for (auto& record : list) {
        for (const auto& coloured : changed) {
            if (record.helperID == coloured.helperID) record = coloured;
        }
    }
    save(list);
    std::string names;
    for (const auto& coloured : changed) names += (names.empty() ? "" : ", ") + coloured.appName;
    log("dock: " + names + " (" + changed.front().host + ") now ringed in " + std::string(accent.systemName));
}

// Leaving comes first and is not waited for, so the copy may still be running while its files are
// deleted. The record goes last; the log line then tells whether the entry really went.
void remove(const Helper& helper) {
    leave(helper);
    unpin(helper);
    removeEntry(helper.helperID);
    removeIcons(helper.helperID);
    dropRecord(helper.helperID);
    std::error_code error;
    log("dock: " + helper.appName + " (" + helper.host + ") removed; entry there: " +
        (std::filesystem::exists(entryOf(helper.helperID), error) ? "true" : "false"));
}

void forget(const Helper& helper) {
    // A running copy keeps its files, record and token, so a later call can finish the job once it
    // has ended.
    if (running(helper)) return;
    removeEntry(helper.helperID);
    removeIcons(helper.helperID);
    dropRecord(helper.helperID);
    log("dock: " + helper.appName + " (" + helper.host + ") was taken out of the Dock there; its helper is gone");
}

// A missing bus, a failed call or an id without a bus name all read as not running. The question
// to the bus blocks until it is answered.
bool running(const Helper& helper) {
    const auto name = DockApp::busName(helper.helperID);
    if (name.empty()) return false;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const auto owned = bus.interface()->isServiceRegistered(qt(name));
    return owned.isValid() && owned.value();
}

void arrive(const Helper& helper) {
    if (!DockApp::isHelperID(helper.helperID) || running(helper)) return;
    QProcess process;
    process.setProgram(QString::fromStdString(helperProgram().string()));
    process.setArguments({"--by-duvo", qt(helper.helperID)});
    // The copy is started detached and outlives this process, so it must not hold on to this
    // process's input and output.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) log("dock: " + helper.appName + " didn’t start: " + process.errorString().toStdString());
}

void leave(const Helper& helper) {
    if (!running(helper)) return;
    const auto name = qt(DockApp::busName(helper.helperID));
    auto call = QDBusMessage::createMethodCall(name, qt(DockApp::objectPath(name.toStdString())),
                                               qt(AppBus::dockInterface), "leave");
    // The copy may quit between the test above and this call; without this the bus could start a
    // service just to tell it to leave.
    call.setAutoStartService(false);
    // The reply is not looked at; the 5000 ms merely limit how long the call stays pending.
    QDBusConnection::sessionBus().asyncCall(call, 5000);
}

std::optional<Helper> ownedBy(const std::string& sender) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || sender.empty()) return std::nullopt;
    for (const auto& helper : all()) {
        // Costs one blocking bus call per stored copy. A name without an owner gives an invalid
        // reply and is passed over.
        const auto owner = bus.interface()->serviceOwner(qt(DockApp::busName(helper.helperID)));
        if (owner.isValid() && owner.value().toStdString() == sender) return helper;
    }
    return std::nullopt;
}

namespace {

// Collects the differences of all bytes before answering, so the time taken doesn't show how much
// of a token was right. For example, 'a' against 'b' leaves 3 in the result, and later equal bytes
// can't clear it.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The item's value, percent-decoded; empty when it is missing.
std::string queryValue(std::string_view url, const char* name) {
    const QUrlQuery query(QUrl(qt(url)));
    return query.queryItemValue(name, QUrl::FullyDecoded).toStdString();
}

}  // namespace

std::optional<DockApp::Request> check(std::string_view url, double now, std::string* refusal) {
    // Lives as long as the process and holds the time of each copy's last accepted request, not of
    // refused ones.
    static std::map<std::string, double> lastAsked;
    const auto request = DockApp::parse(url);
    if (!request) return std::nullopt;
    auto refuse = [&](std::string why) -> std::optional<DockApp::Request> {
        if (refusal) *refusal = std::move(why);
        return std::nullopt;
    };
    const auto helperID = queryValue(url, "helper");
    const auto list = DockApp::isHelperID(helperID) ? all() : std::vector<Helper>{};
    const auto copy =
        std::find_if(list.begin(), list.end(), [&](const Helper& helper) { return helper.helperID == helperID; });
    // The id comes straight from the URL here and may hold anything, so it is stripped and cut
    // before it goes into the reason. Past this point it equals a stored id.
    if (copy == list.end()) return refuse("no copy of Duvo's named " + plain(helperID, longestName));
    const auto token = queryValue(url, "token");
    const auto stored = storedToken(helperID);
    // The test for an empty stored token matters on its own: a copy without a token must be
    // refused, not matched by a URL that has none either.
    if (token.empty() || stored.empty() || !sameText(token, stored)) {
        return refuse("the token of " + helperID + " does not match");
    }
    if (copy->host != request->host || copy->app != request->app) {
        return refuse(helperID + " stands for " + copy->app + " on " + copy->host);
    }
    // After a request accepted at 10.0, one at 10.4 is refused and one at 10.5 passes, since 0.5
    // is not below the limit. The refused one doesn't lengthen the wait.
    if (const auto last = lastAsked.find(helperID); last != lastAsked.end() && now - last->second < 0.5) {
        return refuse(helperID + " asked again within 0.5 s");
    }
    lastAsked[helperID] = now;
    return request;
}

// Favourites ----------------------------------------------------------------------------------------

void useSchemaFolder(std::optional<std::filesystem::path> folder) {
    schemaFolder = std::move(folder);
    // Each folder named gets a new, empty memory backend; naming none drops it and returns to the
    // desktop's own settings.
    testBackend.reset(schemaFolder ? g_memory_settings_backend_new() : nullptr);
}

bool hasFavourites() { return Settings(favourites()) != nullptr; }

bool matches(std::string_view entry, const Helper& helper) { return entry == helper.helperID + ".desktop"; }

bool isPinned(const Helper& helper) {
    const Settings settings(favourites());
    if (!settings) {
        std::error_code error;
        return DockApp::isHelperID(helper.helperID) && std::filesystem::exists(entryOf(helper.helperID), error);
    }
    const auto list = favouriteList(settings.get());
    return std::any_of(list.begin(), list.end(), [&](const std::string& entry) { return matches(entry, helper); });
}

std::set<std::string> pinnedIDs() {
    std::set<std::string> pinned;
    for (const auto& helper : all()) {
        if (isPinned(helper)) pinned.insert(helper.helperID);
    }
    return pinned;
}

bool pin(const Helper& helper) {
    const Settings settings(favourites());
    if (!settings || !DockApp::isHelperID(helper.helperID)) return false;
    auto list = favouriteList(settings.get());
    // An entry already in the list counts as success and keeps its place, so pinning twice adds no
    // duplicate.
    if (std::any_of(list.begin(), list.end(), [&](const std::string& entry) { return matches(entry, helper); })) {
        return true;
    }
    list.push_back(helper.helperID + ".desktop");
    // Reads the list back through a new settings object, so true means the entry is there and not
    // merely that the write was accepted.
    return setFavourites(settings.get(), list) && isPinned(helper);
}

void unpin(const Helper& helper) {
    const Settings settings(favourites());
    if (!settings) return;
    auto list = favouriteList(settings.get());
    // Removes every occurrence and returns without writing when there was none, which leaves the
    // user's list untouched.
    if (std::erase_if(list, [&](const std::string& entry) { return matches(entry, helper); }) == 0) return;
    setFavourites(settings.get(), list);
}

void run(const std::string& program, const std::vector<std::string>& arguments,
         std::function<void(int status, const std::string& output)> done) {
    // Has no parent and deletes itself in whichever handler below ends the run. Both handlers need
    // the event loop, so done is called after this function has returned.
    auto* process = new QProcess;
    process->setProgram(QString::fromStdString(program));
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    process->setArguments(list);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Shared by the two handlers and emptied on first use, so done is called at most once; an
    // empty done is allowed.
    auto finish = std::make_shared<std::function<void(int, const std::string&)>>(std::move(done));
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        // Other errors, a crash for one, are left to the finished signal, which reports them as -1
        // through the exit status. A program that failed to start sends no finished signal.
        if (error != QProcess::FailedToStart) return;
        if (*finish) std::exchange(*finish, nullptr)(-1, process->errorString().toStdString());
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process, [process, finish](int status, QProcess::ExitStatus how) {
        const auto output = QString::fromUtf8(process->readAll()).trimmed().toStdString();
        if (*finish) std::exchange(*finish, nullptr)(how == QProcess::NormalExit ? status : -1, output);
        process->deleteLater();
    });
    // Started after the handlers are connected, so a failure to start can't be missed.
    process->start();
}

}  // namespace duvo::AppDock
