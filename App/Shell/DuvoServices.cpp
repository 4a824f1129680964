/*
 * Keeps Duvo's startup files, menu entry, URL handler and run marker in step with the running
 * program. The files on disk are the only record: status derives an item's state from them,
 * registerItems writes what is not in order, and startUnit then passes the unit to systemctl. The
 * menu entry takes the same path and has to be registered before claimScheme, which does nothing
 * for an entry that is not enabled. Failures are logged and the remaining work goes on, so a start
 * of Duvo does not depend on any of this. markRunning and markQuit write and remove the marker
 * around a run.
 */
#include "App/Shell/DuvoServices.h"

#include "App/Viewer/AppDock.h"

#include "DuvoKit/Companions/RunMarker.h"
#include "DuvoKit/Companions/WatchdogUnit.h"
#include "DuvoPlatform/Support/BundleInfo.h"
#include "DuvoPlatform/Support/DesktopSession.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace duvo::DuvoServices {

namespace {

// The same file name as the menu entry's; the two do not collide because one lies in the
// configuration folder's "autostart" and the other in the data folder's "applications".
constexpr const char* autostartName = "com.fenwarik.duvo.desktop";
constexpr const char* menuEntryName = "com.fenwarik.duvo.desktop";
constexpr const char* iconName = "com.fenwarik.duvo";
constexpr const char* schemeType = "x-scheme-handler/duvo-app";
constexpr const char* watchdogProgram = "DuvoWatchdog";

// Nothing when the file cannot be opened, an empty string when it is empty. status needs the first
// case to tell a missing item from one with other text.
std::optional<std::string> readText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The person's "no": the entry deleted (Hidden) or switched off in a desktop's startup settings.
bool hidden(const std::string& entry) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
    }
    return false;
}

// The line that names the program an item starts ("Exec=" of an entry, "ExecStart=" of a unit).
std::string programLine(const std::string& text) {
    // Gives the whole first matching line, key included, or an empty string. status compares only
    // this line, so an item whose other lines differ from the current contents is not rewritten.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Exec=") || line.starts_with("ExecStart=")) return line;
    }
    return {};
}

// Neither the folder's error nor the result of write is looked at: without the folder, open fails,
// and QSaveFile remembers a write error and makes commit return false, keeping the old file.
bool writeFile(const std::filesystem::path& file, const std::string& contents) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(contents.data(), static_cast<qint64>(contents.size()));
    return out.commit();
}

std::string quoted(const std::string& text, const std::string& escapedChars) {
    std::string out = "\"";
    for (char c : text) {
        if (escapedChars.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string doubled(const std::string& text, char c) {
    std::string out;
    for (char each : text) {
        out += each;
        if (each == c) out += c;
    }
    return out;
}

// Where no user manager would start the watchdog, Duvo starts it itself, apart from its own
// process so that it outlives it. A watchdog already running keeps its place: the new one ends.
void startWatchdog(const std::filesystem::path& program) {
    qint64 pid = 0;
    if (QProcess::startDetached(QString::fromStdString(program.string()), {}, QString(), &pid)) {
        EventLog::write("app", "watchdog: no user service manager here: started by Duvo (" + std::to_string(pid) + ")");
    } else {
        EventLog::write("app", "watchdog: no user service manager here, and it couldn’t be started");
    }
}

}  // namespace

// The switch covers all four values, so the last line is reached only by a number outside the
// enum.
std::string word(Status status) {
    switch (status) {
    case Status::enabled:
        return "on";
    case Status::notFound:
        return "not found in the app";
    case Status::notRegistered:
    case Status::declined:
        return "not registered";
    }
    return "unknown (" + std::to_string(static_cast<int>(status)) + ")";
}

// The order of the checks matters: a missing program outranks whatever the file says, and the
// person's "no" is seen before the program line is compared. An entry switched off therefore stays
// off even when it names another copy's path.
Status status(const LoginItem& item) {
    if (!item.inApp) return Status::notFound;
    const auto text = readText(item.file);
    if (!text) return Status::notRegistered;
    if (hidden(*text)) return Status::declined;
    // Written by a copy of Duvo at another path (a build folder, then the installed one): login
    // would start the old program, so it counts as not registered and is written anew.
    if (programLine(*text) != programLine(item.contents)) return Status::notRegistered;
    std::error_code ignored;
    // A unit whose file is right but whose link is gone would not start at login, so it counts as
    // not registered and registerItems makes both again. Items without a link are judged by their
    // file alone.
    if (item.enabledBy && !std::filesystem::is_symlink(*item.enabledBy, ignored)) return Status::notRegistered;
    return Status::enabled;
}

// Readers undo the layers from the outside in, so they must be added in this order. /opt/50%/a$b
// becomes /opt/50%%/a$b, then "/opt/50%%/a\$b" with its quotes, and last "/opt/50%%/a\\$b".
std::string desktopExec(const std::string& program) {
    // An Exec argument: "%" doubled and the program quoted, then every backslash doubled once
    // more, as desktop-entry string values are unescaped before the command line is split.
    const auto inner = quoted(doubled(program, '%'), "\"`$\\");
    return doubled(inner, '\\');
}

std::vector<LoginItem> loginItems(const std::filesystem::path& bundle, const std::filesystem::path& executable,
                                  const std::filesystem::path& configFolder) {
    LoginItem app{.label = "start at login", .file = configFolder / "autostart" / autostartName};
    app.contents = "[Desktop Entry]\nType=Application\nName=Duvo\nExec=" + desktopExec(executable.string()) +
                   "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";

    const auto watchdog = bundle / "Contents" / "MacOS" / watchdogProgram;
    const auto units = configFolder / "systemd" / "user";
    const std::string unitName(WatchdogUnit::fileName);
    LoginItem agent{.label = "watchdog", .file = units / unitName};
    std::error_code ignored;
    agent.inApp = std::filesystem::is_regular_file(watchdog, ignored);
    // Empty when the folder's path cannot stand in a unit (a relative path, a control character).
    agent.contents = WatchdogUnit::text(watchdog.string()).value_or("");
    // systemd starts what is linked in this folder together with the user's default target; the
    // unit file alone would not be started at login.
    agent.enabledBy = units / "default.target.wants" / unitName;
    return {app, agent};
}

LoginItem menuEntry(const std::filesystem::path& executable, const std::filesystem::path& dataFolder) {
    LoginItem entry{.label = "applications menu", .file = dataFolder / "applications" / menuEntryName};
    // The %u, which stands for the clicked URL, is added after desktopExec, as that would double
    // its percent sign into a literal one. The MimeType has to be the type claimScheme enters in
    // mimeapps.list.
    entry.contents = "[Desktop Entry]\nType=Application\nName=Duvo\nComment=Windows of another computer's "
                     "applications, each in a window of its own\nExec=" +
                     desktopExec(executable.string()) + " %u\nIcon=" + iconName +
                     "\nTerminal=false\nCategories=Network;RemoteAccess;\nMimeType=" + schemeType + ";\n";
    return entry;
}

// Works line by line and changes the key only inside the default section; the same key under
// another header is kept. Running it on its own result gives the same text, which lets claimScheme
// skip the write.
std::string withDefault(const std::string& mimeapps, const std::string& mimeType, const std::string& entry) {
    const std::string header = "[Default Applications]";
    const auto line = mimeType + "=" + entry;
    std::istringstream in(mimeapps);
    std::vector<std::string> lines;
    for (std::string each; std::getline(in, each);) lines.push_back(each);
    bool inSection = false;
    bool placed = false;
    std::optional<std::size_t> sectionEnd;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with('[')) {
            // Holds the index of the header after the first default section. It stays empty when
            // that section runs to the end of the file, and the insertion then counts back from
            // the last line.
            if (inSection && !sectionEnd) sectionEnd = i;
            inSection = lines[i] == header;
            continue;
        }
        if (inSection && lines[i].starts_with(mimeType + "=")) {
            lines[i] = line;
            placed = true;
        }
    }
    if (!placed) {
        const bool hasSection = std::find(lines.begin(), lines.end(), header) != lines.end();
        if (!hasSection) {
            // Parts the new section from the text before it; an empty file, or one that ends in a
            // blank line, gets no extra one.
            if (!lines.empty() && !lines.back().empty()) lines.push_back("");
            lines.push_back(header);
            lines.push_back(line);
        } else {
            // After the section's last key, before the blank lines that part it from the next.
            auto at = sectionEnd.value_or(lines.size());
            while (at > 0 && lines[at - 1].empty()) --at;
            // With the header at 0, one key at 1, a blank line at 2 and the next header at 3, the
            // position goes back from 3 to 2, so the new key follows the existing one directly.
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
        }
    }
    std::string out;
    for (const auto& each : lines) out += each + "\n";
    return out;
}

void claimScheme(const LoginItem& entry, const std::filesystem::path& configFolder,
                 const std::filesystem::path& dataFolder, const std::string& icon) {
    // An entry the person hid, or one that could not be written, must not become the handler for
    // the URLs.
    if (status(entry) != Status::enabled) return;
    const auto list = configFolder / "mimeapps.list";
    // A missing list counts as empty, so the result is a new file with just the section and its
    // key.
    const auto before = readText(list).value_or("");
    const auto after = withDefault(before, schemeType, entry.file.filename().string());
    if (after != before && !writeFile(list, after)) {
        EventLog::write("app", entry.label + ": couldn’t claim duvo-app URLs: couldn't write " + list.string());
    }
    const auto iconFile = dataFolder / "icons" / "hicolor" / "scalable" / "apps" / (std::string(iconName) + ".svg");
    // An icon that could not be loaded arrives empty and leaves the present file alone; a missing
    // file compares as different and is written.
    if (!icon.empty() && readText(iconFile) != icon && !writeFile(iconFile, icon)) {
        EventLog::write("app", entry.label + ": couldn't write " + iconFile.string());
    }
}

void startUnit(const LoginItem& unit, bool written) {
    const auto name = unit.file.filename().string();
    const auto label = unit.label;
    // The callbacks run after startUnit has returned, so they hold copies of the label and name
    // and no reference to the unit.
    auto started = [label](int status, const std::string& output) {
        EventLog::write("app", label + (status == 0 ? ": started" : ": couldn’t be started: " + output));
    };
    // One registered before: started if it is not running (stopped, or failed), left alone if it is.
    if (!written) {
        AppDock::run("systemctl", {"--user", "start", name}, started);
        return;
    }
    // The manager reads unit files only when told to. A watchdog still running from the
    // folder's old place is replaced by the new one at once, not at the next login.
    AppDock::run("systemctl", {"--user", "daemon-reload"}, [name, label, started](int reloaded, const std::string& why) {
        if (reloaded != 0) {
            EventLog::write("app", label + ": the user's service manager couldn’t reload: " + why);
            return;
        }
        AppDock::run("systemctl", {"--user", "enable", name}, [name, label, started](int status, const std::string& output) {
            if (status != 0) return started(status, output);
            // restart also starts a unit that is not running, so a first registration needs no
            // command of its own.
            AppDock::run("systemctl", {"--user", "restart", name}, started);
        });
    });
}

void registerItems(const std::vector<LoginItem>& items) {
    for (const auto& item : items) {
        const auto before = status(item);
        // An item without its program comes in here only to have the reason logged; nothing is
        // written for it. A declined one gets just the status line below.
        if (before == Status::notRegistered || before == Status::notFound) {
            std::string failure;
            if (!item.inApp) {
                failure = "the app holds no program for it";
            } else if (item.contents.empty()) {
                failure = "the app's path cannot be written in " + item.file.filename().string();
            } else if (!writeFile(item.file, item.contents)) {
                failure = "couldn't write " + item.file.string();
            } else if (item.enabledBy) {
                std::error_code error;
                std::filesystem::create_directories(item.enabledBy->parent_path(), error);
                // create_symlink fails where something already exists, so the old link goes first.
                // Each call sets the error code anew and the last one decides: a folder that could
                // not be made shows up as a failed link.
                std::filesystem::remove(*item.enabledBy, error);
                std::filesystem::create_symlink(item.file, *item.enabledBy, error);
                if (error) failure = error.message();
                if (!error && DesktopSession::userManagerRuns()) startUnit(item, true);
            }
            if (!failure.empty()) EventLog::write("app", item.label + ": couldn’t be registered: " + failure);
        } else if (before == Status::enabled && item.enabledBy && DesktopSession::userManagerRuns()) {
            startUnit(item, false);
        }
        // Reads the files again, so the line tells what is on disk after the attempt and not what
        // was intended.
        EventLog::write("app", item.label + ": " + word(status(item)));
    }
}

void markRunning() {
    if (const auto file = RunMarker::url()) RunMarker::write(*file, static_cast<std::int32_t>(::getpid()));
}

void registerItems() {
    const auto config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
    if (config.empty()) return;
    const auto program = QCoreApplication::applicationFilePath().toStdString();
    const auto bundle = BundleInfo::mainBundle();
    const auto items = loginItems(bundle, program, config);
    registerItems(items);
    // The autostart item keeps the default inApp of true, so this condition turns on the
    // watchdog's program being there.
    if (!DesktopSession::userManagerRuns() &&
        std::all_of(items.begin(), items.end(), [](const LoginItem& item) { return item.inApp; })) {
        startWatchdog(bundle / "Contents" / "MacOS" / watchdogProgram);
    }
    const auto data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    if (data.empty()) return;
    const auto entry = menuEntry(program, data);
    registerItems({entry});
    QFile icon(":/duvo/app/AppIcon.svg");
    claimScheme(entry, config, data, icon.open(QIODevice::ReadOnly) ? icon.readAll().toStdString() : std::string());
}

// Leaves the marker in place unless RunMarker::says accepts its text for this process's id. The
// view handed over points into the text read above, which has to live until the call returns.
void markQuit() {
    const auto file = RunMarker::url();
    if (!file) return;
    const auto text = readText(*file);
    if (!RunMarker::says(text ? std::optional<std::string_view>(*text) : std::nullopt,
                         static_cast<std::int32_t>(::getpid())))
        return;
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
}

}  // namespace duvo::DuvoServices
