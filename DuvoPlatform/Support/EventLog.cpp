#include "DuvoPlatform/Support/EventLog.h"

#include "DuvoKit/Core/Utf8.h"
#include "DuvoPlatform/Support/HomePaths.h"
#include "DuvoPlatform/Support/SerialQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace duvo {

namespace {

using Observer = std::function<void(std::string_view, std::string_view)>;

// Everything the log keeps between calls. It is made on first use and never freed, so a thread
// still writing while the process ends (a keychain probe past its limit) always finds it; what
// ends at exit is only the queue, and only through shutDown(), which later writes see.
struct Sink {
    std::mutex lock;
    std::optional<std::filesystem::path> file = [] {
        auto folder = HomePaths::logFolder();
        return folder ? std::optional(*folder / "events.log") : std::nullopt;
    }();
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("com.fenwarik.duvo.eventlog");
    Observer observer;
};

void shutDown();

Sink& sink() {
    static Sink* const instance = [] {
        auto* made = new Sink;
        // Registered once the sink is whole: at exit it runs before anything made earlier is
        // destroyed, and the lines queued by then still reach the file.
        std::atexit(shutDown);
        return made;
    }();
    return *instance;
}

// Stops the queue for good once what it holds is written; lines written afterwards still go
// to the journal but no longer to the file.
void shutDown() {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard guard(sink().lock);
        queue = std::move(sink().queue);
        sink().observer = nullptr;
    }
    if (queue) queue->sync([] {});
}

void appendHex(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

void append(const std::filesystem::path& file, const std::string& line) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // O_APPEND makes every write land at the end of the file as it is at that moment, so the
    // watchdog's lines and ours never overwrite one another; one write per line keeps lines whole.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (descriptor < 0) return;
    [[maybe_unused]] const auto written = ::write(descriptor, line.data(), line.size());
    struct stat status {};
    const bool full = ::fstat(descriptor, &status) == 0 && status.st_size >= EventLog::maxFileBytes;
    ::close(descriptor);
    // Past the cap the file moves aside as "events.log.1" (the one before that to ".2", the
    // older one is dropped), and the next line starts a new file: a program left running, or a
    // peer that connects and drops in a loop, never fills the disk. Another process appending
    // meanwhile keeps writing by name, so it follows to the new file.
    if (full) {
        std::error_code notMoved;
        std::filesystem::path older = file;
        older += ".2";
        std::filesystem::path old = file;
        old += ".1";
        std::filesystem::rename(old, older, notMoved);
        std::filesystem::rename(file, old, notMoved);
    }
}

void sendToJournal(std::string_view category, std::string_view message) {
    // The fields go as exact bytes, never through a format string, and the message keeps the
    // same escapes as the file.
    const std::string messageField = "MESSAGE=" + std::string(message);
    const std::string categoryField = "DUVO_CATEGORY=" + std::string(category);
    static constexpr std::string_view identifier = "SYSLOG_IDENTIFIER=com.fenwarik.duvo";
    static constexpr std::string_view priority = "PRIORITY=5";  // notice: the default level
    iovec fields[] = {
        {const_cast<char*>(messageField.data()), messageField.size()},
        {const_cast<char*>(categoryField.data()), categoryField.size()},
        {const_cast<char*>(identifier.data()), identifier.size()},
        {const_cast<char*>(priority.data()), priority.size()},
    };
    // Without a journal (a container, a test namespace) the call fails and that is all.
    sd_journal_sendv(fields, 4);
}

}  // namespace

const std::optional<std::filesystem::path>& EventLog::file() { return sink().file; }

void EventLog::write(std::string_view category, std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    sendToJournal(escaped(category), escaped(message));
    auto& state = sink();
    Observer observer;
    {
        std::lock_guard guard(state.lock);
        if (state.queue && state.file) {
            state.queue->async([file = *state.file, line = line(now, category, message)] { append(file, line); });
        }
        observer = state.observer;
    }
    if (observer) observer(category, message);
}

void EventLog::setObserver(Observer observer) {
    auto& state = sink();
    std::lock_guard guard(state.lock);
    // After the queue has stopped nothing more is handed on.
    if (state.queue) state.observer = std::move(observer);
}

void EventLog::flush() {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard guard(sink().lock);
        queue = sink().queue;
    }
    if (queue) queue->sync([] {});
}

std::string EventLog::line(std::chrono::system_clock::time_point time, std::string_view category,
                           std::string_view message) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count();
    const std::time_t seconds = wholeSeconds.count();
    std::tm local{};
    localtime_r(&seconds, &local);

    char stamp[64];
    std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    length += std::snprintf(stamp + length, sizeof stamp - length, ".%03d", static_cast<int>(milliseconds));
    const long offsetMinutes = local.tm_gmtoff / 60;
    if (offsetMinutes == 0) {
        std::snprintf(stamp + length, sizeof stamp - length, "Z");
    } else {
        const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        std::snprintf(stamp + length, sizeof stamp - length, "%c%02ld%02ld", offsetMinutes < 0 ? '-' : '+',
                      magnitude / 60, magnitude % 60);
    }

    std::string out(stamp);
    out += ' ';
    out += escaped(category);
    out += ": ";
    out += escaped(message);
    out += '\n';
    return out;
}

std::string EventLog::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    Utf8::forEach(text, [&](const Utf8::Step& step) {
        switch (step.codePoint) {
            case Utf8::Step::invalid: appendHex(out, static_cast<unsigned char>(step.bytes[0])); break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (step.codePoint < 0x20 || step.codePoint == 0x7F) {
                    appendHex(out, static_cast<unsigned char>(step.codePoint));
                } else if ((step.codePoint >= 0x80 && step.codePoint <= 0x9F) || step.codePoint == 0x2028 ||
                           step.codePoint == 0x2029) {
                    // C1 controls reach a terminal as escape sequences; the Unicode line and
                    // paragraph separators break lines in editors. Written as their bytes.
                    for (const char byte : step.bytes) appendHex(out, static_cast<unsigned char>(byte));
                } else {
                    out.append(step.bytes);
                }
        }
    });
    return out;
}

}  // namespace duvo
