#pragma once

#include "App/Viewer/ClockBox.h"
#include "DuvoKit/Core/JsonFields.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/SelfCheck/ToneDetector.h"
#include "DuvoPlatform/Support/SerialQueue.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace duvo {

// The sound self-check of one remote window ("--audio-check"): how strong a 1 kHz test tone
// and a 3 kHz comparison tone are in what its player renders, when each beep of the test tone
// is heard (on the host's clock, to set against when the host made it), and how long after a
// mute the played sound falls silent. `played` runs on the sound thread; it only measures and
// hands its lines to a writer queue, since a disk that stalls must not stall the sound. The
// rest runs on the main thread.
class AudioCheck {
public:
    struct Clocks {
        std::function<double()> media;  // the player's clock, monotonic seconds
        std::function<double()> wall;   // seconds since 1970
        static Clocks system();
    };

    // Makes "audio-<session>.csv" in the folder with its header, and, with `levels`,
    // "audio-levels-<session>.csv"; neither is made without a folder or when it cannot be.
    AudioCheck(const Uuid& session, std::shared_ptr<ClockBox> clock, std::optional<std::filesystem::path> folder,
               bool levels, Clocks clocks = Clocks::system());
    // The folder and preference of the program: "Library/Logs/Duvo" and "DuvoAudioLevels".
    static std::shared_ptr<AudioCheck> make(const Uuid& session, std::shared_ptr<ClockBox> clock);
    ~AudioCheck();
    AudioCheck(const AudioCheck&) = delete;
    AudioCheck& operator=(const AudioCheck&) = delete;

    // One rendered buffer of interleaved stereo samples, heard at media time `at`, with the
    // gain it is played at.
    void played(const float* samples, std::size_t frames, double at, float gain);
    // The player was muted now: the next buffer played silent ends a new measurement.
    void muted();
    // "beepLevel", "otherLevel", "buffers" and "muteToSilenceMs" (-1 without a measurement).
    Json summary() const;
    // Writes "audio-check-<session>.json" (the summary with "app" and "session"), logs it and
    // waits for the lines still queued. Returns the report.
    Json finish(const std::string& app);

private:
    struct Levels {
        double beep = 0;
        double other = 0;
        int buffers = 0;
        std::optional<double> silentAfterMute;
    };

    std::shared_ptr<std::FILE> open(const std::string& name, const char* header) const;
    void write(const std::shared_ptr<std::FILE>& file, std::string line);

    const Uuid session_;
    const std::shared_ptr<ClockBox> clock_;
    const std::optional<std::filesystem::path> folder_;
    const Clocks clocks_;
    mutable std::mutex lock_;
    ToneDetector beep_{1'000, 48'000};
    ToneDetector other_{3'000, 48'000};
    Levels levels_;
    std::optional<double> muteAt_;
    std::shared_ptr<std::FILE> file_;
    std::shared_ptr<std::FILE> levelsFile_;
    // Last, so that its thread has written everything before the files close.
    std::unique_ptr<SerialQueue> writer_;
};

}  // namespace duvo
