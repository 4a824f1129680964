#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace duvo {

// The application's one diagnostic log. Every line goes to the systemd journal (identifier
// "com.fenwarik.duvo", the category in the field DUVO_CATEGORY) and is appended to
// "Library/Logs/Duvo/events.log" under the home folder, which the watchdog appends to as well.
// Without a home folder (HOME unset, empty or relative) lines go to the journal only. When the
// process exits, the lines queued by then are written; lines written later (from a thread
// still running at exit) go to the journal only.
class EventLog {
public:
    EventLog() = delete;

    // The file's size at which it moves aside to "events.log.1" (and that one to ".2").
    static constexpr long long maxFileBytes = 8LL << 20;

    // Callable from any thread; returns before the line reaches the file and never fails.
    static void write(std::string_view category, std::string_view message);

    // The log file, fixed on first use for the life of the process; nothing without a home folder.
    static const std::optional<std::filesystem::path>& file();

    // Waits until every line written before the call is in the file (or has been dropped).
    // Quit calls it so the last lines of a run are not lost with the process.
    static void flush();

    // Hands every line written from now on to `observer` as well, on the writing thread, with
    // the category and message as given; an empty function stops it. Tests read what a
    // service logged this way instead of parsing the file.
    static void setObserver(std::function<void(std::string_view category, std::string_view message)> observer);

    // One line of the file, line feed included: local time with milliseconds and the UTC
    // offset ("Z" at zero), the category, ": ", the message. Control characters in the category
    // and message are escaped, so text from the other Mac cannot start a line of its own.
    static std::string line(std::chrono::system_clock::time_point time, std::string_view category,
                            std::string_view message);

    // The text with line feeds, other control characters and backslashes written as escapes
    // ("\n", "\t", "\x1b", "\\"); bytes that are not UTF-8 are written as "\xNN" as well.
    static std::string escaped(std::string_view text);
};

}  // namespace duvo
