/*
 * Measures test tones in rendered sound and records what it finds in files and a final report.
 * Each buffer passed to played updates the running levels under the lock, may complete a mute
 * measurement, and may queue lines for the writer. The muted call sets the start time that played
 * measures against. A session ends with finish, which turns the totals into JSON, logs it and
 * drains the queue.
 */
#include "App/Viewer/SelfChecks/AudioCheck.h"

#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HomePaths.h"

#include <QSettings>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <span>

namespace duvo {
namespace {

std::string formatted(const char* format, auto... values) {
    // snprintf returns the length the full text would have had, or a negative value on failure;
    // the clamp keeps the copy within the buffer, at most 95 characters.
    char text[96];
    const int length = std::snprintf(text, sizeof text, format, values...);
    return std::string(text, static_cast<std::size_t>(std::clamp(length, 0, int(sizeof text) - 1)));
}

}  // namespace

AudioCheck::Clocks AudioCheck::Clocks::system() {
    // `media` must be the same clock as the `at` given to played, since the two are subtracted.
    return Clocks{
        .media = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
        .wall = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); },
    };
}

AudioCheck::AudioCheck(const Uuid& session, std::shared_ptr<ClockBox> clock, std::optional<std::filesystem::path> folder,
                       bool levels, Clocks clocks)
    : session_(session), clock_(std::move(clock)), folder_(std::move(folder)), clocks_(std::move(clocks)),
      writer_(std::make_unique<SerialQueue>("com.fenwarik.duvo.audio-check")) {
    file_ = open("audio-" + session_.text() + ".csv", "beep_host_ms\n");
    if (levels) levelsFile_ = open("audio-levels-" + session_.text() + ".csv", "played_wall_ms,frames,beep_level\n");
}

std::shared_ptr<AudioCheck> AudioCheck::make(const Uuid& session, std::shared_ptr<ClockBox> clock) {
    const bool levels = QSettings().value(QStringLiteral("DuvoAudioLevels")).toBool();
    return std::make_shared<AudioCheck>(session, std::move(clock), HomePaths::logFolder(), levels);
}

AudioCheck::~AudioCheck() { writer_.reset(); }

// Gives null without a folder or when fopen fails. The deleter tests its pointer because
// shared_ptr calls it even for a null one. An existing file of that name is emptied.
std::shared_ptr<std::FILE> AudioCheck::open(const std::string& name, const char* header) const {
    if (!folder_) return nullptr;
    std::shared_ptr<std::FILE> file(std::fopen((*folder_ / name).c_str(), "w"), [](std::FILE* open) {
        if (open) std::fclose(open);
    });
    if (file) {
        std::fputs(header, file.get());
        std::fflush(file.get());
    }
    return file;
}

// The job holds its own reference to the file, so the file stays open until the line is out.
// `file` must not be null.
void AudioCheck::write(const std::shared_ptr<std::FILE>& file, std::string line) {
    writer_->async([file, line = std::move(line)] {
        std::fputs(line.c_str(), file.get());
        std::fflush(file.get());
    });
}

void AudioCheck::played(const float* samples, std::size_t frames, double at, float gain) {
    // Moves the media time onto the wall clock: with `at` 105.2, media 105.0 and wall 1000.0, the
    // buffer is heard at 1000.2.
    const double heard = at - clocks_.media() + clocks_.wall();
    const std::span<const float> buffer(samples, frames * 2);
    std::lock_guard guard(lock_);
    const double beepLevel = beep_.level(buffer, 2);
    levels_.beep += beepLevel;
    levels_.other += other_.level(buffer, 2);
    ++levels_.buffers;
    if (levelsFile_) write(levelsFile_, formatted("%.1f,%d,%.4f\n", heard * 1000, int(frames), beepLevel));
    // Only the first buffer with a gain of exactly 0 after a mute counts, so a fade is measured to
    // its end. Muted at 10.000 and silent at 10.023 gives 0.023, reported as 23 ms.
    if (muteAt_ && !levels_.silentAfterMute && gain == 0) levels_.silentAfterMute = at - *muteAt_;
    const auto onset = beep_.onset(buffer, 2, heard);
    if (!onset || !file_) return;
    // A beep heard before the host's clock is known cannot be placed on it: it is left out.
    const auto offset = clock_->read().offset();
    if (offset) write(file_, formatted("%.1f\n", (*onset + *offset) * 1000));
}

void AudioCheck::muted() {
    // Read before taking the lock, so that waiting for played does not shift the mute time.
    const double now = clocks_.media();
    std::lock_guard guard(lock_);
    muteAt_ = now;
    levels_.silentAfterMute.reset();
}

Json AudioCheck::summary() const {
    std::lock_guard guard(lock_);
    // At least 1, so that with no buffers the averages come out as 0 instead of dividing by zero.
    const double buffers = std::max(levels_.buffers, 1);
    Json made = Json::object();
    made["beepLevel"] = levels_.beep / buffers;
    made["otherLevel"] = levels_.other / buffers;
    made["buffers"] = levels_.buffers;
    if (levels_.silentAfterMute) {
        made["muteToSilenceMs"] = *levels_.silentAfterMute * 1000;
    } else {
        made["muteToSilenceMs"] = -1;
    }
    return made;
}

Json AudioCheck::finish(const std::string& app) {
    // summary takes the lock itself, and the mutex is not recursive, so finish must not hold it
    // here.
    Json report = summary();
    report["app"] = app;
    report["session"] = session_.text();
    const std::string text = dumpJson(report);
    if (folder_) {
        // Written directly, not through the queue; the file closes at the end of this block,
        // before the report is logged.
        if (auto file = open("audio-check-" + session_.text() + ".json", "")) {
            std::fputs(text.c_str(), file.get());
        }
    }
    std::string tag = session_.text().substr(0, 8);
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    EventLog::write("viewer", "session " + tag + ": audio check " + text);
    // An empty job waits its turn behind the lines queued earlier, so they are written when this
    // returns.
    writer_->sync([] {});
    return report;
}

}  // namespace duvo
