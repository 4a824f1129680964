#pragma once

#include "DuvoKit/Sound/MicrophoneInstall.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Support/DesktopSession.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// Installs and removes the virtual audio driver (the PipeWire module with its version file, the
// configuration of the client process that runs it, and the user service that starts that
// process) through the application's privileged helper, then starts or stops the person's own
// driver process, and tells whether it is installed and current. Installed means the running
// sound server has the driver's devices and its files are in the system folders.
//
// The process is a client of the running sound server that loads the module in a context of its
// own: its devices come and go with it, and the server and its other streams go on untouched.
// Where a systemd user manager serves the login, the process is the user service, which starts
// with the sound server; elsewhere Duvo starts the same command itself (at install, and at each
// start of Duvo while the sound server lacks the devices) and notes its id, so that a removal by
// any later run can end it.
class MicrophoneInstaller {
public:
    MicrophoneInstaller() = delete;

    struct Outcome {
        enum class Kind { failed, done, cancelled };
        Kind kind = Kind::done;
        std::string text;  // why it failed

        static Outcome failed(std::string text) { return {Kind::failed, std::move(text)}; }
        bool operator==(const Outcome&) const = default;
    };

    struct CommandResult {
        bool started = true;
        int exitStatus = 0;
        std::string errorText;  // standard error, or why the program did not start
    };
    using CommandRunner = std::function<CommandResult(const std::vector<std::string>& arguments)>;

    // Where things are and how the outside steps run; the defaults are the real ones.
    struct Setup {
        MicrophoneInstall::Places places = systemPlaces();
        std::optional<std::string> bundledFolder = bundled();
        std::optional<std::string> helper = bundledHelper();
        // The one folder the helper takes the module from, fixed when Duvo was built: the
        // package's application folder.
        std::string helperSource = packageSource();
        CommandRunner runCommand = runProgram;
        // Waits (up to the device wait) until the driver's devices are there; false when they
        // never came.
        std::function<bool()> devicesAppeared = waitForDevices;
        // Whether the running sound server has the driver's devices now.
        std::function<bool()> loaded = AudioDevices::microphoneInstalled;
        // Whether a user manager runs the driver's service; without one Duvo runs its process.
        std::function<bool()> userManager = DesktopSession::userManagerRuns;
        // The file noting the process Duvo started, in the login's private runtime folder; none
        // without that folder.
        std::optional<std::string> processNote = runtimeNote();
    };

    static constexpr const char* serviceNotStopped =
        "Duvo Microphone was removed, but its devices stay until you log out and in again.";
    // The user service that runs the driver in the person's sound server.
    static constexpr const char* serviceName = "duvo-microphone.service";
    // The program the service runs; Duvo runs it the same way where no user manager does.
    static constexpr const char* pipewireProgram = "/usr/bin/pipewire";

    // Why this copy of Duvo cannot install the driver, for the person at the host.
    static constexpr const char* fromThePackage = "Install Duvo from its package to add its sound devices.";

    static MicrophoneInstall::Places systemPlaces();
    static std::optional<std::string> runtimeNote();
    static std::string packageSource();
    // The application's installed folder holding the module and its version file.
    static std::optional<std::string> bundled();
    // The application's privileged helper, which pkexec runs to install or remove the driver.
    static std::optional<std::string> bundledHelper();
    // The version file's text in `folder`; none without a folder or a readable, non-empty file.
    static std::optional<std::string> version(const std::optional<std::string>& folder);

    // Whether an install can work from this copy: it carries the driver and its helper, runs
    // from the folder the helper takes the module from, and root owns both, closed to others.
    static bool installable();
    static bool installable(const Setup& setup);

    // Reads the disk and asks the sound server on every call.
    static MicrophoneInstall::Status status();
    static MicrophoneInstall::Status status(const Setup& setup);

    // Blocks for the password prompt and the commands: call it off the main thread. After a
    // privileged step that succeeded it starts (install) or stops (removal) the person's own
    // driver process, through their systemd user manager where one runs: the driver's devices
    // come or go in the running sound server, and no other application's sound is touched.
    static Outcome run(bool remove);
    static Outcome run(bool remove, const Setup& setup);

    // Where no user manager runs, what the service would have done at login: starts the driver's
    // process when its files are installed and the sound server lacks its devices. Blocks for a
    // look at the sound server: call it off the main thread.
    static void startAtLogin();
    static void startAtLogin(const Setup& setup);

    // The driver's own process, as the service runs it: the command, and starting and ending
    // it. Starting ends a noted process first when the sound server lacks the devices (one left
    // from a sound server that ended), and starts nothing while the server has them; it is
    // false when the process could not be started. Ending ends only the noted process, and only
    // while its command is still the driver's: false when that process would not end.
    static std::vector<std::string> processCommand(const Setup& setup);
    static bool startProcess(const Setup& setup);
    static bool endProcess(const Setup& setup);

    // Starts the program (an absolute path, no search), standard output to /dev/null, and
    // collects its standard error and exit status.
    static CommandResult runProgram(const std::vector<std::string>& arguments);

    // The device wait: up to 40 looks at the sound server, 0.25 s apart, for the feed device.
    static bool waitForDevices();

    // Only a folder and module that root owns and nobody else may write can be the source of
    // an install: the user must not be able to put their own file there.
    static bool isTrustedSource(const std::string& folder);
    // Likewise the helper that runs as root: the file and its folder.
    static bool isTrustedHelper(const std::string& helper);
};

}  // namespace duvo
