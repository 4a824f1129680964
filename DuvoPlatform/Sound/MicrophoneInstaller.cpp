#include "DuvoPlatform/Sound/MicrophoneInstaller.h"

#include "DuvoPlatform/Sound/detail/PulseClient.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QProcess>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>


extern char** environ;

namespace duvo {
namespace {

std::string joined(const std::string& folder, std::string_view file) { return folder + "/" + std::string(file); }

std::string trimmed(std::string text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    return text.substr(start);
}

bool ownedByRootAndClosed(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A path inside the running application's Contents folder (the program is Contents/MacOS/…).
std::optional<std::filesystem::path> contentsFile(const std::string& relative) {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return executable.parent_path().parent_path() / relative;
}

// The process the note names, while it runs the driver's command: a process that ended and
// whose id went to another program is never it.
std::optional<pid_t> notedProcess(const MicrophoneInstaller::Setup& setup) {
    if (!setup.processNote) return std::nullopt;
    std::ifstream note(*setup.processNote);
    long long id = 0;
    if (!(note >> id) || id <= 1 || id > std::numeric_limits<pid_t>::max()) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(id) + "/cmdline", std::ios::binary);
    std::vector<std::string> command;
    for (std::string argument; std::getline(file, argument, '\0');) command.push_back(argument);
    if (command != MicrophoneInstaller::processCommand(setup)) return std::nullopt;
    return static_cast<pid_t>(id);
}

// Whether a process runs: gone, or ended and waiting for whichever process took it over to
// collect it, it does not.
bool running(pid_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return false;
    const auto name = stat.rfind(") ");
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z' && stat[name + 2] != 'X';
}

// Waits up to `limit` for a process that is not Duvo's child to end.
bool ended(pid_t process, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (running(process)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct FileActions {
    posix_spawn_file_actions_t actions{};
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

MicrophoneInstall::Places MicrophoneInstaller::systemPlaces() {
    return {DUVO_PIPEWIRE_MODULE_DIR, "/etc/pipewire", "/etc/systemd/user"};
}

std::string MicrophoneInstaller::packageSource() { return DUVO_MICROPHONE_HELPER_SOURCE; }

std::optional<std::string> MicrophoneInstaller::bundled() {
    const auto folder = contentsFile("lib/duvo/microphone");
    std::error_code error;
    if (!folder || !std::filesystem::exists(*folder / MicrophoneInstall::moduleFile, error)) return std::nullopt;
    return folder->string();
}

std::optional<std::string> MicrophoneInstaller::bundledHelper() {
    const auto helper = contentsFile("Library/Helpers/" + std::string(MicrophoneInstall::helperFile));
    std::error_code error;
    if (!helper || !std::filesystem::exists(*helper, error)) return std::nullopt;
    return helper->string();
}

std::optional<std::string> MicrophoneInstaller::version(const std::optional<std::string>& folder) {
    if (!folder) return std::nullopt;
    std::ifstream file(joined(*folder, MicrophoneInstall::versionFile));
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    line = trimmed(line);
    if (line.empty()) return std::nullopt;
    return line;
}

MicrophoneInstall::Status MicrophoneInstaller::status() { return status(Setup{}); }

MicrophoneInstall::Status MicrophoneInstaller::status(const Setup& setup) {
    std::error_code error;
    const bool present =
        std::filesystem::exists(joined(setup.places.moduleFolder, MicrophoneInstall::moduleFile), error) &&
        std::filesystem::exists(joined(setup.places.configFolder, MicrophoneInstall::configFile), error);
    // Files whose service is not running in this person's sound server (a start that failed, a
    // removal whose service did not stop) give the viewer no device: not installed until the
    // server has the devices.
    if (!present || !setup.loaded()) return MicrophoneInstall::Status::notInstalled;
    return MicrophoneInstall::status(version(setup.places.moduleFolder).value_or("0"), version(setup.bundledFolder));
}

bool MicrophoneInstaller::waitForDevices() {
    for (int look = 0; look < 40; ++look) {
        // A new connection each time: a connection made before the devices came may not list them.
        if (detail::PulseClient().sinkExists("DuvoMicrophoneFeed_UID")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

bool MicrophoneInstaller::isTrustedSource(const std::string& folder) {
    return ownedByRootAndClosed(folder) && ownedByRootAndClosed(joined(folder, MicrophoneInstall::moduleFile));
}

bool MicrophoneInstaller::isTrustedHelper(const std::string& helper) {
    return ownedByRootAndClosed(std::filesystem::path(helper).parent_path().string()) && ownedByRootAndClosed(helper);
}

bool MicrophoneInstaller::installable() { return installable(Setup{}); }

bool MicrophoneInstaller::installable(const Setup& setup) {
    if (!setup.helper || !setup.bundledFolder) return false;
    std::error_code error, sourceError;
    const auto folder = std::filesystem::weakly_canonical(*setup.bundledFolder, error);
    const auto source = std::filesystem::weakly_canonical(setup.helperSource, sourceError);
    return !error && !sourceError && folder == source && isTrustedHelper(*setup.helper) &&
           isTrustedSource(*setup.bundledFolder);
}

MicrophoneInstaller::Outcome MicrophoneInstaller::run(bool remove) { return run(remove, Setup{}); }

MicrophoneInstaller::Outcome MicrophoneInstaller::run(bool remove, const Setup& setup) {
    constexpr const char* notInside = "This Duvo has no Duvo Microphone inside.";
    if (!setup.helper || (!remove && !setup.bundledFolder)) return Outcome::failed(notInside);
    // The helper copies only from the package's folder: from any other the copy would fail.
    if (!remove && !installable(setup)) return Outcome::failed(fromThePackage);
    if (!isTrustedHelper(*setup.helper)) {
        return Outcome::failed("Duvo Microphone can only be removed by Duvo's own installed copy.");
    }
    const CommandResult privileged = setup.runCommand(MicrophoneInstall::script(*setup.helper, !remove));
    if (!privileged.started) return Outcome::failed(privileged.errorText);
    if (privileged.exitStatus != 0) {
        if (MicrophoneInstall::wasCancelled(privileged.exitStatus)) return {Outcome::Kind::cancelled, {}};
        const std::string text = trimmed(privileged.errorText);
        return Outcome::failed(text.empty() ? "The privileged step ended with status " +
                                                  std::to_string(privileged.exitStatus) + "."
                                            : text);
    }
    // The one process that carries the devices starts or ends; the sound server and its other
    // clients go on as they were.
    if (!setup.userManager()) {
        if (remove && !endProcess(setup)) return Outcome::failed(serviceNotStopped);
        // A process that could not start is logged; the device wait below then fails the install.
        if (!remove) startProcess(setup);
        if (!remove && !setup.devicesAppeared()) return Outcome::failed("Duvo Microphone did not appear.");
        return {};
    }
    // The person's manager reads the helper's unit files again, then starts or stops the service.
    const auto failed = [](const CommandResult& result) { return !result.started || result.exitStatus != 0; };
    const std::string systemctl = "/usr/bin/systemctl";
    const CommandResult reloaded = setup.runCommand({systemctl, "--user", "daemon-reload"});
    if (failed(reloaded)) EventLog::write("sound", "reloading the user services failed: " + trimmed(reloaded.errorText));
    const CommandResult changed = setup.runCommand({systemctl, "--user", remove ? "stop" : "start", serviceName});
    if (failed(changed)) {
        EventLog::write("sound", std::string(remove ? "stopping " : "starting ") + serviceName +
                                     " failed: " + trimmed(changed.errorText));
        // The devices stay in the running sound server until the service ends: not done yet.
        if (remove) return Outcome::failed(serviceNotStopped);
    }
    if (!remove && !setup.devicesAppeared()) return Outcome::failed("Duvo Microphone did not appear.");
    return {};
}

std::optional<std::string> MicrophoneInstaller::runtimeNote() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    return joined(runtime, "duvo-microphone.pid");
}

std::vector<std::string> MicrophoneInstaller::processCommand(const Setup& setup) {
    return {pipewireProgram, "-c", joined(setup.places.configFolder, MicrophoneInstall::configFile)};
}

void MicrophoneInstaller::startAtLogin() { startAtLogin(Setup{}); }

void MicrophoneInstaller::startAtLogin(const Setup& setup) {
    if (setup.userManager()) return;
    std::error_code error;
    if (!std::filesystem::exists(joined(setup.places.moduleFolder, MicrophoneInstall::moduleFile), error) ||
        !std::filesystem::exists(joined(setup.places.configFolder, MicrophoneInstall::configFile), error))
        return;
    startProcess(setup);
}

bool MicrophoneInstaller::startProcess(const Setup& setup) {
    if (notedProcess(setup)) {
        if (setup.loaded()) return true;
        // Its sound server ended (a logout without a session manager to end it too): it carries
        // no devices any more and gives way to a new one.
        endProcess(setup);
    } else if (setup.loaded()) {
        return true;
    }
    const std::vector<std::string> command = processCommand(setup);
    QProcess process;
    process.setProgram(QString::fromStdString(command.front()));
    QStringList arguments;
    for (auto argument = command.begin() + 1; argument != command.end(); ++argument)
        arguments << QString::fromStdString(*argument);
    process.setArguments(arguments);
    // The modules as the service finds them: the driver's beside the sound server's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::string modules = setup.places.moduleFolder;
    if (modules != DUVO_PIPEWIRE_MODULE_DIR) modules += std::string(":") + DUVO_PIPEWIRE_MODULE_DIR;
    environment.insert("PIPEWIRE_MODULE_DIR", QString::fromStdString(modules));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory("/");
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Apart from Duvo, as the service would run it: the devices stay when Duvo ends or restarts.
    qint64 id = 0;
    if (!process.startDetached(&id)) {
        EventLog::write("sound", "Duvo Microphone's process couldn't be started: " + process.errorString().toStdString());
        return false;
    }
    if (setup.processNote) std::ofstream(*setup.processNote, std::ios::trunc) << id << "\n";
    EventLog::write("sound", "no user service manager here: Duvo Microphone's process started (" +
                                 std::to_string(id) + ")");
    return true;
}

bool MicrophoneInstaller::endProcess(const Setup& setup) {
    const std::optional<pid_t> process = notedProcess(setup);
    if (process) {
        kill(*process, SIGTERM);
        // It tears its devices down and ends within moments; one that hangs is made to.
        if (!ended(*process, std::chrono::seconds(5))) {
            kill(*process, SIGKILL);
            if (!ended(*process, std::chrono::seconds(1))) return false;
        }
        EventLog::write("sound", "Duvo Microphone's process ended (" + std::to_string(*process) + ")");
    }
    std::error_code ignored;
    if (setup.processNote) std::filesystem::remove(*setup.processNote, ignored);
    // No process of Duvo's, yet the devices are there: someone else runs the driver.
    return process || !setup.loaded();
}

MicrophoneInstaller::CommandResult MicrophoneInstaller::runProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return {false, -1, "Nothing to run."};
    std::array<int, 2> pipe{};
    if (pipe2(pipe.data(), O_CLOEXEC) != 0) return {false, -1, std::strerror(errno)};
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, pipe[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &files.actions, nullptr, argv.data(), environ);
    close(pipe[1]);
    if (spawned != 0) {
        close(pipe[0]);
        return {false, -1, std::strerror(spawned)};
    }
    // Read to the end before waiting, so a chatty program never blocks on a full pipe.
    std::string errorText;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t count = read(pipe[0], buffer.data(), buffer.size());
        if (count > 0) {
            errorText.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {true, exitStatus, errorText};
}

}  // namespace duvo
