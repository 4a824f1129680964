#pragma once

#include <optional>
#include <string>
#include <vector>

namespace duvo {

// What the program answers before it needs a display: its options, its version, and whether
// the display it was given can hold it.
namespace CommandLine {

// Every option, the self-checks' among them.
std::string help();
// "Duvo, Version 1.0 (1)", from the application folder's Info.plist.
std::string version();

// The environment's display and session, as the start reads them.
struct Display {
    std::string platform;    // QT_QPA_PLATFORM
    std::string x11;         // DISPLAY
    std::string wayland;     // WAYLAND_DISPLAY
    std::string session;     // XDG_SESSION_TYPE
    bool x11Answers = false;  // whether an X server answers at `x11` (read by `probed`)
};
Display environment();
// The environment's, with whether its X server answers.
Display probed();

// Exit status of a start without a display Duvo can run on.
constexpr int noDisplayStatus = 69;
// One sentence for the person when the display cannot hold Duvo; nothing when it can.
std::optional<std::string> displayProblem(const Display& display);
// Whether the desktop is a Wayland session, where the host reaches only X11 (Xwayland) windows.
bool waylandSession(const Display& display);
// The warning Duvo shows in a Wayland session.
constexpr const char* waylandWarning =
    "This is a Wayland session: only windows of X11 applications (Xwayland) can be shared.";

}  // namespace CommandLine

}  // namespace duvo
