#pragma once

#include "DuvoKit/Core/Uuid.h"
#include "DuvoPlatform/Support/SerialQueue.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvo {

// One comma-separated measurement file of one session and one kind of measurement (its
// side): "Library/Logs/Duvo/frames-<side>-<first 8 characters of the session id, lower
// case>.csv" under the home folder. The header line is written at once (a file of that name
// is replaced); records are appended on the log's own queue, so a writer never waits for the
// disk. Best effort throughout: a folder or file that cannot be made, or a failed write, only
// means missing records, and nothing is reported.
class FrameLog {
public:
    FrameLog(std::string_view side, const Uuid& session, std::string_view header);
    // Closes the file after every record already written.
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // Appends one record; any thread, returns at once. An empty list gives an empty line.
    void write(const std::vector<double>& values);

    // The file, when there is a home folder.
    const std::optional<std::filesystem::path>& file() const { return file_; }

    static std::string fileName(std::string_view side, const Uuid& session);

    // Removes the measurement files ("frames-…" and the sound check's "audio-…" records) last
    // written longer than `age` ago from `folder`; the program does it at start, so the files
    // of past self-checks do not pile up. Returns how many were removed.
    static int removeOlderThan(const std::filesystem::path& folder, std::chrono::hours age);
    // One record with its line feed: a whole value, or one of magnitude 1000 or more, with one
    // decimal ("%.1f"), any other with five ("%.5f").
    static std::string record(const std::vector<double>& values);

private:
    std::optional<std::filesystem::path> file_;
    std::shared_ptr<std::FILE> handle_;
    // Last, so that it is ended (running what is queued) before the handle goes.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace duvo
