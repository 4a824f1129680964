#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// One installed application as its desktop entry describes it. On Linux the entry's desktop
// id stands for the bundle identifier.
struct DesktopEntry {
    // The file name without ".desktop"; an entry in a subfolder has the folder's name and "-"
    // in front, as freedesktop.org's desktop-entry standard names it.
    std::string id;
    std::string name;
    std::filesystem::path file;
    // The real path of the program the entry starts (TryExec, else the first word of Exec,
    // searched in PATH); empty when it cannot be found.
    std::string executable;
    std::string startupWMClass;
    // Exec passes the program arguments beyond the file and URL placeholders (%f %F %u %U) and
    // the entry's own (%i %c %k): "mousepad --preferences" is a settings entry of mousepad's.
    bool startsWithArguments = false;
    // The entry's Icon: a theme icon name or an absolute file.
    std::string icon;
    // Hidden=true: the entry is deleted; counts as a background-only application.
    bool hidden = false;
    // NoDisplay=true: not shown in menus; counts as an agent.
    bool noDisplay = false;
};

// The installed applications through GIO's desktop-entry reading.
class DesktopEntries {
public:
    DesktopEntries() = delete;

    // The XDG data folders: $XDG_DATA_DIRS in order (absolute ones only), and the user's own
    // ($XDG_DATA_HOME, else ~/.local/share; none without either).
    static std::vector<std::filesystem::path> systemDataFolders();
    static std::optional<std::filesystem::path> userDataFolder();

    // The "applications" folder of each XDG data folder, in $XDG_DATA_DIRS order, then the
    // one of $XDG_DATA_HOME (~/.local/share). Built once per process.
    static const std::vector<std::filesystem::path>& folders();

    // Every readable entry of the folders and their direct subfolders (not deeper); for an id
    // found twice the first wins: earlier folders before later ones, and within a folder the
    // entries before the subfolders', each in name order. Folders that cannot be read and
    // entries GIO refuses are skipped. Callable from any thread.
    static std::vector<DesktopEntry> scan(const std::vector<std::filesystem::path>& folders);

    // The application that owns a window, by one fixed rule and never by text from a viewer:
    // 1. the entry whose program is the executable of the window's process (_NET_WM_PID, read
    //    through /proc); when several entries start that program, the one whose StartupWMClass
    //    or id names the window's WM_CLASS (an id also by its last dotted part, in any case:
    //    "org.xfce.mousepad" names "Mousepad"), else the first that declares no StartupWMClass
    //    and starts the program with no arguments of its own, else the first that declares no
    //    StartupWMClass (an entry that declares one owns no window of another class);
    // 2. else the entry whose StartupWMClass equals the WM_CLASS class or instance;
    // 3. else the entry whose id equals the WM_CLASS class or instance, else the first whose
    //    id's last dotted part does, in any case (a Flatpak-style "org.example.Sketch");
    // 4. else none, and the caller takes the WM_CLASS itself.
    static const DesktopEntry* owner(const std::vector<DesktopEntry>& entries, std::optional<std::int32_t> pid,
                                     const std::string& instance, const std::string& wmClass);

    // The executable of a running process; empty when it cannot be read.
    static std::string executableOf(std::int32_t pid);

    // Starts the entry's program through GIO, which runs Exec without a shell and with no file
    // arguments. The process id of the started program, or none when it did not start (or
    // GIO handed the start to D-Bus activation, which tells no process).
    static std::optional<std::int32_t> launch(const DesktopEntry& entry);

    // A desktop id a viewer may name: letters, digits, ".", "_" and "-" only, so it can
    // never be a path.
    static bool safeID(const std::string& id);
};

}  // namespace duvo
