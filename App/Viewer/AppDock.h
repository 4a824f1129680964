#pragma once

#include "DuvoKit/Pairing/MacAccent.h"

#include "DuvoKit/Companions/DockApp.h"

#include <QImage>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QWindow;

// The launcher copies of remote applications: one desktop entry per application and host in
// the user's applications folder, whose program is Duvo's own `duvo-app-helper` with the
// copy's id as its one argument, with ringed icons in the user's hicolor theme and, where the
// desktop keeps a favourites list (GNOME Shell's "favorite-apps"), a place in it. A copy runs
// while its bus name has an owner. No instance state; main thread only.
namespace duvo::AppDock {

// One copy, as stored under "DuvoDockApps".
struct Helper {
    std::string host;      // the host's id on this viewer (the key of its link)
    std::string app;       // the remote application's id
    std::string appName;   // its display name as the picker gave it
    std::string helperID;  // DockApp::helperID(app, host): also the entry's file name and WM_CLASS
    std::string path;      // the desktop entry
    std::optional<std::string> accent;  // the systemName of the ring's colour
    friend bool operator==(const Helper&, const Helper&) = default;
};

// The stored list, read afresh on every call: data that is not a JSON array of records reads as
// none, and records whose id is not a copy id are dropped.
std::vector<Helper> all();
void save(const std::vector<Helper>& list);
std::string encode(const std::vector<Helper>& list);
std::vector<Helper> decode(std::string_view json);

// $XDG_DATA_HOME/applications (else ~/.local/share/applications) and the user's hicolor theme.
std::filesystem::path folder();
std::filesystem::path iconFolder();
// The helper program of this copy of Duvo; tests point it elsewhere.
std::filesystem::path helperProgram();
void useHelperProgram(std::optional<std::filesystem::path> program);

// Whether a text from the other computer may stand as an application id or host id in a copy:
// UTF-8 of 1 to 255 bytes, without control characters, "%", "=" or "\".
bool acceptable(std::string_view text);
// The entry's Name: the label with control characters removed and capped, as Desktop Entry
// text (the escapes "\s", "\n", "\t", "\r", "\\").
std::string entryName(std::string_view name, std::string_view host);
// Desktop Entry escaping of one string value.
std::string entryValue(std::string_view text);

// Makes (or finds) the copy and pins it; the record, or the error's text. Refused texts, a
// missing helper program or a failed write leave nothing behind.
std::variant<Helper, std::string> add(const std::string& app, const std::string& name, const std::string& host,
                                      const MacAccent::Colour& accent);
// Re-rings the icons of those copies whose colour differs.
void recolour(const std::vector<Helper>& helpers, const MacAccent::Colour& accent);
// Tells the copy to leave, unpins it and deletes its entry and icons; drops its record.
void remove(const Helper& helper);
// Deletes a copy no longer in the launcher, unless it runs.
void forget(const Helper& helper);
// Starts the copy in the background ("--by-duvo"), unless it runs.
void arrive(const Helper& helper);
// Tells a running copy to go without closing anything.
void leave(const Helper& helper);
bool running(const Helper& helper);
// The stored copy whose bus name `sender` (a unique bus name) owns; none otherwise.
std::optional<Helper> ownedBy(const std::string& sender);

// A "duvo-app" URL can come from any program of this user, so it is acted on only when its
// "helper" is a stored copy, its token is the one that copy's entry carries, its host and
// application are those of the copy's record, and that copy asked no less than 0.5 s before
// (`now`, monotonic seconds). None otherwise, with the reason in `refusal`; a URL
// DockApp::parse rejects gives none with an empty refusal.
std::optional<DockApp::Request> check(std::string_view url, double now, std::string* refusal);

// The favourites layer -------------------------------------------------------------------------
// Whether this desktop keeps a favourites list Duvo can edit.
bool hasFavourites();
// Looks the favourites up in that folder of compiled schemas, with values kept in memory, in
// place of the desktop's own settings (for tests).
void useSchemaFolder(std::optional<std::filesystem::path> folder);
// A favourites entry names the copy when it is the copy's desktop-file id.
bool matches(std::string_view entry, const Helper& helper);
// Without a favourites list a copy stands in the launcher while its entry exists.
bool isPinned(const Helper& helper);
std::set<std::string> pinnedIDs();
bool pin(const Helper& helper);
void unpin(const Helper& helper);
// The launcher follows its settings by itself: nothing to wait for or restart.
inline void dockReady() {}
inline void restartDock() {}
// Runs a tool without a shell and without blocking: `done` gets its status (-1 when it could
// not start) and its trimmed combined output.
void run(const std::string& program, const std::vector<std::string>& arguments,
         std::function<void(int status, const std::string& output)> done);

// Icons --------------------------------------------------------------------------------------
inline constexpr int iconSizes[] = {16, 32, 64, 128, 256, 512};
QImage icon(const std::string& bundleID);
// The source's middle 824/1024 filling an s × s square, ringed in the colour's light tone.
QImage ringed(const QImage& source, int side, const MacAccent::Colour& ring);
// Writes the ringed sizes as "<hicolor>/<s>x<s>/apps/<name>.png"; the error's text on failure.
std::optional<std::string> writeIcon(const QImage& source, const MacAccent::Colour& ring, const std::string& name);
// The single 1024-pixel image shown as 512 points, the ring 100 to 130 pixels inside each edge;
// drawn `side` pixels square where a smaller one is all that is shown.
QImage ringedIcon(const std::string& bundleID, const MacAccent::Colour& accent, int side = 1024);
// "<helperID>-<systemName>-<seconds since 1970>": a new name per write, so the launcher's
// icon cache cannot show the old ring.
std::string iconName(const std::string& helperID, const MacAccent::Colour& accent);

// Gives the window the copy's id as WM_CLASS, so the launcher counts it as the copy's.
void markWindow(QWindow& window, const std::string& helperID);

}  // namespace duvo::AppDock
