#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// The run marker the watchdog reads, and the two login items: an XDG autostart entry that
// starts Duvo at login and a systemd user unit that starts the watchdog (WatchdogUnit's text). Every file error is
// ignored: a missing marker or login item only means no restart after a crash.
namespace DuvoServices {

// The status of a login item, as its file says.
enum class Status {
    notRegistered,
    enabled,
    notFound,
    // The entry is there with Hidden=true or X-GNOME-Autostart-enabled=false: the person
    // switched it off, so it is left off.
    declined,
};

// One login item: its label in log lines, the file that registers it and that file's text.
struct LoginItem {
    std::string label;
    std::filesystem::path file;
    std::string contents;
    // False when the installed application lacks the program the item starts.
    bool inApp = true;
    // A link that enables the item (the unit's place in default.target.wants); none for none.
    std::optional<std::filesystem::path> enabledBy;
};

// "on", "not registered", "not found in the app"; a declined entry reads "not registered".
std::string word(Status status);
Status status(const LoginItem& item);

// The two items for the application folder `bundle` started through `executable`, with the
// user's configuration folder ($XDG_CONFIG_HOME or ~/.config).
std::vector<LoginItem> loginItems(const std::filesystem::path& bundle, const std::filesystem::path& executable,
                                  const std::filesystem::path& configFolder);

// Duvo's own entry in the applications menu (`dataFolder`/applications, with its icon): it starts
// Duvo from the menu, and it handles "duvo-app" URLs, so a launcher copy clicked while Duvo is
// not running starts it with the copy's URL.
LoginItem menuEntry(const std::filesystem::path& executable, const std::filesystem::path& dataFolder);

// The text of a mimeapps.list with `entry` as the default handler of `mimeType`, everything else
// kept: the key is replaced where the section holds it, added to the section, or the section is
// added.
std::string withDefault(const std::string& mimeapps, const std::string& mimeType, const std::string& entry);

// Makes the menu entry the "duvo-app" handler in `configFolder`/mimeapps.list and puts Duvo's
// icon (`icon`, SVG bytes) in the user's hicolor theme under `dataFolder`; logs what fails.
void claimScheme(const LoginItem& entry, const std::filesystem::path& configFolder,
                 const std::filesystem::path& dataFolder, const std::string& icon);

// A desktop entry's Exec value for a program path: quoted, so a folder name with blanks, quotes
// or percent signs stays one argument.
std::string desktopExec(const std::string& program);

// Has the user's service manager start the unit, without waiting, and logs the outcome. A
// unit just `written` is read anew, enabled for every login and restarted, so one running
// an older file gives way at once (`daemon-reload`, `enable`, `restart`); one registered
// before is started when it is not running (`start`).
void startUnit(const LoginItem& unit, bool written);

// Registers the items that are not registered (or not found), and those that start another
// copy of the program than this one, and logs each one's status. A unit written is started
// afresh, one registered before is started when it is not running, where a user service
// manager runs.
void registerItems(const std::vector<LoginItem>& items);

void markRunning();
// `register` is a reserved word in C++: the items of this run. Where no user service manager
// runs, Duvo starts the watchdog itself.
void registerItems();
void markQuit();

}  // namespace DuvoServices

}  // namespace duvo
