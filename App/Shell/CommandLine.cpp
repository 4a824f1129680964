/*
 * Builds the help and version texts and judges whether there is an X11 display to run on.
 * environment() only copies variables, and probed() adds a real connection attempt.
 * displayProblem() and waylandSession() then decide from the Display alone, without asking the
 * system again. displayProblem() needs a probed() value for X11, since environment() leaves
 * x11Answers false, which reads as no answer.
 */
#include "App/Shell/CommandLine.h"

#include "App/Shell/Windows.h"
#include "App/Viewer/SelfChecks/SelfChecks.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace duvo::CommandLine {

namespace {

// An unset variable and an empty one both come back as empty text, so callers need only test
// empty().
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

// The self-check options and the exit status come from their own constants, so this text follows
// when those change.
std::string help() {
    return "Usage: duvo [OPTION]... [duvo-app:URL]...\n"
           "Opens single windows of applications running on another computer with Duvo, and shares\n"
           "this computer's windows with them. Needs an X11 display. Started again, it brings the\n"
           "running Duvo's window to the front or hands it the duvo-app: URLs.\n"
           "\n"
           "  --help             this text, then ends\n"
           "  --version          the version, then ends\n"
           "  --picker           opens the Windows window at start\n"
           "  --settings WORD    opens Settings at start (its one pane, Sharing, whatever WORD says)\n"
           "  --welcome          opens the first-run welcome\n"
           "  --pairing-preview  shows both pairing panels with a sample code\n"
           "  --restarted        started again by the watchdog after Duvo ended unexpectedly\n"
           "  --connect ADDRESS  adds the computer at ADDRESS (host or host:port) and connects\n"
           "  --open ID          opens a window of application ID on the first ready host\n"
           "  --launch ID        starts application ID on the first ready host and opens its window\n"
           "  --open-seconds S   how long --open and --launch keep trying\n"
           "  --dock-add IDS     launcher copies of the first ready host's applications (IDS comma-separated)\n"
           "  --dock-remove IDS  removes those launcher copies\n"
           "  --mic-probe NAME   records from the sound input NAME and ends (exit 1: no such input,\n"
           "                     2: the recording did not start)\n"
           "  --render-ui DIR    draws the windows into PNGs in DIR and ends (exit 1: one not written)\n"
           "  --settings-shot DIR  with --settings, draws the Sharing pane and the host's panels into DIR\n"
           "  --check-updates    checks the update feed at start\n"
           "\n"
           "For tests only:\n"
           "  --test-control     a same-user D-Bus object that reads the shown code and confirms it\n"
           "  --test-settings    honours the host's test settings\n"
           "\n" +
           std::string(SelfChecks::help) +
           "\n"
           "Exit status: 0 when it ran and quit; " +
           std::to_string(noDisplayStatus) + " when there is no X11 display to run on.\n";
}

std::string version() {
    std::error_code error;
    // The link names the running program however it was started: /opt/D/Contents/MacOS/Duvo gives
    // the folder /opt/D. With the error code a failed read doesn't throw, and the folder stays
    // empty.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // The program is Contents/MacOS/Duvo inside the application folder.
    const auto bundle = error ? std::filesystem::path() : program.parent_path().parent_path().parent_path();
    return "Duvo, " + Windows::aboutVersion(bundle).toStdString();
}

Display environment() {
    return {variable("QT_QPA_PLATFORM"), variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"),
            false};
}

Display probed() {
    Display display = environment();
    if (!display.x11.empty()) {
        xcb_connection_t* connection = xcb_connect(display.x11.c_str(), nullptr);
        // xcb_connect returns an object even when connecting failed, so only the error check tells
        // whether the display answers. That failed object has to be disconnected too.
        display.x11Answers = connection && xcb_connection_has_error(connection) == 0;
        if (connection) xcb_disconnect(connection);
    }
    return display;
}

// Returns the text to show, or nothing when Duvo can run. With QT_QPA_PLATFORM "offscreen" an
// empty DISPLAY is no problem; with "xcb" or no platform set, the display must have answered.
std::optional<std::string> displayProblem(const Display& display) {
    // Pictures drawn off screen need no display.
    if (!display.platform.empty() && !display.platform.starts_with("xcb")) return std::nullopt;
    if (display.x11Answers) return std::nullopt;
    // Only failures get here; an empty name tells "none set" from "set but silent".
    if (display.x11.empty())
        return "Duvo needs an X11 display and none is set (DISPLAY is empty): start it in a desktop session.";
    return "Duvo needs an X11 display and the one DISPLAY names (" + display.x11 + ") does not answer.";
}

// Either sign is enough, and a DISPLAY set beside them doesn't change the answer: a Wayland
// session can offer X11 as well.
bool waylandSession(const Display& display) { return !display.wayland.empty() || display.session == "wayland"; }

}  // namespace duvo::CommandLine
