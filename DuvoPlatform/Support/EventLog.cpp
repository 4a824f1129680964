#include "DuvoPlatform/Support/EventLog.h"

#include "DuvoPlatform/Support/SerialQueue.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

namespace duvo {

namespace {

SerialQueue& queue() {
    // The queue writes what is still queued when the process ends, from its own thread, while
    // statics are being destroyed: the file's path must be made first, so it goes last.
    EventLog::file();
    static SerialQueue instance("com.fenwarik.duvo.eventlog");
    return instance;
}

using Observer = std::function<void(std::string_view, std::string_view)>;

struct Observing {
    std::mutex lock;
    Observer observer;
};

Observing& observing() {
    static Observing instance;
    return instance;
}

void appendHex(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// Length of the well-formed UTF-8 sequence at the start of text, or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

void append(const std::string& line) {
    const auto& path = EventLog::file();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // O_APPEND makes every write land at the end of the file as it is at that moment, so the
    // watchdog's lines and ours never overwrite one another; one write per line keeps lines whole.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (descriptor < 0) return;
    [[maybe_unused]] const auto written = ::write(descriptor, line.data(), line.size());
    ::close(descriptor);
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

const std::filesystem::path& EventLog::file() {
    static const std::filesystem::path location = [] {
        const char* home = std::getenv("HOME");
        return std::filesystem::path(home ? home : "") / "Library/Logs/Duvo/events.log";
    }();
    return location;
}

void EventLog::write(std::string_view category, std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    sendToJournal(escaped(category), escaped(message));
    queue().async([line = line(now, category, message)] { append(line); });
    Observer observer;
    {
        std::lock_guard guard(observing().lock);
        observer = observing().observer;
    }
    if (observer) observer(category, message);
}

void EventLog::setObserver(Observer observer) {
    std::lock_guard guard(observing().lock);
    observing().observer = std::move(observer);
}

void EventLog::flush() {
    queue().sync([] {});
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
    while (!text.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = utf8SequenceLength(text, codePoint);
        if (length == 0) {
            appendHex(out, static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        switch (codePoint) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (codePoint < 0x20 || codePoint == 0x7F) {
                    appendHex(out, static_cast<unsigned char>(codePoint));
                } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029) {
                    // C1 controls reach a terminal as escape sequences; the Unicode line and
                    // paragraph separators break lines in editors. Written as their bytes.
                    for (std::size_t i = 0; i < length; ++i) appendHex(out, static_cast<unsigned char>(text[i]));
                } else {
                    out.append(text.substr(0, length));
                }
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace duvo
