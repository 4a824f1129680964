#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace duvo {

// The error of the encoder, the decoder and the pixel converter. The status is what the
// library returned: an FFmpeg error code (negative errno or AVERROR tag) for the decoder and
// the converter, a negative errno or x264's own return for the encoder; 0 when a call
// reported success but gave nothing back.
class VideoError : public std::exception {
public:
    enum class Kind { encoder, decoder, conversion };

    static VideoError encoder(std::int32_t status) { return VideoError(Kind::encoder, status); }
    static VideoError decoder(std::int32_t status) { return VideoError(Kind::decoder, status); }
    static VideoError conversion(std::int32_t status) { return VideoError(Kind::conversion, status); }

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    // "H.264 encoder failed (-22)", "H.264 decoder failed (0)", "pixel conversion failed (-12)".
    const std::string& description() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const VideoError& other) const { return kind_ == other.kind_ && status_ == other.status_; }

private:
    VideoError(Kind kind, std::int32_t status);

    Kind kind_;
    std::int32_t status_;
    std::string text_;
};

}  // namespace duvo
