#include "DuvoPlatform/Link/detail/SignalFramer.h"

#include "DuvoKit/Protocol/DuvoProtocol.h"

#include <cerrno>
#include <system_error>

namespace duvo {

namespace {

std::uint32_t readLength(std::string_view header) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < SignalFramer::headerBytes; ++i) {
        length = (length << 8) | static_cast<unsigned char>(header[i]);
    }
    return length;
}

[[noreturn]] void throwTooLarge() {
    // The platform's own EMSGSIZE ("Message too long"), whatever its number here.
    throw std::system_error(EMSGSIZE, std::generic_category());
}

}  // namespace

std::string SignalFramer::framed(std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(headerBytes + body.size());
    out += static_cast<char>((length >> 24) & 0xFF);
    out += static_cast<char>((length >> 16) & 0xFF);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
    out.append(body);
    return out;
}

void SignalFramer::append(std::string_view bytes) {
    if (failed_) return;
    // Drop what was handed up before the buffer grows, so it never holds more than one
    // unfinished message and the bytes that arrived with it.
    if (consumed_ > 0 && consumed_ >= buffer_.size() / 2) {
        if (buffer_.capacity() > keptBytes) {
            // Moved into a buffer of its own size: erasing in place would keep the burst's.
            std::string rest;
            rest.reserve(buffer_.size() - consumed_ + bytes.size());
            rest.append(std::string_view(buffer_).substr(consumed_));
            buffer_.swap(rest);
        } else {
            buffer_.erase(0, consumed_);
        }
        consumed_ = 0;
    }
    buffer_.append(bytes);
}

void SignalFramer::emptied() {
    consumed_ = 0;
    if (buffer_.capacity() > keptBytes) {
        std::string().swap(buffer_);
    } else {
        buffer_.clear();
    }
}

std::optional<std::string> SignalFramer::next() {
    if (failed_) throwTooLarge();
    const std::string_view pending = std::string_view(buffer_).substr(consumed_);
    if (pending.size() < headerBytes) return std::nullopt;
    const std::uint32_t length = readLength(pending);
    if (length > DuvoProtocol::maximumMessageBytes) {
        failed_ = true;
        emptied();
        throwTooLarge();
    }
    if (pending.size() < headerBytes + length) return std::nullopt;
    std::string body(pending.substr(headerBytes, length));
    consumed_ += headerBytes + length;
    if (consumed_ == buffer_.size()) emptied();
    return body;
}

}  // namespace duvo
