/*
 * Writes rows of numbers as lines of one file, and clears old measurement files from a folder. The
 * constructor writes the header and then opens the same file for appending; write formats the row
 * on the calling thread and leaves the disk work to the queue.
 */
#include "DuvoPlatform/SelfCheck/FrameLog.h"

#include "DuvoPlatform/Support/HomePaths.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace duvo {

namespace {

std::string formatted(double value) {
    // std::round rounds halves away from zero.
    const bool plain = std::round(value) == value || std::fabs(value) >= 1000;
    char text[64];
    // 12 gives "12.0", 0.25 gives "0.25000" and 1234.56 gives "1234.6".
    std::snprintf(text, sizeof text, plain ? "%.1f" : "%.5f", value);
    return text;
}

}  // namespace

FrameLog::FrameLog(std::string_view side, const Uuid& session, std::string_view header)
    : queue_(std::make_unique<SerialQueue>("com.fenwarik.duvo.framelog")) {
    auto folder = HomePaths::logFolder();
    // Without a home folder the handle stays empty, and each queued record is dropped.
    if (!folder) return;
    file_ = *folder / fileName(side, session);
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    {
        // The block closes this stream, so the header is in the file before it is opened for
        // appending.
        std::ofstream created(*file_, std::ios::binary | std::ios::trunc);
        created << header << '\n';
    }
    if (std::FILE* opened = std::fopen(file_->c_str(), "ab")) handle_.reset(opened, std::fclose);
}

FrameLog::~FrameLog() { queue_.reset(); }

void FrameLog::write(const std::vector<double>& values) {
    // The line is made before the call returns, so the caller may reuse its values at once.
    queue_->async([handle = handle_, line = record(values)] {
        if (!handle) return;
        std::fwrite(line.data(), 1, line.size(), handle.get());
        std::fflush(handle.get());
    });
}

std::string FrameLog::fileName(std::string_view side, const Uuid& session) {
    std::string prefix = session.text().substr(0, 8);
    // The cast matters: tolower is undefined for a negative char.
    for (char& c : prefix) c = char(std::tolower(static_cast<unsigned char>(c)));
    return "frames-" + std::string(side) + "-" + prefix + ".csv";
}

int FrameLog::removeOlderThan(const std::filesystem::path& folder, std::chrono::hours age) {
    std::error_code error;
    const auto before = std::filesystem::file_time_type::clock::now() - age;
    int removed = 0;
    // An error ends the walk: a missing folder gives 0, a later failure the count so far.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const bool measurement = (name.starts_with("frames-") || name.starts_with("audio-")) &&
                                 (name.ends_with(".csv") || name.ends_with(".json"));
        std::error_code ignored;
        if (!measurement || !entry->is_regular_file(ignored)) continue;
        const auto written = entry->last_write_time(ignored);
        // After a failed query the time is the earliest possible and would look old, so the error
        // is checked first.
        if (!ignored && written < before && std::filesystem::remove(entry->path(), ignored)) ++removed;
    }
    return removed;
}

std::string FrameLog::record(const std::vector<double>& values) {
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) line += ',';
        line += formatted(values[i]);
    }
    line += '\n';
    return line;
}

}  // namespace duvo
