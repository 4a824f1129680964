/*
 * Turns H.264 access units into pictures, moving between two states: waiting for a key frame with
 * no session open, and decoding with one. decode counts the unit and passes it to decodeUnit,
 * which opens a session at a key frame if it was waiting, sends the unit, and has receiveFrames
 * hand the pictures to onFrame on the calling thread. Errors from sending or receiving go through
 * fail, which closes the session, returns to waiting and throws. The counters are atomics, so the
 * statistics can be read while another thread decodes.
 */
#include "DuvoPlatform/Video/H264Decoder.h"

#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Video/VideoError.h"
#include "DuvoPlatform/Support/EventLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>

namespace duvo {
namespace {

// FFmpeg logs to standard error by itself; its errors go to the event log instead, and
// the chatter below them nowhere.
void logFromFFmpeg(void* context, int level, const char* format, va_list arguments) {
    // FFmpeg's levels grow as messages matter less, so a greater number than AV_LOG_ERROR means a
    // warning or lesser chatter.
    if (level > AV_LOG_ERROR) return;
    char text[512];
    int prefix = 1;
    av_log_format_line(context, level, format, arguments, text, sizeof text, &prefix);
    std::string line = std::string("libavcodec: ") + text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    EventLog::write("capture", line);
}

void routeFFmpegLog() {
    // The callback belongs to the whole process, not to one session, so it is installed once
    // however many decoders open.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logFromFFmpeg); });
}

}  // namespace

// Scans the whole unit, since parameter sets and other units may stand before the slice. The low
// five bits of the byte after a start code give the unit's type: 0x65 gives 5, an IDR slice, while
// 0x41 gives 1, an ordinary one.
bool containsIdr(const std::uint8_t* data, std::size_t size) {
    // Adding to i rather than subtracting from size keeps the unsigned arithmetic from wrapping:
    // with fewer than four bytes the loop never runs.
    for (std::size_t i = 0; i + 3 < size; ++i) {
        // A three-byte start code also ends every four-byte one.
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if ((data[i + 3] & 0x1F) == 5) return true;
            // With the loop's own step this moves on three bytes, to the header byte just checked.
            i += 2;
        }
    }
    return false;
}

H264Decoder::H264Decoder(std::int64_t largestPicture) : largestPicture_(largestPicture) {}

H264Decoder::~H264Decoder() {
    closeSession();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
}

// avcodec_free_context accepts null and sets the pointer to null, so closing twice does no harm.
void H264Decoder::closeSession() { avcodec_free_context(&session_); }

void H264Decoder::makeSession() {
    routeFFmpegLog();
    closeSession();
    // The packet and the frame outlive a session: they are allocated once and reused each time a
    // new one opens.
    if (!packet_) packet_ = av_packet_alloc();
    if (!frame_) frame_ = av_frame_alloc();
    if (!packet_ || !frame_) throw VideoError::decoder(AVERROR(ENOMEM));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) throw VideoError::decoder(AVERROR_DECODER_NOT_FOUND);
    session_ = avcodec_alloc_context3(codec);
    if (!session_) throw VideoError::decoder(AVERROR(ENOMEM));
    session_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Checked as soon as a sequence header names the size, before any picture is allocated.
    session_->max_pixels = largestPicture_;
    // Frame threads add a frame of delay per thread; slices decode in parallel without it.
    session_->thread_type = FF_THREAD_SLICE;
    // Zero lets libavcodec choose the number of threads from the machine's cores.
    session_->thread_count = 0;
    int status = avcodec_open2(session_, codec, nullptr);
    if (status < 0) {
        closeSession();
        throw VideoError::decoder(status);
    }
}

void H264Decoder::fail(int status) {
    // A broken reference chain would only show smeared pictures: wait for the next key frame
    // and start a clean session there.
    awaitingKeyframe_ = true;
    closeSession();
    throw VideoError::decoder(status);
}

void H264Decoder::decode(const std::uint8_t* data, std::size_t size, std::int64_t time) {
    if (!data || size == 0) return;
    framesReceived_ += 1;
    try {
        decodeUnit(data, size, time);
    } catch (const VideoError&) {
        // Counted here, in one place, for units refused while waiting as well as for those that
        // fail to decode. The exception still goes on to the caller.
        framesDropped_ += 1;
        throw;
    }
}

void H264Decoder::decodeUnit(const std::uint8_t* data, std::size_t size, std::int64_t time) {
    bool keyframe = containsIdr(data, size);
    if (awaitingKeyframe_) {
        if (!keyframe) throw VideoError::decoder(AVERROR_INVALIDDATA);
        makeSession();
        // Cleared only once the session is open. If makeSession throws, the decoder keeps waiting
        // and the next key frame tries again, so session_ is never null past this point.
        awaitingKeyframe_ = false;
    }
    // Read after makeSession, so opening a session does not count as decode time.
    auto started = std::chrono::steady_clock::now();
    packet_->data = const_cast<std::uint8_t*>(data);
    packet_->size = int(size);
    packet_->pts = time;
    packet_->dts = time;
    if (keyframe) packet_->flags |= AV_PKT_FLAG_KEY;
    int status = avcodec_send_packet(session_, packet_);
    // The packet only borrows the caller's bytes, so this frees none of them; it resets the
    // fields, and the key flag does not carry over to the next unit. It comes before the status
    // check because fail does not return.
    av_packet_unref(packet_);
    if (status < 0) fail(status);
    receiveFrames(keyframe, started);
}

void H264Decoder::flush() {
    // While waiting there is no session to ask. A failure here throws to the caller without
    // raising framesDropped_, which decode alone counts.
    if (session_ && !awaitingKeyframe_) receiveFrames(false, std::chrono::steady_clock::now());
}

void H264Decoder::receiveFrames(bool keyframe, std::chrono::steady_clock::time_point started) {
    // One unit may yield no picture or several, so the loop runs until the decoder asks for more
    // input. Emptying it each time also leaves room for the next packet.
    for (;;) {
        int status = avcodec_receive_frame(session_, frame_);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) fail(status);
        if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
            av_frame_unref(frame_);
            fail(AVERROR_INVALIDDATA);
        }
        // The product is taken in 64 bits, as two large sides could overflow an int. The limit
        // itself passes: 7680 x 4320 is 33,177,600 and is accepted by default, 7680 x 4322 is not.
        if (std::int64_t(frame_->width) * frame_->height > largestPicture_) {
            av_frame_unref(frame_);
            fail(AVERROR(EINVAL));
        }
        // Both formats have the same layout of three 8-bit 4:2:0 planes and differ only in range.
        // Others, such as 4:2:2 or 10-bit, would not fit the plane sizes that YuvFrame's users
        // expect.
        if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) {
            av_frame_unref(frame_);
            fail(AVERROR_PATCHWELCOME);
        }
        // The clone is a new reference to the same buffers, not a copy of the pixels. The
        // picture's storage holds it, so the planes stay alive while frame_ is reused for the next
        // picture.
        std::shared_ptr<AVFrame> kept(av_frame_clone(frame_), [](AVFrame* frame) { av_frame_free(&frame); });
        av_frame_unref(frame_);
        if (!kept) fail(AVERROR(ENOMEM));

        YuvFrame picture;
        picture.width = kept->width;
        picture.height = kept->height;
        for (int plane = 0; plane < 3; ++plane) {
            picture.planes[plane] = kept->data[plane];
            picture.strides[plane] = kept->linesize[plane];
        }
        // H.264 without a range flag means limited range.
        picture.fullRange = kept->color_range == AVCOL_RANGE_JPEG || kept->format == AV_PIX_FMT_YUVJ420P;
        // Read before the move below, which leaves kept empty.
        std::int64_t time = kept->pts;
        picture.storage = std::move(kept);

        // The decode time stops before the picture is handed on: what the owner does with it
        // is not decoding.
        decodeNanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        started = std::chrono::steady_clock::now();
        frameWidth_ = picture.width;
        frameHeight_ = picture.height;
        framesDecoded_ += 1;
        if (keyframe) keyFramesDecoded_ += 1;
        if (onFrame) onFrame(picture, time);
    }
}

// Each figure is loaded by itself, so during a decode framesReceived may already include a unit
// whose picture is not yet counted.
H264Decoder::Counters H264Decoder::counters() const {
    return {framesDecoded_.load(), keyFramesDecoded_.load(), double(decodeNanoseconds_.load()) / 1e9, framesReceived_.load(),
            framesDropped_.load()};
}

}  // namespace duvo

namespace duvo {

Json H264Decoder::statisticsValues() const {
    auto figures = counters();
    Json values = Json::object();
    values["decoderImplementation"] = "libavcodec";
    values["framesDecoded"] = figures.framesDecoded;
    values["keyFramesDecoded"] = figures.keyFramesDecoded;
    values["totalDecodeTime"] = figures.totalDecodeTime;
    values["framesReceived"] = figures.framesReceived;
    values["framesDropped"] = figures.framesDropped;
    // The width stays 0 until a first picture comes out, so the report carries no size before
    // then.
    if (int width = frameWidth_.load(); width > 0) {
        values["frameWidth"] = width;
        values["frameHeight"] = frameHeight_.load();
    }
    return values;
}

}  // namespace duvo
