#include "DuvoPlatform/Updates/detail/DownloadFile.h"

namespace duvo {

std::unique_ptr<DownloadFile> DownloadFile::create(const std::filesystem::path& parent) {
    std::unique_ptr<DownloadFile> download(new DownloadFile(parent));
    if (!download->folder_.isValid()) return nullptr;
    download->file_.setFileName(download->folder_.filePath(QStringLiteral("archive")));
    // NewOnly refuses anything already there, a link included; the mode only loses bits to
    // the umask, never gains them.
    if (!download->file_.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return nullptr;
    }
    return download;
}

DownloadFile::DownloadFile(const std::filesystem::path& parent)
    : folder_(QString::fromStdString((parent / "duvo-download-XXXXXX").string())) {}

bool DownloadFile::append(QByteArrayView bytes) {
    if (failure_) return false;
    if (file_.write(bytes.data(), bytes.size()) != bytes.size()) {
        failure_ = "it could not be saved: " + file_.errorString().toStdString();
        return false;
    }
    size_ += bytes.size();
    return true;
}

std::optional<std::string_view> DownloadFile::contents() {
    if (failure_) return std::nullopt;
    // close() would drop a failed flush silently: a short file must not pass as the archive.
    const bool flushed = file_.flush();
    file_.close();
    if (!flushed || !file_.open(QIODevice::ReadOnly)) {
        failure_ = "it could not be read back: " + file_.errorString().toStdString();
        return std::nullopt;
    }
    if (size_ == 0) return std::string_view();
    uchar* data = file_.map(0, size_);
    if (!data) {
        failure_ = "it could not be read back: " + file_.errorString().toStdString();
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size_));
}

}  // namespace duvo
