/*
 * Checks how secrets are kept and which store is picked, at three levels. FileStore is exercised
 * directly in temporary folders. Secrets::open runs in this process against a FakeKeychain whose
 * behaviour is set per case. The helper program SecretsTool runs as a child process, so HOME and
 * the session bus address can be changed for it alone. The account tls-identity links the levels:
 * TLSIdentity::load makes or reads it, Secrets::open moves it from files into the keychain, and
 * the last tests look for it on disk after the tool has run.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Secrets/Secrets.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace duvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Copies the whole length of the view, so a zero byte inside survives if the caller passes a
// std::string of known length. A plain literal ends at its first zero.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// lstat describes a link itself, not its target. The mask drops the file type and keeps the
// permission bits, so an st_mode of 0100600 gives 0600. For a path that does not exist the struct
// stays zeroed and the result is 0, which matches no mode expected here.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Each test gets a new fixture and so an empty temporary folder, deleted with it. The umask
// belongs to the whole process, which is why it has to be put back for the tests that follow.
class FileStoreTest : public ::testing::Test {
protected:
    // With a mask of 077 a file created as 0666 would come out as 0600 and the mode checks would
    // pass by luck; with 0 it stays 0666 and they fail.
    void SetUp() override { previousMask = umask(0); }  // modes must not lean on the umask
    void TearDown() override { umask(previousMask); }
    QTemporaryDir folder;
    fs::path root() const { return folder.path().toStdString(); }
    mode_t previousMask = 0;
};

TEST_F(FileStoreTest, RoundTripsAndRemoves) {
    const FileStore store(root() / "Secrets");
    // Nothing is stored yet: a missing account reads as nullopt, and removing it is not an error.
    EXPECT_EQ(store.read("trusted-hosts"), std::nullopt);
    EXPECT_NO_THROW(store.remove("trusted-hosts"));
    // The length 7 is spelled out because a string made from the bare literal would stop at the
    // zero byte and hold only "one". All seven bytes have to come back.
    store.write(bytesOf(std::string("one\0two", 7)), "trusted-hosts");
    EXPECT_EQ(store.read("trusted-hosts"), bytesOf(std::string("one\0two", 7)));
    store.write(bytesOf("replaced"), "trusted-hosts");
    EXPECT_EQ(store.read("trusted-hosts"), bytesOf("replaced"));
    // An empty value still counts as stored: it reads back as empty Bytes, not as the nullopt of a
    // missing account, and its file stays in the folder.
    store.write({}, "empty");
    EXPECT_EQ(store.read("empty"), Bytes{});
    store.remove("trusted-hosts");
    EXPECT_EQ(store.read("trusted-hosts"), std::nullopt);
    // Nothing but the accounts is left in the folder: no temporary files.
    std::vector<std::string> names;
    // The iterator lists names beginning with a dot too, so a hidden temporary file left by a
    // write would appear here.
    for (const auto& entry : fs::directory_iterator(root() / "Secrets")) names.push_back(entry.path().filename());
    EXPECT_THAT(names, ::testing::ElementsAre("empty"));
}

TEST_F(FileStoreTest, FoldersAre0700AndFiles0600) {
    const FileStore store(root() / "Library/Application Support/Duvo/Secrets");
    store.write(bytesOf("x"), "tls-identity");
    // Every level is checked because the one write had to create all four; a private last folder
    // under open parents would not pass. The loop variable hides the fixture's folder, but root()
    // still uses the fixture's.
    for (const auto* folder : {"Library", "Library/Application Support", "Library/Application Support/Duvo",
                               "Library/Application Support/Duvo/Secrets"}) {
        EXPECT_EQ(modeOf(root() / folder), 0700u) << folder;
    }
    const auto file = root() / "Library/Application Support/Duvo/Secrets/tls-identity";
    EXPECT_EQ(modeOf(file), 0600u);
    // Loosened by hand so that the next write has to bring 0600 back: the mode must hold for a
    // replaced file as well as for a new one.
    chmod(file.c_str(), 0644);
    store.write(bytesOf("y"), "tls-identity");
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(FileStoreTest, AFolderThatExistsKeepsItsMode) {
    fs::create_directories(root() / "Secrets");
    // 0750 differs from the 0700 that new folders get, so a write that reset the mode of an
    // existing folder would be noticed.
    chmod((root() / "Secrets").c_str(), 0750);
    FileStore(root() / "Secrets").write(bytesOf("x"), "probe");
    EXPECT_EQ(modeOf(root() / "Secrets"), 0750u);
}

TEST_F(FileStoreTest, LinksAreNotFollowed) {
    const FileStore store(root() / "Secrets");
    store.write(bytesOf("x"), "probe");
    const auto outside = root() / "outside";
    std::ofstream(outside) << "not a secret";
    fs::create_symlink(outside, root() / "Secrets/trusted-viewers");
    // A link throws where a missing account gives nullopt, so a caller can tell the two apart.
    EXPECT_THROW(store.read("trusted-viewers"), std::system_error);
    store.write(bytesOf("mine"), "trusted-viewers");  // replaces the link, not its target
    EXPECT_EQ(store.read("trusted-viewers"), bytesOf("mine"));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a secret");

    // A link in place of the folder itself is refused.
    fs::create_directories(root() / "elsewhere");
    fs::create_directory_symlink(root() / "elsewhere", root() / "Linked");
    EXPECT_THROW(FileStore(root() / "Linked").write(bytesOf("x"), "probe"), std::system_error);
    // The exception alone would not prove that nothing went through the link before it was thrown;
    // the empty target does.
    EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));
}

TEST_F(FileStoreTest, AccountNamesCannotLeaveTheFolder) {
    const FileStore store(root() / "Secrets");
    // Refused are names that climb out or hold a slash, and also the empty name and names starting
    // with a dot.
    for (const auto* account : {"../escape", "a/b", "", ".hidden", ".."}) {
        EXPECT_THROW(store.write(bytesOf("x"), account), std::system_error) << account;
    }
    // From inside Secrets, "../escape" would land exactly here.
    EXPECT_FALSE(fs::exists(root() / "escape"));
}

// Runs each case with HOME unset, empty or relative, from a working folder of its own, and
// puts both back afterwards.
class WithoutAHomeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because a later setenv may invalidate the pointer getenv returned.
        // If HOME was unset, savedHome stays empty and TearDown unsets it again.
        if (const char* home = std::getenv("HOME")) savedHome = home;
        savedWorkingFolder = fs::current_path();
        // A relative HOME resolves against the working folder. With that set to the empty
        // temporary folder, a stray write such as relative/home would show up under root().
        fs::current_path(root());
    }
    void TearDown() override {
        // The process has to leave the temporary folder before the fixture is destroyed and the
        // folder with it.
        fs::current_path(savedWorkingFolder);
        if (savedHome) {
            setenv("HOME", savedHome->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    template <class Check>
    void forEachHome(Check check) {
        // The cast gives all three elements one type; a bare nullptr beside string literals would
        // not let the list's type be deduced.
        for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
            SCOPED_TRACE(home ? std::string("HOME=\"") + home + "\"" : "no HOME");
            if (home) {
                setenv("HOME", home, 1);
            } else {
                unsetenv("HOME");
            }
            check();
        }
    }
    fs::path root() const { return folder.path().toStdString(); }
    QTemporaryDir folder;
    std::optional<std::string> savedHome;
    fs::path savedWorkingFolder;
};

TEST_F(WithoutAHomeFolder, TheFileStoreRefusesToStoreAndHoldsNothing) {
    forEachHome([&] {
        // Constructed inside the check, so that a new store is made under each of the three states
        // of HOME.
        const FileStore store;
        try {
            store.write(bytesOf("secret"), "tls-identity");
            // Reached only if write returned without throwing. The try block is used in place of
            // EXPECT_THROW so that the message can be checked too.
            ADD_FAILURE() << "a secret was stored";
        } catch (const std::exception& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr("HOME is not an absolute path"));
        }
        // Only writing is refused. Reading and removing behave as with an empty store, so code
        // that merely looks for a secret needs no special case.
        EXPECT_EQ(store.read("tls-identity"), std::nullopt);
        EXPECT_NO_THROW(store.remove("tls-identity"));
        EXPECT_TRUE(fs::is_empty(root()));
    });
}

// A keychain of test doubles: it answers, fails, lies or hangs as told.
class FakeKeychain : public SecretStore {
public:
    // fails throws on every write, answersOtherBytes falsifies reads of one account, and hangs
    // blocks each write until release() is called.
    enum class Mode { works, fails, answersOtherBytes, hangs };
    explicit FakeKeychain(Mode mode) : mode_(mode) {}

    std::optional<Bytes> read(std::string_view account) const override {
        // Only the account "probe" is falsified: writing it succeeds, and the lie shows only when
        // the value is read back and compared.
        if (mode_ == Mode::answersOtherBytes && account == "probe") return bytesOf("something else");
        return files_.read(account);
    }
    void write(const Bytes& value, std::string_view account) const override {
        if (mode_ == Mode::fails) throw SecretError::keychain(2, "Cannot autolaunch D-Bus without X11 $DISPLAY");
        // Once released, the blocked write goes on and succeeds, so a late probe ends as a success
        // that came after the limit and not as an error.
        if (mode_ == Mode::hangs) {
            while (!released_) std::this_thread::sleep_for(5ms);
        }
        files_.write(value, account);
    }
    void remove(std::string_view account) const override { files_.remove(account); }

    void release() { released_ = true; }
    // Must stay declared before files_: members are initialised in order of declaration, and
    // files_ takes its path from this folder.
    QTemporaryDir folder;

private:
    Mode mode_;
    FileStore files_{fs::path(folder.path().toStdString())};
    // Set by the test's thread while another thread polls it inside write, hence atomic.
    std::atomic<bool> released_{false};
};

// Compares the end of each line, so whatever precedes the message does not matter but the message
// must be complete: "files" does not match a line that goes on with a reason in brackets. It tells
// that a message was logged at some point, not when.
bool logHas(const std::string& text) {
    for (const auto& line : test::eventLogLines()) {
        if (line.ends_with(" secrets: " + text)) return true;
    }
    return false;
}

TEST(Secrets, ChoosesTheKeychainOnlyWhenItAnswersTruthfullyInTime) {
    struct Case {
        FakeKeychain::Mode mode;
        bool keychainChosen;
        const char* line;
    };
    const Case cases[] = {
        {FakeKeychain::Mode::works, true, "keychain"},
        {FakeKeychain::Mode::fails, false,
         "files (the keychain failed: keychain 2 (Cannot autolaunch D-Bus without X11 $DISPLAY))"},
        {FakeKeychain::Mode::answersOtherBytes, false,
         "files (the keychain failed: keychain -25316 (the value read back is not the one written))"},
        {FakeKeychain::Mode::hangs, false, "files (the keychain did not answer within 1 s)"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.line);
        // Shared ownership matters here: a probe that hangs outlives the call to open and keeps
        // the keychain alive through its own copy.
        auto keychain = std::make_shared<FakeKeychain>(example.mode);
        QTemporaryDir folder;
        auto files = std::make_shared<FileStore>(fs::path(folder.path().toStdString()));
        // A limit a busy machine's probe keeps to, short enough for the case that hangs.
        const auto chosen = Secrets::open(keychain, files, 1000ms);
        // Compares addresses: open has to return one of the two stores it was given, not a wrapper
        // around it.
        EXPECT_EQ(chosen == keychain, example.keychainChosen);
        EXPECT_EQ(chosen == files, !example.keychainChosen);
        EXPECT_TRUE(logHas(example.line));
        // A probe that answers after the limit changes nothing.
        keychain->release();
        // The late probe still holds the keychain on its own thread: let it finish before the
        // next case (and before the process tears down what the probe touches).
        const long owners = chosen == keychain ? 2 : 1;  // this test, and `chosen` when it is the keychain
        // Waits up to about 5 s (500 times 10 ms) for the probe's thread to drop its copy. In the
        // hanging case the files were chosen, so the count has to fall to 1; in the working case
        // `chosen` is a second owner and it has to fall to 2.
        for (int i = 0; i < 500 && keychain.use_count() > owners; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(keychain.use_count(), owners);
    }
}

TEST(Secrets, AccountsKeptInFilesMoveIntoTheKeychainOnceItAnswers) {
    auto keychain = std::make_shared<FakeKeychain>(FakeKeychain::Mode::works);
    QTemporaryDir folder;
    auto files = std::make_shared<FileStore>(fs::path(folder.path().toStdString()));
    // tls-identity is put in the files alone and trusted-hosts in both stores with different
    // bytes, so the reads below show both what is moved and which side wins a conflict.
    files->write(bytesOf("identity made while the keychain slept"), "tls-identity");
    files->write(bytesOf("hosts in files"), "trusted-hosts");
    keychain->write(bytesOf("hosts in keychain"), "trusted-hosts");

    EXPECT_EQ(Secrets::open(keychain, files, 2s), keychain);
    EXPECT_EQ(keychain->read("tls-identity"), bytesOf("identity made while the keychain slept"));
    // Moved, not copied: after the takeover the secret is no longer in the file store.
    EXPECT_EQ(files->read("tls-identity"), std::nullopt);
    // Both held it: the keychain's stands and the file is not thrown away.
    EXPECT_EQ(keychain->read("trusted-hosts"), bytesOf("hosts in keychain"));
    EXPECT_EQ(files->read("trusted-hosts"), bytesOf("hosts in files"));
}

TEST(TLSIdentity, IsMadeOnceAndLoadedWithTheSameFingerprint) {
    test::application();
    QTemporaryDir folder;
    const FileStore store(fs::path(folder.path().toStdString()));
    // The store is empty, so this load has to make an identity and save it; the second load below
    // can only succeed from what was saved here.
    const auto made = TLSIdentity::load(store);
    EXPECT_TRUE(made.isNew);
    // 64 hexadecimal digits stand for 32 bytes, the size of a SHA-256 digest. Upper-case digits
    // would not match.
    EXPECT_THAT(made.fingerprint, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(made.fingerprint, TLSIdentity::fingerprintOf(made.certificate));
    EXPECT_FALSE(made.identity.key.isNull());
    EXPECT_EQ(made.identity.key.algorithm(), QSsl::Rsa);
    EXPECT_EQ(made.identity.key.length(), 2048);
    // Subject and issuer bear the same name, as in a certificate that no separate authority
    // issued.
    EXPECT_EQ(made.identity.certificate.subjectInfo(QSslCertificate::CommonName), QStringList{"Duvo"});
    EXPECT_EQ(made.identity.certificate.issuerInfo(QSslCertificate::CommonName), QStringList{"Duvo"});
    const auto days = made.identity.certificate.effectiveDate().daysTo(made.identity.certificate.expiryDate());
    // Ten times 365 days, with no leap days added.
    EXPECT_EQ(days, 3650);

    const auto stored = fromJson<TLSIdentity::Stored>(parseJson([&] {
        const auto bytes = *store.read("tls-identity");
        return std::string(bytes.begin(), bytes.end());
    }()));
    EXPECT_EQ(stored.password.size(), 44u);

    const auto loaded = TLSIdentity::load(store);
    EXPECT_FALSE(loaded.isNew);
    EXPECT_EQ(loaded.fingerprint, made.fingerprint);
    EXPECT_EQ(loaded.certificate, made.certificate);
    EXPECT_EQ(loaded.identity.key, made.identity.key);
}

TEST(TLSIdentity, ABrokenStoredIdentityFailsAndIsKept) {
    test::application();
    QTemporaryDir folder;
    const FileStore store(fs::path(folder.path().toStdString()));
    auto good = TLSIdentity::create();
    // Each of the two altered copies differs from a good identity in one field only, so its
    // failure can be put down to that field.
    auto wrongPassword = good;
    wrongPassword.password = "bm56NHGxMUByTLIuc08aKO==";
    auto cutArchive = good;
    cutArchive.p12.resize(cutArchive.p12.size() / 2);
    const std::string cases[] = {
        "not json at all",
        R"({"password":"x"})",
        R"({"p12":"***","password":"x"})",
        dumpJson(toJson(wrongPassword)),
        dumpJson(toJson(cutArchive)),
    };
    for (const auto& text : cases) {
        // Cut to 40 characters because the dumped identities are long; substr accepts texts
        // shorter than that.
        SCOPED_TRACE(text.substr(0, 40));
        store.write(bytesOf(text), "tls-identity");
        EXPECT_ANY_THROW(TLSIdentity::load(store));
        // A load that made a new identity in place of the broken one would change these bytes, and
        // the fingerprint with them. Failing has to leave the stored text exactly as it was.
        EXPECT_EQ(store.read("tls-identity"), bytesOf(text));
    }
}

// The helper programs, on a session bus of their own.
struct Run {
    // Stays at -1, with no lines, if the tool did not finish in time or did not start.
    int exitCode = -1;
    QStringList lines;
};

// Runs SecretsTool to its end and returns its exit code and the lines of its standard output. With
// a keyring it goes through the script with-keyring.sh, which gets the home folder and the tool's
// path ahead of the tool's own arguments; without one the tool is started directly.
Run runTool(const QString& home, const QStringList& arguments, bool withKeyring, bool withHome = true) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    // Without HOME, the given folder becomes the working folder, so that anything written to a
    // relative path lands where the caller can look for it.
    if (!withHome) {
        environment.remove("HOME");
        process.setWorkingDirectory(home);
    }
    // Replaces an inherited address with a socket path that does not exist, so the bus of the
    // session running the tests is not used.
    if (!withKeyring) environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus-here");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString tool = QString::fromStdString(test::helperPath("SecretsTool"));
    if (withKeyring) {
        process.start(QString(DUVO_TEST_DATA) + "/with-keyring.sh", QStringList{home, tool} + arguments);
    } else {
        process.start(tool, arguments);
    }
    Run run;
    if (!process.waitForFinished(60'000)) return run;
    run.exitCode = process.exitCode();
    // Empty parts are skipped because the newline after the last line would otherwise add one, and
    // the tests compare exact line counts.
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

TEST(KeychainStore, RoundTripsThroughARealSecretService) {
    QTemporaryDir home;
    const auto run = runTool(home.path(), {"roundtrip"}, true);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, QStringList{"ok"});
}

TEST(Secrets, FallsBackToPrivateFilesWithoutASecretServiceAndLosesNothingLater) {
    QTemporaryDir homeFolder;
    const QString home = homeFolder.path();
    const fs::path secrets = fs::path(home.toStdString()) / "Library/Application Support/Duvo/Secrets";

    // No Secret Service: files, with a new identity in them.
    const auto first = runTool(home, {"open"}, false);
    ASSERT_EQ(first.exitCode, 0);
    // An ASSERT, since the lines are indexed below and fewer than two would be read out of range.
    ASSERT_EQ(first.lines.size(), 2);
    EXPECT_EQ(first.lines[0], "store files");
    EXPECT_TRUE(first.lines[1].endsWith(" created")) << first.lines[1].toStdString();
    EXPECT_EQ(modeOf(secrets), 0700u);
    EXPECT_EQ(modeOf(secrets / "tls-identity"), 0600u);
    std::ifstream log(fs::path(home.toStdString()) / "Library/Logs/Duvo/events.log");
    const std::string logText(std::istreambuf_iterator<char>(log), {});
    // The text stops just before the error code, so the test does not depend on which error a
    // missing bus produces.
    EXPECT_THAT(logText, ::testing::HasSubstr("secrets: files (the keychain failed: keychain "));
    EXPECT_THAT(logText, ::testing::HasSubstr("secrets: secrets are kept in files in "));

    // Still none: the same identity from the files.
    const auto second = runTool(home, {"open"}, false);
    ASSERT_EQ(second.lines.size(), 2);
    EXPECT_EQ(second.lines[0], "store files");
    // The line is the identity followed by a state. Taking the 8 characters of " created" off and
    // adding " loaded" gives the expected line only if the identity is the same.
    EXPECT_EQ(second.lines[1], first.lines[1].chopped(QString(" created").size()) + " loaded");

    // The keychain answers at last: it takes the identity over and the file goes.
    const auto third = runTool(home, {"open"}, true);
    ASSERT_EQ(third.exitCode, 0);
    ASSERT_EQ(third.lines.size(), 2);
    EXPECT_EQ(third.lines[0], "store keychain");
    // Unchanged from the run on files, so the identity was carried over and not made anew.
    EXPECT_EQ(third.lines[1], second.lines[1]);
    EXPECT_FALSE(fs::exists(secrets / "tls-identity"));
}

TEST(Secrets, WithoutKeychainOrHomeFolderTheIdentityFailsClearlyAndNothingIsWritten) {
    QTemporaryDir working;
    const auto run = runTool(working.path(), {"open"}, false, false);
    EXPECT_EQ(run.exitCode, 4);
    // The files are still reported as the store; the refusal surfaces only when the identity is
    // needed, with HOME named as the cause.
    EXPECT_EQ(run.lines.join('\n').toStdString(),
              "store files\nidentity failed: secrets cannot be kept in files: HOME is not an absolute path");
    EXPECT_TRUE(fs::is_empty(working.path().toStdString()));
}

TEST(Secrets, KeychainKeepsTheIdentityAcrossStarts) {
    QTemporaryDir home;
    const auto first = runTool(home.path(), {"open"}, true);
    ASSERT_EQ(first.lines.size(), 2);
    EXPECT_EQ(first.lines[0], "store keychain");
    EXPECT_TRUE(first.lines[1].endsWith(" created"));
    // Same home folder, new process: " loaded" is possible only if what the first run put in the
    // keyring outlived it.
    const auto second = runTool(home.path(), {"open"}, true);
    ASSERT_EQ(second.lines.size(), 2);
    EXPECT_EQ(second.lines[0], "store keychain");
    EXPECT_EQ(second.lines[1], first.lines[1].chopped(QString(" created").size()) + " loaded");
}

}  // namespace
}  // namespace duvo
