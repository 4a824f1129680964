/*
 * Exercises installing and removing Duvo's microphone driver against a temporary root instead of
 * the real system folders. SetUp lays out a bundled source and a working helper under that root,
 * then fills a Setup whose folders and callbacks lead back to the fixture. A test changes that
 * Setup or the files, calls run with false to install or true to remove, and compares the outcome,
 * the files left under the root and the recorded commands. The helper really runs, so whatever
 * depends on a completed install is skipped unless the tests run as root.
 */
#include "DuvoPlatform/Sound/MicrophoneInstaller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

namespace duvo {
namespace {

namespace fs = std::filesystem;
using Kind = MicrophoneInstaller::Outcome::Kind;
using MicrophoneInstall::Status;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Makes missing parent folders first and replaces what the file held. The stream is a temporary,
// so the file is flushed and closed before the function returns.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The search goes on after the inserted value, so a value that itself contains the name is not
// replaced again and cannot loop forever. The name must not be empty, since an empty one is found
// at every position.
void replaceAll(std::string& text, const std::string& name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
}

// A temporary root: the application's folder, the system folders the driver goes to, the
// privileged helper made from its template for those folders, and a runner that runs what
// pkexec would run, without pkexec, and takes note of the rest.
class MicrophoneInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // QTemporaryDir makes its folder for the owner alone; 0755 lets others enter and read it,
        // but not write.
        chmod(root.path().toLocal8Bit().constData(), 0755);
        writeFile(application / MicrophoneInstall::moduleFile, "module bytes");
        writeFile(application / MicrophoneInstall::versionFile, "12\n");
        writeFile(application / MicrophoneInstall::configFile, contents(DUVO_MICROPHONE_CONFIG));
        writeFile(application / MicrophoneInstall::unitFile, contents(DUVO_MICROPHONE_UNIT));
        setup.places = {(base / "usr/lib/pipewire-0.3").string(), (base / "etc/pipewire").string(),
                        (base / "etc/systemd/user").string()};
        // The source the installer looks at and the one the helper copies from start out equal.
        // Tests make them differ to see the install refused.
        setup.bundledFolder = application.string();
        setup.helperSource = application.string();
        std::string helperText = contents(DUVO_MICROPHONE_HELPER_TEMPLATE);
        replaceAll(helperText, "@DUVO_MICROPHONE_SOURCE@", application.string());
        replaceAll(helperText, "@DUVO_MICROPHONE_MODULE_FOLDER@", setup.places.moduleFolder);
        replaceAll(helperText, "@DUVO_MICROPHONE_CONFIG_FOLDER@", setup.places.configFolder);
        replaceAll(helperText, "@DUVO_MICROPHONE_UNIT_FOLDER@", setup.places.unitFolder);
        // The helper carries the hash of exactly these bytes, the same ones written as the module
        // above. A test that changes the module file afterwards therefore makes it disagree with
        // the helper.
        replaceAll(helperText, "@DUVO_MICROPHONE_SHA256@", hashOf("module bytes"));
        writeFile(helper, helperText);
        chmod(helper.c_str(), 0755);
        setup.helper = helper.string();
        // Reads the fixture's flag at each call, so a test can change what the sound server
        // reports after SetUp has run.
        setup.loaded = [this] { return loaded; };
        // The user manager's path; Duvo's own process is tested against a real sound server
        // (MicrophoneDriverLoading.*).
        setup.userManager = [] { return true; };
        setup.processNote.reset();
        // Each command is recorded before anything is decided, so a refused or failed one is still
        // seen. A command other than pkexec is not run and gets a default result, which the
        // install test expects to count as success. For pkexec, a set pkexecStatus stands in for
        // its exit status; otherwise the program after it runs directly, with the rights of the
        // test process.
        setup.runCommand = [this](const std::vector<std::string>& arguments) {
            commands.push_back(arguments);
            if (arguments.front() != "/usr/bin/pkexec") return MicrophoneInstaller::CommandResult{};
            if (pkexecStatus) return MicrophoneInstaller::CommandResult{true, *pkexecStatus, "Not authorized.\n"};
            return MicrophoneInstaller::runProgram({arguments.begin() + 1, arguments.end()});
        };
    }

    // The text is passed as $1, with "hash" filling $0, so the shell does not interpret it. printf
    // '%s' adds no newline, which would change the hash. The result goes to the error stream
    // because errorText is what is read here, and the first 64 characters are the SHA-256 digits
    // without the line end.
    static std::string hashOf(const std::string& text) {
        const auto result = MicrophoneInstaller::runProgram(
            {"/bin/sh", "-c", "printf '%s' \"$1\" | /usr/bin/sha256sum | /usr/bin/cut -d' ' -f1 >&2", "hash", text});
        return result.errorText.substr(0, 64);
    }

    // The commands after the privileged step.
    std::vector<std::vector<std::string>> unprivileged() const {
        std::vector<std::vector<std::string>> found;
        for (const auto& command : commands)
            if (command.front() != "/usr/bin/pkexec") found.push_back(command);
        return found;
    }
    bool serviceTouched() const { return !unprivileged().empty(); }
    // The reload comes first so that the user's systemd knows of unit files just added or removed
    // before it is asked to start or stop the service. Comparing whole lists checks this order as
    // well.
    static std::vector<std::vector<std::string>> serviceCommands(const char* verb) {
        return {{"/usr/bin/systemctl", "--user", "daemon-reload"},
                {"/usr/bin/systemctl", "--user", verb, MicrophoneInstaller::serviceName}};
    }
    fs::path installedUnit() const { return fs::path(setup.places.unitFolder) / MicrophoneInstall::unitFile; }
    // The link in pipewire.service.wants is what makes systemd start the unit together with
    // pipewire.service.
    fs::path enabledUnit() const {
        return fs::path(setup.places.unitFolder) / "pipewire.service.wants" / MicrophoneInstall::unitFile;
    }
    fs::path oldServerFragment() const {
        return fs::path(setup.places.configFolder) / "pipewire.conf.d" / MicrophoneInstall::configFile;
    }

    // Counts the entries directly inside the folder. A folder that does not exist sets the error
    // and counts as 0, so a test need not know whether the helper created it.
    std::size_t filesIn(const std::string& folder) const {
        std::error_code error;
        std::size_t count = 0;
        for (auto entry = fs::directory_iterator(folder, error); !error && entry != fs::directory_iterator(); ++entry)
            ++count;
        return count;
    }

    QTemporaryDir root;
    // Members are initialised in the order they are declared: root must stay before base, and base
    // before the two paths built from it.
    fs::path base = root.path().toStdString();
    fs::path application = base / "opt/duvo/Duvo.app/Contents/lib/duvo/microphone";
    fs::path helper = base / "opt/duvo/Duvo.app/Contents/Library/Helpers" / MicrophoneInstall::helperFile;
    bool loaded = true;
    MicrophoneInstaller::Setup setup;
    // While this is empty, the runner really runs the helper.
    std::optional<int> pkexecStatus;
    std::vector<std::vector<std::string>> commands;
};

// Installed means the running sound server has the driver, not only that its files are there.
TEST_F(MicrophoneInstallerTest, StatusFollowsTheInstalledFilesVersionsAndTheRunningServer) {
    struct Case {
        bool module, config;
        std::optional<std::string> installedVersion;
        bool serverHasIt;
        Status status;
    };
    // The bundled version is 12. An installed 13 still counts as installed, while 7 is outdated,
    // which a comparison as text would get wrong because "7" sorts after "12". With both files
    // there but no version file the status is outdated, and a server without the driver gives
    // notInstalled even when the files and version are right.
    const Case cases[] = {
        {false, false, std::nullopt, false, Status::notInstalled}, {true, false, "12", true, Status::notInstalled},
        {false, true, "12", true, Status::notInstalled},           {true, true, "12", true, Status::installed},
        {true, true, "13", true, Status::installed},               {true, true, "7", true, Status::outdated},
        {true, true, std::nullopt, true, Status::outdated},        {true, true, "12", false, Status::notInstalled},
        {false, false, std::nullopt, true, Status::notInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << c.config << c.installedVersion.value_or("-") << c.serverHasIt);
        // Clears what the previous case installed but leaves opt, where the bundled version is
        // read from.
        fs::remove_all(base / "usr");
        fs::remove_all(base / "etc");
        fs::create_directories(setup.places.moduleFolder);
        fs::create_directories(setup.places.configFolder);
        if (c.module) writeFile(fs::path(setup.places.moduleFolder) / MicrophoneInstall::moduleFile, "x");
        if (c.config) writeFile(fs::path(setup.places.configFolder) / MicrophoneInstall::configFile, "x");
        if (c.installedVersion)
            writeFile(fs::path(setup.places.moduleFolder) / MicrophoneInstall::versionFile, *c.installedVersion);
        loaded = c.serverHasIt;
        EXPECT_EQ(MicrophoneInstaller::status(setup), c.status);
    }
}

// The helper puts the files in place and enables the service for everyone; the person's own
// service is then started, or stopped, and the sound server is never restarted.
TEST_F(MicrophoneInstallerTest, InstallsStartsTheServiceStopsItAndRemoves) {
    if (geteuid() != 0) GTEST_SKIP() << "the source must be root's own";
    // An earlier version's fragment, which had the sound server itself load the module.
    writeFile(oldServerFragment(), "context.modules = [ { name = libpipewire-module-duvo-microphone } ]");
    // Captured by reference, so the second install below can meet devices that stay away without a
    // new callback.
    bool appeared = true;
    setup.devicesAppeared = [&] { return appeared; };
    EXPECT_EQ(MicrophoneInstaller::run(false, setup), MicrophoneInstaller::Outcome{});
    EXPECT_EQ(contents(fs::path(setup.places.moduleFolder) / MicrophoneInstall::moduleFile), "module bytes");
    EXPECT_EQ(contents(fs::path(setup.places.configFolder) / MicrophoneInstall::configFile),
              contents(DUVO_MICROPHONE_CONFIG));
    EXPECT_EQ(contents(installedUnit()), contents(DUVO_MICROPHONE_UNIT));
    EXPECT_EQ(fs::read_symlink(enabledUnit()), installedUnit());
    EXPECT_FALSE(fs::exists(oldServerFragment()));
    // The module and its version file. Without the version file the status checked next would be
    // outdated.
    EXPECT_EQ(filesIn(setup.places.moduleFolder), 2u);
    EXPECT_EQ(MicrophoneInstaller::status(setup), Status::installed);
    EXPECT_EQ(unprivileged(), serviceCommands("start"));

    // The files are in place and the commands succeed again, yet the install fails: the devices
    // decide.
    appeared = false;
    EXPECT_EQ(MicrophoneInstaller::run(false, setup), MicrophoneInstaller::Outcome::failed("Duvo Microphone did not appear."));

    // Drops the start commands of both installs, so that the list compared at the end holds those
    // of the removal alone.
    commands.clear();
    EXPECT_EQ(MicrophoneInstaller::run(true, setup), MicrophoneInstaller::Outcome{});
    EXPECT_EQ(MicrophoneInstaller::status(setup), Status::notInstalled);
    EXPECT_EQ(filesIn(setup.places.moduleFolder), 0u);
    EXPECT_FALSE(fs::exists(fs::path(setup.places.configFolder) / MicrophoneInstall::configFile));
    EXPECT_FALSE(fs::exists(installedUnit()));
    // Asks for the link itself. exists would follow it and also be false for a link left behind
    // whose unit file is gone.
    EXPECT_FALSE(fs::is_symlink(enabledUnit()));
    EXPECT_EQ(unprivileged(), serviceCommands("stop"));
}

TEST_F(MicrophoneInstallerTest, AModuleWhoseHashDiffersIsRefusedWithNothingCopied) {
    if (geteuid() != 0) GTEST_SKIP() << "the source must be root's own";
    // The helper still expects the hash of "module bytes".
    writeFile(application / MicrophoneInstall::moduleFile, "other bytes");
    const auto outcome = MicrophoneInstaller::run(false, setup);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(filesIn(setup.places.moduleFolder) + filesIn(setup.places.configFolder), 0u);
    // The helper's failure ends the run before any systemctl command is sent.
    EXPECT_FALSE(serviceTouched());
}

// Root runs the helper and copies the module: a file or folder the user may change is refused
// before anything runs.
TEST_F(MicrophoneInstallerTest, RefusesAHelperOrSourceOthersMayWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "the source must be root's own";
    const fs::path paths[] = {application, application / MicrophoneInstall::moduleFile, helper, helper.parent_path()};
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        const auto mode = fs::status(path).permissions();
        // Adds the one permission to a path that is otherwise acceptable, so that permission alone
        // explains the refusal.
        fs::permissions(path, fs::perms::others_write, fs::perm_options::add);
        EXPECT_EQ(MicrophoneInstaller::run(false, setup).kind, Kind::failed);
        // True for the helper and its folder. A removal runs the helper too, so it must be refused
        // as well; for the source paths this test checks the install alone.
        if (path.string().starts_with(helper.parent_path().string())) {
            EXPECT_EQ(MicrophoneInstaller::run(true, setup).kind, Kind::failed);
        }
        EXPECT_TRUE(commands.empty());
        // Restored at once, so the next path is judged by its own mode.
        fs::permissions(path, mode);
    }
    // With every mode restored a removal goes through, even though nothing was installed, which
    // shows that the refusals came from the modes.
    EXPECT_EQ(MicrophoneInstaller::run(true, setup), MicrophoneInstaller::Outcome{});
}

// The helper copies from the package's folder alone: a copy of Duvo laid out anywhere else (or
// one whose files others may change) cannot install, says so, and asks for no password.
TEST_F(MicrophoneInstallerTest, OnlyThePackagesFolderCanInstall) {
    if (geteuid() != 0) GTEST_SKIP() << "the source must be root's own";
    EXPECT_TRUE(MicrophoneInstaller::installable(setup));
    const fs::path elsewhere = base / "home/person/duvo/Duvo.app/Contents/lib/duvo/microphone";
    fs::create_directories(elsewhere);
    // A complete copy, so the refusal is about where it lies and not about a missing file.
    fs::copy(application, elsewhere, fs::copy_options::recursive);
    const std::string notInside = "This Duvo has no Duvo Microphone inside.";
    struct Case {
        const char* what;
        std::function<void(MicrophoneInstaller::Setup&)> change;
        std::string outcome;
    };
    const Case cases[] = {
        {"laid out elsewhere", [&](auto& s) { s.bundledFolder = elsewhere.string(); }, MicrophoneInstaller::fromThePackage},
        {"no helper", [](auto& s) { s.helper.reset(); }, notInside},
        {"a helper that copies from another folder", [&](auto& s) { s.helperSource = (application / "..").string(); },
         MicrophoneInstaller::fromThePackage},
        {"a helper others may change", [&](auto&) { chmod(helper.c_str(), 0777); }, MicrophoneInstaller::fromThePackage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy keeps the fixture's runner, which still records into the same commands. The
        // check after the loop therefore covers all the cases.
        MicrophoneInstaller::Setup changed = setup;
        c.change(changed);
        EXPECT_FALSE(MicrophoneInstaller::installable(changed));
        EXPECT_EQ(MicrophoneInstaller::run(false, changed), MicrophoneInstaller::Outcome::failed(c.outcome));
        // The last case changes the real helper file, which copying the Setup does not protect.
        chmod(helper.c_str(), 0755);
    }
    EXPECT_TRUE(commands.empty());
}

TEST_F(MicrophoneInstallerTest, OutcomesOfThePrivilegedStep) {
    // An install needs the bundled folder and a removal needs the helper. Each is taken away in
    // turn, and both give the same message before any command runs.
    setup.bundledFolder.reset();
    EXPECT_EQ(MicrophoneInstaller::run(false, setup),
              MicrophoneInstaller::Outcome::failed("This Duvo has no Duvo Microphone inside."));
    setup.bundledFolder = application.string();
    setup.helper.reset();
    EXPECT_EQ(MicrophoneInstaller::run(true, setup),
              MicrophoneInstaller::Outcome::failed("This Duvo has no Duvo Microphone inside."));
    EXPECT_TRUE(commands.empty());
    setup.helper = helper.string();

    // pkexec exits with 126 when the person dismisses the dialog and 127 when authorisation fails.
    // The first is a cancellation, the second a failure that shows pkexec's own text with its line
    // end trimmed.
    pkexecStatus = 126;
    EXPECT_EQ(MicrophoneInstaller::run(true, setup).kind, Kind::cancelled);
    pkexecStatus = 127;
    EXPECT_EQ(MicrophoneInstaller::run(true, setup), MicrophoneInstaller::Outcome::failed("Not authorized."));
    EXPECT_FALSE(serviceTouched());

    // A program that could not be started is told apart from one that ran and failed.
    EXPECT_FALSE(MicrophoneInstaller::runProgram({"/nonexistent/program"}).started);
}

// A removal is done only once the person's service has stopped; until then the running sound
// server still has the devices, and the person is told how to finish. An install whose service
// did not start is judged by the devices, which then never come.
TEST_F(MicrophoneInstallerTest, AServiceThatDidNotStartOrStopIsReported) {
    // A copy of the fixture's runner, taken before it is replaced. Calling setup.runCommand from
    // inside the new one would call itself without end.
    const auto run = setup.runCommand;
    std::optional<int> serviceStatus;
    setup.runCommand = [&](const std::vector<std::string>& arguments) {
        // Only the start or stop fails; the reload and the helper go through to the fixture's
        // runner. The verb is at index 2, after the program and "--user".
        if (arguments.front() == "/usr/bin/systemctl" && arguments[2] != "daemon-reload" && serviceStatus) {
            // This path bypasses the fixture's runner, so it has to record the command itself.
            commands.push_back(arguments);
            return MicrophoneInstaller::CommandResult{true, *serviceStatus, "Failed to connect to bus\n"};
        }
        return run(arguments);
    };
    bool appeared = false;
    setup.devicesAppeared = [&] { return appeared; };
    serviceStatus = 1;
    EXPECT_EQ(MicrophoneInstaller::run(true, setup),
              MicrophoneInstaller::Outcome::failed(MicrophoneInstaller::serviceNotStopped));
    EXPECT_EQ(unprivileged(), serviceCommands("stop"));
    // The removal above works without root, but the install needs a source owned by root.
    if (geteuid() == 0) {
        EXPECT_EQ(MicrophoneInstaller::run(false, setup),
                  MicrophoneInstaller::Outcome::failed("Duvo Microphone did not appear."));
    }
    // The same removal succeeds once the service can be stopped, so a person can try again after
    // the first failure.
    serviceStatus.reset();
    EXPECT_EQ(MicrophoneInstaller::run(true, setup), MicrophoneInstaller::Outcome{});
}

}  // namespace
}  // namespace duvo
