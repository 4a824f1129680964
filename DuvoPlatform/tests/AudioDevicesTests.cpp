#include "DuvoPlatform/Sound/AudioDevices.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace duvo {
namespace {

using test::runUntil;

// What pactl prints, trimmed; empty when it fails.
std::string pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput().trimmed().toStdString();
}

// A module of the test environment's sound server, unloaded again by the test's end.
class LoadedModule {
public:
    LoadedModule(const QString& name, const QStringList& arguments) {
        index_ = pactl(QStringList{"load-module", name} + arguments);
    }
    ~LoadedModule() {
        if (!index_.empty()) pactl({"unload-module", QString::fromStdString(index_)});
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    bool loaded() const { return !index_.empty(); }

private:
    std::string index_;
};

// Whether the sound server lists a device of that kind ("sinks" or "sources") within 10 s.
// pipewire-pulse answers a load-module before the module's node is made: a device asked for
// at once may not be there yet.
bool listed(const QString& kind, const std::string& name) {
    return runUntil([&] {
        for (const QString& line : QString::fromStdString(pactl({"list", "short", kind})).split('\n'))
            if (line.section('\t', 1, 1).toStdString() == name) return true;
        return false;
    });
}

// A client recording from one source until it goes.
class Recording {
public:
    explicit Recording(const QString& source) {
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start("parec", {"--device=" + source});
    }
    ~Recording() {
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

class AudioDevicesTest : public ::testing::Test {
protected:
    // A source of our own: PulseAudio and pipewire-pulse both remap a monitor, where only
    // PulseAudio has null sources. PulseAudio takes no spaces in the description here.
    QStringList sourceNamed(const QString& name, const QString& description = "Duvo-test-input") const {
        return {"master=" + QString::fromStdString(defaultSink) + ".monitor", "source_name=" + name,
                "source_properties=device.description=" + description};
    }

    void SetUp() override {
        // Every case loads devices into the one sound server of the test environment and
        // reads its whole device list: two cases at once would see each other's devices.
        const QByteArray folder = qgetenv("XDG_RUNTIME_DIR").isEmpty() ? QByteArray("/tmp") : qgetenv("XDG_RUNTIME_DIR");
        serverLock = ::open((folder + "/duvo-sound-server-tests.lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(serverLock, 0);
        ASSERT_EQ(::flock(serverLock, LOCK_EX), 0);
        test::application();
        defaultSink = pactl({"get-default-sink"});
        ASSERT_FALSE(defaultSink.empty()) << "the test environment's sound server does not answer";
    }
    // Other tests play into the environment's default: it is theirs again afterwards.
    void TearDown() override {
        if (!defaultSink.empty()) pactl({"set-default-sink", QString::fromStdString(defaultSink)});
        if (serverLock >= 0) ::close(serverLock);
    }

    std::string defaultSink;
    int serverLock = -1;
};

TEST_F(AudioDevicesTest, WithoutTheDriverNothingOfItIsFound) {
    EXPECT_FALSE(AudioDevices::speakerInstalled());
    EXPECT_FALSE(AudioDevices::microphoneInstalled());
    EXPECT_FALSE(AudioDevices::isInUse(AudioDevices::microphoneUID));
    for (const auto uid : {AudioDevices::feedUID, AudioDevices::microphoneUID, AudioDevices::speakerUID,
                           AudioDevices::speakerTapUID, std::string_view(""), std::string_view("no such device")}) {
        EXPECT_EQ(AudioDevices::device(uid), std::nullopt) << uid;
    }
    EXPECT_TRUE(AudioDevices::device(defaultSink).has_value());
}

TEST_F(AudioDevicesTest, TheDriverCountsAsInstalledByItsTapAndItsFeed) {
    LoadedModule feed("module-null-sink", {"sink_name=DuvoMicrophoneFeed_UID"});
    ASSERT_TRUE(feed.loaded() && listed("sinks", "DuvoMicrophoneFeed_UID"));
    EXPECT_TRUE(AudioDevices::microphoneInstalled());
    EXPECT_FALSE(AudioDevices::speakerInstalled());
    LoadedModule tap("module-remap-source", sourceNamed("DuvoSpeakerTap_UID"));
    ASSERT_TRUE(tap.loaded() && listed("sources", "DuvoSpeakerTap_UID"));
    EXPECT_TRUE(AudioDevices::speakerInstalled());
}

TEST_F(AudioDevicesTest, SettingTheDefaultOutputIsWhatTheServerReports) {
    LoadedModule other("module-null-sink", {"sink_name=duvo_test_other", "rate=48000"});
    ASSERT_TRUE(other.loaded() && listed("sinks", "duvo_test_other"));
    ASSERT_TRUE(AudioDevices::setDefaultOutput("duvo_test_other"));
    EXPECT_EQ(pactl({"get-default-sink"}), "duvo_test_other");
    // No alert output apart: both ask for the one default.
    EXPECT_EQ(AudioDevices::defaultOutput(false), "duvo_test_other");
    EXPECT_EQ(AudioDevices::defaultOutput(true), "duvo_test_other");

    ASSERT_TRUE(AudioDevices::setDefaultOutput(defaultSink, true));
    EXPECT_EQ(pactl({"get-default-sink"}), defaultSink);

    // Neither a device nobody has nor an input can become the output.
    for (const std::string uid : {"no such device", "", "duvo_test_other.monitor"}) {
        EXPECT_FALSE(AudioDevices::setDefaultOutput(uid)) << uid;
        EXPECT_EQ(pactl({"get-default-sink"}), defaultSink) << uid;
    }
}

TEST_F(AudioDevicesTest, InUseIsTheDevicesOwnRunningState) {
    LoadedModule microphone("module-remap-source", sourceNamed("DuvoMicrophone_UID"));
    LoadedModule quiet("module-remap-source", sourceNamed("duvo_test_quiet"));
    ASSERT_TRUE(microphone.loaded() && quiet.loaded());
    ASSERT_TRUE(listed("sources", "DuvoMicrophone_UID") && listed("sources", "duvo_test_quiet"));
    EXPECT_FALSE(AudioDevices::isInUse(AudioDevices::microphoneUID));
    {
        Recording recording("DuvoMicrophone_UID");
        EXPECT_TRUE(runUntil([] { return AudioDevices::isInUse(AudioDevices::microphoneUID); }));
        // Another device stays as it is: the flag is the device's, not the server's.
        EXPECT_FALSE(AudioDevices::isInUse("duvo_test_quiet"));
    }
    EXPECT_TRUE(runUntil([] { return !AudioDevices::isInUse(AudioDevices::microphoneUID); }));
}

TEST_F(AudioDevicesTest, InputsLeaveOutMonitorsAndTheDriversDevices) {
    LoadedModule microphone("module-remap-source", sourceNamed("DuvoMicrophone_UID"));
    LoadedModule tap("module-remap-source", sourceNamed("DuvoSpeakerTap_UID"));
    LoadedModule named("module-remap-source", sourceNamed("duvo_test_input", "Studio-Mic"));
    ASSERT_TRUE(microphone.loaded() && tap.loaded() && named.loaded());
    for (const char* uid : {"DuvoMicrophone_UID", "DuvoSpeakerTap_UID", "duvo_test_input"})
        ASSERT_TRUE(listed("sources", uid)) << uid;

    const auto inputs = AudioDevices::inputs();
    std::vector<std::string> uids;
    for (const auto& input : inputs) uids.push_back(input.uid);
    EXPECT_EQ(uids, std::vector<std::string>{"duvo_test_input"});
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].name, "Studio-Mic");
    EXPECT_EQ(AudioDevices::device("duvo_test_input"), inputs[0].id);

    const std::string before = pactl({"get-default-source"});
    pactl({"set-default-source", "duvo_test_input"});
    // On PipeWire the session manager applies a new default a moment after pactl returns.
    EXPECT_TRUE(runUntil([] { return AudioDevices::defaultInput() == "duvo_test_input"; }))
        << AudioDevices::defaultInput().value_or("none");
    pactl({"set-default-source", QString::fromStdString(before)});
}

}  // namespace
}  // namespace duvo
