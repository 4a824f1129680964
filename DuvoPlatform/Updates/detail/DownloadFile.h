#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace duvo {

// An update's archive while it arrives and until it is checked and unpacked: written straight
// to a file, so a large update never sits in memory. The file is made 0600 in a folder of its
// own (0700), and the folder goes with the object, whatever became of the download.
class DownloadFile {
public:
    // A new file in a new private folder under `parent`; nothing when either cannot be made.
    static std::unique_ptr<DownloadFile> create(const std::filesystem::path& parent);

    // Adds bytes at the end. False once a write failed; `failure` then says why.
    bool append(QByteArrayView bytes);
    qint64 size() const { return size_; }
    const std::optional<std::string>& failure() const { return failure_; }

    // Ends writing and maps the whole file read-only; the bytes stay valid while the object
    // lives. Nothing when the file cannot be read back; called once.
    std::optional<std::string_view> contents();

    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

private:
    explicit DownloadFile(const std::filesystem::path& parent);

    QTemporaryDir folder_;  // declared before the file: the file closes before its folder goes
    QFile file_;
    qint64 size_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace duvo
