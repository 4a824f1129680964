// The audio driver module inside a real PipeWire, WirePlumber and pipewire-pulse, reached the
// way applications reach it: through the PulseAudio protocol. Runs under scripts/with-pipewire.
#include "DuvoKit/SelfCheck/ToneDetector.h"
#include "DuvoKit/Sound/MicrophoneInstall.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/MicrophoneInstaller.h"
#include "DuvoPlatform/Sound/OutputSwitch.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace duvo {
namespace {

constexpr int sampleRate = 48000;
constexpr const char* feedUID = "DuvoMicrophoneFeed_UID";
constexpr const char* microphoneUID = "DuvoMicrophone_UID";
constexpr const char* speakerUID = "DuvoSpeaker_UID";
constexpr const char* tapUID = "DuvoSpeakerTap_UID";

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// A line of `pactl list short <kind>` for the device, or nothing.
std::optional<std::string> shortLine(const std::string& kind, const std::string& name) {
    std::istringstream lines(run("pactl list short " + kind));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, field;
        fields >> index >> field;
        if (field == name) return line;
    }
    return std::nullopt;
}

template <typename Condition>
bool eventually(Condition condition) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

using Simple = std::unique_ptr<pa_simple, void (*)(pa_simple*)>;

Simple open(pa_stream_direction_t direction, const char* device) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sampleRate, 2};
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(sampleRate / 100 * 8)};
    int error = 0;
    pa_simple* simple = pa_simple_new(nullptr, "DuvoDriverTest", direction, device, "test", &format, nullptr,
                                      direction == PA_STREAM_RECORD ? &attributes : nullptr, &error);
    EXPECT_NE(simple, nullptr) << device << ": " << pa_strerror(error);
    return Simple(simple, pa_simple_free);
}

// Records `seconds` from a device on a thread of its own; `loudest()` is the highest tone
// level over blocks of 100 ms.
class Recorder {
public:
    Recorder(const char* device, double seconds)
        : simple(open(PA_STREAM_RECORD, device)), samples(static_cast<std::size_t>(seconds * sampleRate) * 2) {
        thread = std::thread([this] {
            if (simple) pa_simple_read(simple.get(), samples.data(), samples.size() * sizeof(float), nullptr);
        });
    }
    ~Recorder() { finish(); }

    void finish() {
        if (thread.joinable()) thread.join();
    }

    const std::vector<float>& recorded() {
        finish();
        return samples;
    }

    double loudest() {
        finish();
        const ToneDetector detector(1000, sampleRate);
        constexpr std::size_t block = sampleRate / 10 * 2;
        double level = 0;
        for (std::size_t start = 0; start + block <= samples.size(); start += block)
            level = std::max(level, detector.level(std::span(samples).subspan(start, block), 2));
        return level;
    }

private:
    Simple simple;
    std::vector<float> samples;
    std::thread thread;
};

void playTone(const char* device, double amplitude, double seconds) {
    Simple player = open(PA_STREAM_PLAYBACK, device);
    if (!player) return;
    std::vector<float> samples(static_cast<std::size_t>(seconds * sampleRate) * 2);
    for (std::size_t frame = 0; frame < samples.size() / 2; ++frame) {
        const double value = amplitude * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(frame) / sampleRate);
        samples[2 * frame] = samples[2 * frame + 1] = static_cast<float>(value);
    }
    pa_simple_write(player.get(), samples.data(), samples.size() * sizeof(float), nullptr);
    pa_simple_drain(player.get(), nullptr);
}

// ---- The module as the sound server loads it.

struct Device {
    const char* kind;
    const char* uid;
    const char* name;
};

TEST(MicrophoneDriver, ListsTheFourDevicesInTheirFormat) {
    const Device devices[] = {{"sinks", feedUID, "Duvo Microphone (feed)"},
                              {"sources", microphoneUID, "Duvo Microphone"},
                              {"sinks", speakerUID, "Duvo Speaker"},
                              {"sources", tapUID, "Duvo Speaker (tap)"}};
    for (const Device& device : devices) {
        SCOPED_TRACE(device.uid);
        const std::optional<std::string> line = shortLine(device.kind, device.uid);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("float32le 2ch 48000Hz"), std::string::npos) << *line;
        const std::string listing = run(std::string("pactl list ") + device.kind);
        const std::string named = std::string("Name: ") + device.uid + "\n\tDescription: " + device.name + "\n";
        EXPECT_NE(listing.find(named), std::string::npos);
    }
}

TEST(MicrophoneDriver, TheInstallersDeviceWaitFindsTheDevices) {
    EXPECT_TRUE(MicrophoneInstaller::waitForDevices());
}

struct Pair {
    const char* writer;
    const char* reader;
    const char* otherReader;
};

// A tone played into each output comes out of its paired input at the level sent, and not out
// of the other pair's input.
TEST(MicrophoneDriver, AToneCrossesOnlyItsOwnPair) {
    for (const Pair& pair : {Pair{feedUID, microphoneUID, tapUID}, Pair{speakerUID, tapUID, microphoneUID}}) {
        SCOPED_TRACE(pair.writer);
        Recorder reader(pair.reader, 1.5);
        Recorder other(pair.otherReader, 1.5);
        playTone(pair.writer, 0.5, 1.0);
        EXPECT_NEAR(reader.loudest(), 0.5, 0.03);
        EXPECT_LT(other.loudest(), 0.005);
    }
}

// Breaks in a 1 kHz sine's left channel: samples where the sine's own recurrence
// x[n+1] + x[n-1] = 2·cos(ω)·x[n] fails by more than resampling leaves, from 0.1 s after the
// tone begins to 0.1 s before it ends. A frame skipped or heard twice breaks it. Breaks within
// 12 ms of the first of them (two of the graph's 5 ms quanta here) count once: a reader that
// misses a cycle falls behind and catches up a quantum later, one event for two breaks.
int sineBreaks(const std::vector<float>& interleaved) {
    std::vector<double> left;
    for (std::size_t k = 0; k < interleaved.size(); k += 2) left.push_back(interleaved[k]);
    std::size_t first = 0;
    while (first < left.size() && std::fabs(left[first]) < 0.1) ++first;
    std::size_t last = left.size();
    while (last > first && std::fabs(left[last - 1]) < 0.1) --last;
    const std::size_t margin = sampleRate / 10;
    if (last - first < 3 * margin) return -1;
    const double twiceCosine = 2 * std::cos(2 * std::numbers::pi * 1000 / sampleRate);
    int breaks = 0;
    std::size_t eventStart = 0;
    for (std::size_t n = first + margin; n + margin < last; ++n) {
        const double residual = left[n + 1] + left[n - 1] - twiceCosine * left[n];
        if (std::fabs(residual) > 0.01 && (breaks == 0 || n - eventStart > sampleRate * 12 / 1000)) {
            ++breaks;
            eventStart = n;
        }
    }
    return breaks;
}

// Sound crosses the feed to the microphone whole whatever rate the graph runs at: the
// adapters then hand the driver's 48 kHz streams uneven counts each quantum, which the ring
// must follow frame by frame.
TEST(MicrophoneDriver, ASineCrossesWholeAtEveryGraphRate) {
    for (const int rate : {48000, 44100, 96000}) {
        SCOPED_TRACE(rate);
        run("pw-metadata -n settings 0 clock.force-rate " + std::to_string(rate) + " >/dev/null");
        ASSERT_TRUE(eventually([&] {
            return run("pw-metadata -n settings 0 clock.force-rate").find("'" + std::to_string(rate) + "'") !=
                   std::string::npos;
        }));
        // The feed's own monitor hears the same player through the same graph without the
        // ring: what the machine's load breaks there is no fault of the driver's.
        Recorder microphone(microphoneUID, 3.5);
        Recorder monitor((std::string(feedUID) + ".monitor").c_str(), 3.5);
        playTone(feedUID, 0.5, 2.5);
        const int breaks = sineBreaks(microphone.recorded());
        const int control = sineBreaks(monitor.recorded());
        std::printf("%d Hz: %d breaks, %d on the feed's monitor\n", rate, breaks, control);
        ASSERT_GE(control, 0) << "the feed's monitor heard no tone";
        EXPECT_GE(breaks, 0) << "the microphone heard no tone";
        // A ring that loses its place breaks the sine every quantum, well over a hundred times
        // here even counted as above. A cycle the driver's process misses on a busy machine
        // breaks the feed's monitor once, and the microphone, a second node of the same process
        // reading the ring, once or twice (it may miss a cycle of its own).
        EXPECT_LE(breaks, 2 * control + 10);
    }
    run("pw-metadata -n settings 0 clock.force-rate 0 >/dev/null");
}

TEST(MicrophoneDriver, TheMicrophoneRunsOnlyWhileSomethingRecordsIt) {
    auto running = [](const char* uid) {
        const std::optional<std::string> line = shortLine("sources", uid);
        return line && line->find("RUNNING") != std::string::npos;
    };
    auto feedRunning = [] {
        const std::optional<std::string> line = shortLine("sinks", feedUID);
        return line && line->find("RUNNING") != std::string::npos;
    };
    auto inUse = [] { return AudioDevices::isInUse(AudioDevices::microphoneUID); };
    std::thread host([] { playTone(feedUID, 0.5, 1.5); });
    Recorder tap(tapUID, 1.5);
    EXPECT_TRUE(eventually([&] { return running(tapUID) && feedRunning(); }));
    EXPECT_FALSE(running(microphoneUID));
    // The host playing the feed and recording the tap is no application using the microphone.
    EXPECT_FALSE(inUse());
    {
        Recorder application(microphoneUID, 0.5);
        EXPECT_TRUE(eventually([&] { return running(microphoneUID); }));
        EXPECT_TRUE(eventually(inUse));
    }
    host.join();
    tap.finish();
    EXPECT_TRUE(eventually([&] { return !running(microphoneUID); }));
    EXPECT_TRUE(eventually([&] { return !inUse(); }));
}

// A stream kept open until told to end: a player writes samples of `level` over and over, a
// recorder reads and drops. Ending a player frees it without draining, so the last frames the
// device was handed are the player's own, not the silence an emptied stream is padded with.
class Endless {
public:
    Endless(pa_stream_direction_t direction, const char* device, float level = 0)
        : simple(open(direction, device)) {
        thread = std::thread([this, direction, level] {
            std::vector<float> block(sampleRate / 100 * 2, level);
            while (simple && !ending) {
                if (direction == PA_STREAM_RECORD)
                    pa_simple_read(simple.get(), block.data(), block.size() * sizeof(float), nullptr);
                else
                    pa_simple_write(simple.get(), block.data(), block.size() * sizeof(float), nullptr);
            }
        });
    }
    ~Endless() { end(); }

    void end() {
        ending = true;
        if (thread.joinable()) thread.join();
        simple.reset();
    }

private:
    Simple simple;
    std::atomic<bool> ending = false;
    std::thread thread;
};

bool deviceRunning(const char* kind, const char* uid) {
    const std::optional<std::string> line = shortLine(kind, uid);
    return line && line->find("RUNNING") != std::string::npos;
}

// What the feed was given after the microphone's recording ended is never heard by the next
// recording, even while the speaker pair keeps the driver's other half running throughout:
// no recording may begin with what the host sent for an earlier one.
TEST(MicrophoneDriver, ANewRecordingHearsNothingTheFeedGaveWhileNoneRecorded) {
    Endless tap(PA_STREAM_RECORD, tapUID);
    Endless speaker(PA_STREAM_PLAYBACK, speakerUID);
    ASSERT_TRUE(eventually([] { return deviceRunning("sources", tapUID) && deviceRunning("sinks", speakerUID); }));

    // A steady 0.5 marks everything the feed carries; silence is what the driver gives otherwise.
    Endless feed(PA_STREAM_PLAYBACK, feedUID, 0.5f);
    {
        Recorder first(microphoneUID, 0.5);
        const std::vector<float>& heard = first.recorded();
        ASSERT_NE(std::find(heard.begin(), heard.end(), 0.5f), heard.end()) << "the feed never reached the microphone";
    }
    ASSERT_TRUE(eventually([] { return !deviceRunning("sources", microphoneUID); }));
    // The feed goes on while nothing records: these frames stay unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    feed.end();
    ASSERT_TRUE(eventually([] { return !deviceRunning("sinks", feedUID); }));
    ASSERT_TRUE(deviceRunning("sources", tapUID));

    Recorder next(microphoneUID, 1.0);
    const std::vector<float>& heard = next.recorded();
    const auto marked = std::count(heard.begin(), heard.end(), 0.5f);
    EXPECT_EQ(marked, 0) << "samples of the old feed replayed";
    EXPECT_TRUE(deviceRunning("sources", tapUID)) << "the speaker pair stopped meanwhile";
}

// The inputs a person may pick as a microphone, with the driver loaded: never the tap, the
// driver's own microphone, nor the monitor of any output (the driver's two outputs included).
TEST(MicrophoneDriver, InputsListNeitherTheDriversDevicesNorAMonitor) {
    ASSERT_TRUE(shortLine("sources", std::string(feedUID) + ".monitor").has_value());
    ASSERT_TRUE(shortLine("sources", tapUID).has_value());
    for (const AudioDevices::Device& input : AudioDevices::inputs()) {
        EXPECT_NE(input.uid, tapUID);
        EXPECT_NE(input.uid, microphoneUID);
        EXPECT_FALSE(input.uid.ends_with(".monitor")) << input.uid;
    }
}

// ---- Loading and unloading, with the module run by a client process of its own (the run
// with --no-driver).

// Starts a program with the test's environment, less the variables named in `unset` and with
// `extra` added; 0 when it did not start.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& unset = {},
            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const auto name = variable.substr(0, variable.find('='));
        if (std::find(unset.begin(), unset.end(), name) == unset.end()) environment.push_back(variable);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> pointers;
    for (std::string& variable : environment) pointers.push_back(variable.data());
    pointers.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t process = 0;
    if (posix_spawnp(&process, argv[0], nullptr, nullptr, argv.data(), pointers.data()) != 0) return 0;
    return process;
}

// Ends a process started by `spawn` and says whether it ended by itself on SIGTERM.
bool endProcess(pid_t process) {
    kill(process, SIGTERM);
    int status = 0;
    waitpid(process, &status, 0);
    return WIFEXITED(status);
}

// The module loaded the way an install runs it: a client process with the installed client
// configuration; `findsModule` false leaves the build's folder off its module path.
class LoadedDriver {
public:
    explicit LoadedDriver(bool findsModule = true) {
        const std::filesystem::path config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "pipewire";
        std::filesystem::create_directories(config);
        std::ofstream(config / std::string(MicrophoneInstall::configFile)) << MicrophoneInstall::clientConfig();
        process = spawn({"pipewire", "-c", std::string(MicrophoneInstall::configFile)},
                        findsModule ? std::vector<std::string>{} : std::vector<std::string>{"PIPEWIRE_MODULE_DIR"});
        EXPECT_NE(process, 0);
        if (findsModule) {
            EXPECT_TRUE(eventually([] { return shortLine("sources", tapUID).has_value(); }));
        }
    }
    ~LoadedDriver() {
        // Ending the process tears the context down, streams and module in its own order.
        EXPECT_TRUE(endProcess(process));
        EXPECT_TRUE(eventually([] { return !shortLine("sources", tapUID).has_value(); }));
    }

    bool running() const { return waitpid(process, nullptr, WNOHANG) == 0; }

private:
    pid_t process = 0;
};

// The installed fragment loads the module with nofail: a missing module costs the devices,
// never the sound server.
TEST(MicrophoneDriverLoading, AMissingModuleLeavesTheSoundServerRunning) {
    LoadedDriver driver(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(driver.running());
    EXPECT_FALSE(shortLine("sources", tapUID).has_value());
}

TEST(MicrophoneDriverLoading, LeavesConfiguredDefaults) {
    run("pactl set-default-sink duvo_null && pactl set-default-source duvo_null.monitor");
    {
        LoadedDriver driver;
        EXPECT_EQ(run("pactl get-default-sink"), "duvo_null");
        EXPECT_EQ(run("pactl get-default-source"), "duvo_null.monitor");
    }
    EXPECT_EQ(run("pactl get-default-sink"), "duvo_null");
    EXPECT_EQ(run("pactl get-default-source"), "duvo_null.monitor");
}

// Without a configured default and without any other device, the session manager picks among
// the driver's own devices: never a hidden half.
TEST(MicrophoneDriverLoading, NeverMakesAHiddenHalfDefault) {
    run("pw-metadata 0 default.configured.audio.sink -d; pw-metadata 0 default.configured.audio.source -d;"
        "pw-cli destroy duvo_null");
    ASSERT_TRUE(eventually([] { return !shortLine("sinks", "duvo_null").has_value(); }));
    LoadedDriver driver;
    ASSERT_TRUE(eventually([] { return run("pactl get-default-sink") == speakerUID; }));
    EXPECT_TRUE(eventually([] { return run("pactl get-default-source") == microphoneUID; }));
}

// ---- Installing and removing through the installer, while another application plays.

// Another application's 1 kHz tone, played without a break until told to end, and what the
// output it plays to got: its monitor, recorded without a break.
class ToneThroughTheOutput {
public:
    ToneThroughTheOutput() {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sampleRate, 2};
        // Half a second ahead: a busy machine's late writer never runs the output dry.
        const auto unset = static_cast<std::uint32_t>(-1);
        const pa_buffer_attr ahead{unset, sampleRate / 2 * 8, unset, unset, unset};
        int error = 0;
        player = Simple(pa_simple_new(nullptr, "AnotherApplication", PA_STREAM_PLAYBACK, "duvo_null", "music",
                                      &format, nullptr, &ahead, &error),
                        pa_simple_free);
        EXPECT_TRUE(player) << pa_strerror(error);
        monitor = open(PA_STREAM_RECORD, "duvo_null.monitor");
        recording = std::thread([this] {
            std::vector<float> block(sampleRate / 100 * 2);
            while (monitor && !ending) {
                if (pa_simple_read(monitor.get(), block.data(), block.size() * sizeof(float), nullptr) < 0) break;
                const std::lock_guard lock(mutex);
                heard.insert(heard.end(), block.begin(), block.end());
            }
            recordingEnded = true;
        });
        playing = std::thread([this] {
            std::vector<float> block(sampleRate / 100 * 2);
            std::size_t frame = 0;
            while (player && !ending) {
                for (std::size_t k = 0; k < block.size() / 2; ++k, ++frame) {
                    const double phase = 2 * std::numbers::pi * 1000 * static_cast<double>(frame % sampleRate) / sampleRate;
                    block[2 * k] = block[2 * k + 1] = static_cast<float>(0.5 * std::sin(phase));
                }
                if (pa_simple_write(player.get(), block.data(), block.size() * sizeof(float), nullptr) < 0) break;
            }
            playingEnded = true;
        });
    }
    ~ToneThroughTheOutput() { end(); }

    // Frames of the tone the monitor has got so far; none once the player or the recorder broke
    // off (a sound server that went away ends both).
    std::size_t tonalFrames() {
        const std::lock_guard lock(mutex);
        std::size_t first = 0;
        while (first < heard.size() && std::fabs(heard[first]) < 0.1) ++first;
        return (heard.size() - first) / 2;
    }
    bool broken() const { return playingEnded || recordingEnded; }

    // Waits for `seconds` more of the tone on the monitor; false at once when either stream broke.
    bool hears(double seconds) {
        const std::size_t until = tonalFrames() + static_cast<std::size_t>(seconds * sampleRate);
        for (;;) {
            if (broken()) return false;
            if (tonalFrames() >= until) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Ends the player without draining, then the recorder; what the monitor got.
    std::vector<float> end() {
        ending = true;
        if (playing.joinable()) playing.join();
        if (recording.joinable()) recording.join();
        player.reset();
        monitor.reset();
        const std::lock_guard lock(mutex);
        return heard;
    }

private:
    Simple player{nullptr, pa_simple_free};
    Simple monitor{nullptr, pa_simple_free};
    std::mutex mutex;
    std::vector<float> heard;
    std::atomic<bool> ending = false, playingEnded = false, recordingEnded = false;
    std::thread playing, recording;
};

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The installer's own steps with a root of the test's own: the application's folder, the
// system folders, the privileged helper made for them (run as pkexec would run it), and the
// person's login: with a user manager, played by a stand-in that runs the installed service's
// command the way the manager would (with the system folders the helper wrote as its only
// configuration and module folders), or without one, as the test environment is, where Duvo
// runs the driver's process itself.
class DriverInstall {
public:
    explicit DriverInstall(bool userManager) {
        namespace fs = std::filesystem;
        const fs::path application = root / "opt/duvo/Duvo.app/Contents/lib/duvo/microphone";
        const fs::path helper = root / "opt/duvo/Duvo.app/Contents/Library/Helpers" / MicrophoneInstall::helperFile;
        fs::create_directories(application);
        fs::create_directories(helper.parent_path());
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        const fs::path module = fs::path(DUVO_MICROPHONE_MODULE_DIR) / MicrophoneInstall::moduleFile;
        fs::copy_file(module, application / MicrophoneInstall::moduleFile);
        fs::copy_file(DUVO_MICROPHONE_CONFIG, application / MicrophoneInstall::configFile);
        fs::copy_file(DUVO_MICROPHONE_UNIT, application / MicrophoneInstall::unitFile);
        std::ofstream(application / MicrophoneInstall::versionFile) << "1\n";

        setup.places = {(root / "usr/lib/pipewire-0.3").string(), (root / "etc/pipewire").string(),
                        (root / "etc/systemd/user").string()};
        setup.bundledFolder = application.string();
        setup.helperSource = application.string();
        setup.helper = helper.string();
        std::string text = fileText(DUVO_MICROPHONE_HELPER_TEMPLATE);
        const std::pair<std::string, std::string> values[] = {
            {"@DUVO_MICROPHONE_SOURCE@", application.string()},
            {"@DUVO_MICROPHONE_MODULE_FOLDER@", setup.places.moduleFolder},
            {"@DUVO_MICROPHONE_CONFIG_FOLDER@", setup.places.configFolder},
            {"@DUVO_MICROPHONE_UNIT_FOLDER@", setup.places.unitFolder},
            {"@DUVO_MICROPHONE_SHA256@", run("sha256sum '" + module.string() + "' | cut -d' ' -f1")}};
        for (const auto& [name, value] : values) {
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
                text.replace(at, name.size(), value);
        }
        std::ofstream(helper) << text;
        fs::permissions(helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        setup.runCommand = [this](const std::vector<std::string>& arguments) { return command(arguments); };
        setup.userManager = [userManager] { return userManager; };
        setup.processNote = (root / "duvo-microphone.pid").string();
    }
    ~DriverInstall() {
        if (service) endProcess(service);
        MicrophoneInstaller::endProcess(setup);
        std::filesystem::remove_all(root);
    }

    // The process Duvo noted, or 0.
    pid_t noted() const {
        std::ifstream note(*setup.processNote);
        pid_t process = 0;
        return note >> process ? process : 0;
    }

    MicrophoneInstaller::Setup setup;
    std::vector<std::string> serviceSteps;

private:
    MicrophoneInstaller::CommandResult command(const std::vector<std::string>& arguments) {
        if (arguments.front() == "/usr/bin/pkexec")
            return MicrophoneInstaller::runProgram({arguments.begin() + 1, arguments.end()});
        if (arguments.front() != "/usr/bin/systemctl" || arguments.size() < 3 || arguments[1] != "--user")
            return {false, -1, "not a command of the installer's"};
        serviceSteps.push_back(arguments[2]);
        if (arguments[2] == "daemon-reload") return {};
        const std::filesystem::path units = setup.places.unitFolder;
        const std::string unit = arguments.size() == 4 ? arguments[3] : "";
        if (arguments[2] == "stop" && unit == MicrophoneInstaller::serviceName) {
            if (service && !endProcess(service)) return {true, 1, "the service's process ended by a signal"};
            service = 0;
            return {};
        }
        // A unit starts only when the helper has installed it and enabled it with the sound server.
        if (arguments[2] != "start" || unit != MicrophoneInstaller::serviceName ||
            std::filesystem::read_symlink(units / "pipewire.service.wants" / unit) != units / unit)
            return {true, 1, "Unit " + unit + " not found."};
        std::istringstream lines(fileText(units / unit));
        std::vector<std::string> command;
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("ExecStart=")) continue;
            std::istringstream words(line.substr(10));
            for (std::string word; words >> word;) command.push_back(word);
        }
        if (command.empty()) return {true, 1, "no ExecStart"};
        service = spawn(command, {"PIPEWIRE_MODULE_DIR"},
                        {"PIPEWIRE_CONFIG_DIR=" + setup.places.configFolder,
                         "PIPEWIRE_MODULE_DIR=" + setup.places.moduleFolder + ":" + DUVO_PIPEWIRE_SYSTEM_MODULE_DIR});
        return service ? MicrophoneInstaller::CommandResult{} : MicrophoneInstaller::CommandResult{false, -1, "spawn"};
    }

    std::filesystem::path root = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")).parent_path() / "driver-install";
    pid_t service = 0;
};

// Installing and removing take effect in the running sound server: the devices come and go,
// and another application's tone through the machine's output goes on meanwhile. A restarted
// sound server ends its streams, which fails at once. Frames lost or repeated while the devices
// come and go break the tone beyond what the same machine breaks in twice that time afterwards,
// with nothing happening: a busy machine's missed cycle costs two or three breaks, at random.
// With a user manager the installer starts and stops the service; without one, Duvo starts
// and ends the same process itself.
void installAndRemoveDuringATone(bool userManager) {
    DriverInstall install(userManager);
    ToneThroughTheOutput tone;
    ASSERT_TRUE(tone.hears(0.3)) << "the tone never reached the output";

    const std::size_t installing = tone.tonalFrames();
    ASSERT_EQ(MicrophoneInstaller::run(false, install.setup), MicrophoneInstaller::Outcome{});
    EXPECT_TRUE(shortLine("sources", tapUID).has_value());
    EXPECT_EQ(MicrophoneInstaller::status(install.setup), MicrophoneInstall::Status::installed);
    ASSERT_TRUE(tone.hears(0.2)) << "the tone broke off at the install";

    ASSERT_EQ(MicrophoneInstaller::run(true, install.setup), MicrophoneInstaller::Outcome{});
    EXPECT_TRUE(eventually([] { return !shortLine("sources", tapUID).has_value(); }));
    EXPECT_EQ(MicrophoneInstaller::status(install.setup), MicrophoneInstall::Status::notInstalled);
    const std::vector<std::string> serviceSteps = {"daemon-reload", "start", "daemon-reload", "stop"};
    EXPECT_EQ(install.serviceSteps, userManager ? serviceSteps : std::vector<std::string>{});
    constexpr std::size_t aside = sampleRate / 5;  // more than the margin the break count leaves out
    const std::size_t removed = tone.tonalFrames() + aside;
    const std::size_t control = 2 * (removed - installing + aside);
    ASSERT_TRUE(tone.hears(static_cast<double>(control + aside) / sampleRate))
        << "the tone broke off at the removal";

    const std::vector<float> heard = tone.end();
    std::size_t first = 0;
    while (first < heard.size() && std::fabs(heard[first]) < 0.1) ++first;
    const auto stretch = [&](std::size_t from, std::size_t to) {
        return std::vector<float>(heard.begin() + static_cast<std::ptrdiff_t>(2 * (first + from)),
                                  heard.begin() + static_cast<std::ptrdiff_t>(std::min(2 * (first + to), heard.size())));
    };
    const int during = sineBreaks(stretch(installing - aside, removed));
    const int after = sineBreaks(stretch(removed, removed + control));
    std::printf("%d breaks while the devices came and went, %d in twice that time afterwards\n", during, after);
    ASSERT_GE(after, 0);
    EXPECT_LE(during, after + 4) << "the tone lost or repeated frames";
}

TEST(MicrophoneDriverLoading, InstallAndRemovalLeaveAnotherApplicationsToneWhole) {
    if (geteuid() != 0) GTEST_SKIP() << "the driver's source must be root's own";
    // Long cycles: a machine busy with other work then misses few of them.
    run("pw-metadata -n settings 0 clock.force-quantum 2048 >/dev/null");
    ASSERT_TRUE(eventually([] {
        return run("pw-metadata -n settings 0 clock.force-quantum").find("'2048'") != std::string::npos;
    }));
    for (const bool userManager : {true, false}) {
        SCOPED_TRACE(userManager ? "the user manager runs the service" : "no user manager: Duvo runs the process");
        installAndRemoveDuringATone(userManager);
    }
    run("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null");
}

// Without a user manager, each start of Duvo starts the installed driver's process where the
// sound server lacks its devices (a new login), and leaves a running one alone; a removal ends
// it however Duvo was restarted meanwhile, and never a process that merely has its old id.
TEST(MicrophoneDriverLoading, WithoutAUserManagerDuvoRunsTheInstalledDriver) {
    if (geteuid() != 0) GTEST_SKIP() << "the driver's source must be root's own";
    DriverInstall install(false);
    ASSERT_EQ(MicrophoneInstaller::run(false, install.setup), MicrophoneInstaller::Outcome{});
    const pid_t first = install.noted();
    ASSERT_NE(first, 0);
    MicrophoneInstaller::startAtLogin(install.setup);
    EXPECT_EQ(install.noted(), first) << "a second process was started beside the running one";

    // The devices gone as at a new login: the process is ended behind Duvo's back.
    kill(first, SIGTERM);
    ASSERT_TRUE(eventually([] { return !shortLine("sources", tapUID).has_value(); }));
    MicrophoneInstaller::startAtLogin(install.setup);
    EXPECT_TRUE(eventually([] { return shortLine("sources", tapUID).has_value(); }));
    EXPECT_NE(install.noted(), first);
    EXPECT_EQ(MicrophoneInstaller::status(install.setup), MicrophoneInstall::Status::installed);

    ASSERT_EQ(MicrophoneInstaller::run(true, install.setup), MicrophoneInstaller::Outcome{});
    EXPECT_TRUE(eventually([] { return !shortLine("sources", tapUID).has_value(); }));
    // Not installed, nothing starts at login.
    MicrophoneInstaller::startAtLogin(install.setup);
    EXPECT_EQ(install.noted(), 0);

    // A note naming a process that is not the driver's: it is left running.
    const pid_t other = spawn({"sleep", "60"});
    ASSERT_NE(other, 0);
    std::ofstream(*install.setup.processNote) << other << "\n";
    EXPECT_TRUE(MicrophoneInstaller::endProcess(install.setup));
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "a process that is not the driver's was ended";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// ---- The output switch, against the real session manager.

class OutputSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setOrganizationName("Duvo");
        QCoreApplication::setApplicationName("DuvoDriverTest");
        QSettings().remove("DuvoOutputBefore");
        run("pactl set-default-sink duvo_null");
        EventLog::setObserver([this](std::string_view category, std::string_view message) {
            const std::lock_guard lock(mutex);
            if (category == "sound") lines.emplace_back(message);
        });
    }
    void TearDown() override { EventLog::setObserver({}); }

    std::vector<std::string> logged() {
        const std::lock_guard lock(mutex);
        return lines;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};

std::string sinkIndex(const std::string& name) {
    const std::optional<std::string> line = shortLine("sinks", name);
    return line ? line->substr(0, line->find('\t')) : "";
}

bool playingOn(const std::string& name) {
    std::istringstream inputs(run("pactl list short sink-inputs"));
    for (std::string line; std::getline(inputs, line);) {
        std::istringstream fields(line);
        std::string index, sink;
        fields >> index >> sink;
        if (sink == sinkIndex(name)) return true;
    }
    return false;
}

TEST_F(OutputSwitchTest, TakeMovesTheSoundToDuvoSpeakerAndGiveBackRestoresIt) {
    std::thread application([] { playTone(nullptr, 0.1, 2.0); });
    ASSERT_TRUE(eventually([] { return playingOn("duvo_null"); }));
    EXPECT_TRUE(OutputSwitch::take());
    EXPECT_TRUE(OutputSwitch::take());  // a second take keeps the output from before the first
    EXPECT_EQ(run("pactl get-default-sink"), speakerUID);
    EXPECT_TRUE(eventually([] { return playingOn(speakerUID); }));
    OutputSwitch::giveBack("done");
    EXPECT_EQ(run("pactl get-default-sink"), "duvo_null");
    EXPECT_FALSE(QSettings().contains("DuvoOutputBefore"));
    application.join();
    EventLog::flush();
    EXPECT_EQ(logged(), (std::vector<std::string>{"this Mac's output: Duvo Speaker (was duvo_null)",
                                                  "this Mac's output: Duvo Speaker (was DuvoSpeaker_UID)",
                                                  "this Mac's output back on duvo_null (done)"}));
}

TEST_F(OutputSwitchTest, TheStartAfterACrashGivesTheOutputBack) {
    // The memo as a run that crashed while switched left it.
    QSettings().setValue("DuvoOutputBefore", QVariantMap{{"output", "duvo_null"}, {"alerts", ""}});
    run(std::string("pactl set-default-sink ") + speakerUID);
    OutputSwitch::giveBack("left over from the last run");
    EXPECT_EQ(run("pactl get-default-sink"), "duvo_null");
    EventLog::flush();
    EXPECT_EQ(logged(), (std::vector<std::string>{"this Mac's output back on duvo_null (left over from the last run)"}));
}

TEST_F(OutputSwitchTest, ARememberedDeviceThatIsGoneLeavesTheDefault) {
    QSettings().setValue("DuvoOutputBefore", QVariantMap{{"output", "unplugged_headset"}, {"alerts", ""}});
    run(std::string("pactl set-default-sink ") + speakerUID);
    OutputSwitch::giveBack("done");
    EXPECT_EQ(run("pactl get-default-sink"), speakerUID);
    EXPECT_FALSE(QSettings().contains("DuvoOutputBefore"));
    EventLog::flush();
    EXPECT_EQ(logged(), (std::vector<std::string>{"this Mac's output back on unplugged_headset (done): refused"}));
}

TEST_F(OutputSwitchTest, AnOutputChosenSinceWins) {
    EXPECT_TRUE(OutputSwitch::take());
    run("pactl set-default-sink DuvoMicrophoneFeed_UID");
    OutputSwitch::giveBack("done");
    EXPECT_EQ(run("pactl get-default-sink"), "DuvoMicrophoneFeed_UID");
    EXPECT_FALSE(QSettings().contains("DuvoOutputBefore"));
}

}  // namespace
}  // namespace duvo
