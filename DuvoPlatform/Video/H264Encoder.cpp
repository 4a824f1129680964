#include "DuvoPlatform/Video/H264Encoder.h"

#include "DuvoPlatform/Video/EncoderCounters.h"
#include "DuvoPlatform/Video/FrameConverter.h"
#include "DuvoPlatform/Video/VideoError.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <cstdint>  // x264.h needs the fixed-width types first
#include <x264.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace duvo {
namespace {

// "ultrafast", with the 8x8 transform and the deblocking filter turned back on (High profile,
// and text stays sharp). A sharp refresh and a fast link's key frames run to megabits, where
// CABAC costs most of the encode: at 1280x720 with every pixel moving, 40 Mbit/s on two
// cores, "superfast" took 18 ms a frame, this 8 ms, at the same size.
constexpr const char* preset = "ultrafast";

// One frame being encoded and one waiting; a newer frame replaces the waiting one.
constexpr int maximumInFlight = 2;

// Constraint flags of High profile: constraint_set4 (progressive frames only) and
// constraint_set5 (no B slices), together "Constrained High".
constexpr std::uint8_t constrainedHighFlags = 0x0C;

void logFromX264(void*, int level, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line = std::string("x264: ") + text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    EventLog::write("capture", line);
}

// Frames are encoded to a quality, not to the link's budget: a fast link would otherwise buy
// frames several times larger than the eye needs, and every byte costs encode, packet and
// decode time. At this quality moving pictures stay around 44 dB.
constexpr float motionQuality = 20;

// The budget stays a ceiling through VBV: a quarter second of it keeps frames from piling up
// in the network while leaving room for a key frame.
constexpr double vbvSeconds = 0.25;
// A sharp refresh is a detailed key frame, and VBV coarsens a frame until it fits what x264
// believes the buffer holds: on a slow link that made the refresh a blur (27 dB on 4 Mbit/s).
// x264 counts frames, not time, so it never sees that the link went quiet while the picture
// settled. A refresh therefore starts a fresh encoder whose buffer is this many seconds of the
// budget, nearly full, and may spend half of it: the refresh takes up to 1.35 s of a slow
// link, once, and the frames after it wait for the link with the usual buffer again.
constexpr double refreshVbvSeconds = 3.0;
// The level x264 picks for a slow link's bit rate also caps each frame (at 1280x720 and
// 4 Mbit/s, level 3.2 holds a frame to about 300 kB), which is too little for a page of text
// at the refresh's quantiser. The refresh's encoder says level 5.2, the level the session
// description offers.
constexpr int refreshLevel = 52;

// One slice thread per 640x360's worth of picture, at most one per core this process may
// run on: a small picture is quicker on one thread than split, and more slices than cores
// only cost bytes. Never frame threads: each would hold a frame back.
constexpr int pixelsPerThread = 640 * 360;

// The refresh's encoder also aims at the refresh's quantiser, so that x264's plan for the
// frame's size matches it and no row is coarsened to meet a smaller plan.
void setRate(x264_param_t& parameters, std::int64_t bitrate, bool refresh) {
    double vbvBufferSeconds = refresh ? refreshVbvSeconds : vbvSeconds;
    int kilobits = int(std::clamp<std::int64_t>(bitrate / 1000, 1, INT_MAX));
    parameters.rc.i_rc_method = X264_RC_CRF;
    parameters.rc.f_rf_constant = refresh ? float(sharpRefreshQP) : motionQuality;
    parameters.rc.i_vbv_max_bitrate = kilobits;
    parameters.rc.i_vbv_buffer_size = int(std::clamp<double>(kilobits * vbvBufferSeconds, 1, INT_MAX));
}

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

int evenSize(int size) { return size + (size & 1); }

}  // namespace

int H264Encoder::slicedThreads(int width, int height, int cores) {
    std::int64_t pixels = std::int64_t(std::max(width, 1)) * std::max(height, 1);
    return int(std::clamp<std::int64_t>(pixels / pixelsPerThread, 1, std::max(cores, 1)));
}

struct H264Encoder::Worker {
    struct Job {
        VideoFrame frame;
        std::int64_t time = 0;
        bool keyframe = false;
        bool sharpRefresh = false;
        QuantiserGuard::Limits limits;
        std::chrono::steady_clock::time_point submitted;
    };

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Job> queue;
    bool busy = false;
    bool stopping = false;
    std::optional<std::int64_t> pendingBitrate;
    std::int64_t bitrate = 0;  // the encoder's thread only
    bool refreshBuffer = false;  // the encoder's thread only: x264's buffer is the refresh's
    x264_param_t settings{};     // everything but the rate
    std::thread thread;
    std::thread::id threadId;

    // Used only on the encoder's thread (and at construction, before it starts).
    x264_t* x264 = nullptr;
    x264_picture_t picture{};
    bool pictureAllocated = false;
    int codedWidth = 0;
    int codedHeight = 0;
    std::vector<Bytes> parameterSets;
    std::optional<int> minimumQP;
    std::optional<int> maximumQP;
    FrameConverter converter;
    std::uint64_t convertedPicture = 0;  // the picture the planes hold (0: none known)

    ~Worker() {
        if (pictureAllocated) x264_picture_clean(&picture);
        if (x264) x264_encoder_close(x264);
    }

    void open(int width, int height, std::int64_t bitrate, int framesPerSecond);
    void process(H264Encoder& owner, Job& job);
    void applyPendingBitrate();
    void start(bool refresh);
    void prepareForRefresh(bool sharpRefresh);
    bool fillPicture(const VideoFrame& frame);
    static void run(std::shared_ptr<Worker> worker, std::weak_ptr<H264Encoder> owner);
};

void H264Encoder::Worker::open(int width, int height, std::int64_t bitrate, int framesPerSecond) {
    codedWidth = evenSize(width);  // 4:2:0 needs even sizes: an odd edge is repeated once
    codedHeight = evenSize(height);

    x264_param_t parameters;
    if (x264_param_default_preset(&parameters, preset, "zerolatency") < 0) throw VideoError::encoder(-EINVAL);
    parameters.pf_log = logFromX264;
    parameters.i_log_level = X264_LOG_WARNING;
    parameters.i_csp = X264_CSP_I420;
    parameters.i_width = codedWidth;
    parameters.i_height = codedHeight;
    parameters.i_fps_num = unsigned(framesPerSecond);
    parameters.i_fps_den = 1;
    // Presentation times pass through untouched. Rate control assumes the expected frame
    // rate: following the real times would hold every frame back until the next one arrives.
    parameters.i_timebase_num = 1;
    parameters.i_timebase_den = 1'000'000'000;
    parameters.b_vfr_input = 0;
    parameters.i_bframe = 0;
    // Key frames only when asked for: no periodic ones and none at scene cuts.
    parameters.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    parameters.i_scenecut_threshold = 0;
    parameters.b_intra_refresh = 0;
    // Parameter sets travel beside the frames, and units carry length prefixes.
    parameters.b_repeat_headers = 0;
    parameters.b_annexb = 0;
    // The colour description the converter writes: BT.709 primaries, sRGB transfer, BT.601
    // matrix, video range.
    parameters.vui.i_colorprim = 1;
    parameters.vui.i_transfer = 13;
    parameters.vui.i_colmatrix = 6;
    parameters.vui.b_fullrange = 0;
    parameters.analyse.b_transform_8x8 = 1;
    parameters.b_deblocking_filter = 1;
    parameters.b_cabac = 0;
    parameters.b_sliced_threads = 1;
    parameters.i_threads = slicedThreads(codedWidth, codedHeight, usableCores());
    this->bitrate = bitrate;
    if (x264_param_apply_profile(&parameters, "high") < 0) throw VideoError::encoder(-EINVAL);
    settings = parameters;
    start(false);
    if (x264_picture_alloc(&picture, X264_CSP_I420, codedWidth, codedHeight) < 0)
        throw VideoError::encoder(-ENOMEM);
    pictureAllocated = true;
}

// Opens x264 with the settings and the bit rate, for a sharp refresh or the usual frames, in
// place of the one open; the one open stays when x264 refuses.
void H264Encoder::Worker::start(bool refresh) {
    x264_param_t parameters = settings;
    setRate(parameters, bitrate, refresh);
    if (refresh) parameters.i_level_idc = refreshLevel;
    x264_t* opened = x264_encoder_open(&parameters);
    if (!opened) throw VideoError::encoder(-EINVAL);

    x264_nal_t* units = nullptr;
    int count = 0;
    std::vector<Bytes> sets;
    if (x264_encoder_headers(opened, &units, &count) >= 0) {
        for (int i = 0; i < count; ++i) {
            if (units[i].i_type != NAL_SPS && units[i].i_type != NAL_PPS) continue;
            if (units[i].i_payload <= 4) break;
            Bytes unit(units[i].p_payload + 4, units[i].p_payload + units[i].i_payload);
            // x264 leaves every constraint flag of High profile clear; without B-frames and with
            // progressive frames only the stream is Constrained High, and says so.
            if (units[i].i_type == NAL_SPS && unit.size() > 2 && unit[1] == 100) unit[2] |= constrainedHighFlags;
            sets.push_back(std::move(unit));
        }
    }
    if (sets.size() != 2) {
        x264_encoder_close(opened);
        throw VideoError::encoder(-EINVAL);
    }
    if (x264) x264_encoder_close(x264);
    x264 = opened;
    parameterSets = std::move(sets);
}

// A refresh is a key frame, so the stream may go on from a new encoder: one with the large
// buffer for the refresh, back to the usual buffer for the frame after it.
void H264Encoder::Worker::prepareForRefresh(bool sharpRefresh) {
    if (sharpRefresh) {
        try {
            start(true);
            refreshBuffer = true;
        } catch (const VideoError&) {
            EventLog::write("capture", "x264 refused the sharp refresh's buffer; the refresh keeps the usual one");
        }
        return;
    }
    if (!refreshBuffer) return;
    refreshBuffer = false;
    x264_param_t parameters;
    x264_encoder_parameters(x264, &parameters);
    setRate(parameters, bitrate, false);
    if (x264_encoder_reconfig(x264, &parameters) < 0) EventLog::write("capture", "x264 refused the usual buffer");
}

void H264Encoder::Worker::applyPendingBitrate() {
    std::optional<std::int64_t> pending;
    {
        std::lock_guard guard(lock);
        pending.swap(pendingBitrate);
    }
    if (!pending) return;
    bitrate = *pending;
    x264_param_t parameters;
    x264_encoder_parameters(x264, &parameters);
    setRate(parameters, bitrate, refreshBuffer);
    if (x264_encoder_reconfig(x264, &parameters) < 0)
        EventLog::write("capture", "x264 refused the bit rate " + std::to_string(bitrate));
}

bool H264Encoder::Worker::fillPicture(const VideoFrame& frame) {
    YuvFrame planes;
    planes.width = codedWidth;
    planes.height = codedHeight;
    for (int plane = 0; plane < 3; ++plane) {
        planes.planes[plane] = picture.img.plane[plane];
        planes.strides[plane] = picture.img.i_stride[plane];
    }
    // The picture's planes still hold the last frame converted: a frame numbered as a change
    // of that one needs only its changed rows, the same picture again (a keep-alive or a
    // sharp refresh) nothing at all.
    bool same = frame.sequence != 0 && frame.sequence == convertedPicture;
    bool change = frame.sequence != 0 && frame.changedSince != 0 && frame.changedSince == convertedPicture;
    convertedPicture = 0;
    try {
        if (change) {
            converter.capturedFormat(frame, planes, frame.changedTop, frame.changedBottom);
        } else if (!same) {
            converter.capturedFormat(frame, planes);
        }
    } catch (const VideoError& error) {
        EventLog::write("capture", std::string("encoder input: ") + error.what());
        return false;
    }
    convertedPicture = frame.sequence;
    std::uint8_t* luma = planes.planes[0];
    int stride = planes.strides[0];
    if (frame.width < codedWidth) {
        for (int y = 0; y < frame.height; ++y) luma[y * stride + frame.width] = luma[y * stride + frame.width - 1];
    }
    if (frame.height < codedHeight) std::memcpy(luma + frame.height * stride, luma + (frame.height - 1) * stride, codedWidth);
    return true;
}

void H264Encoder::Worker::process(H264Encoder& owner, Job& job) {
    applyPendingBitrate();
    if (job.limits.minimum) minimumQP = job.limits.minimum;
    if (job.limits.maximum) maximumQP = job.limits.maximum;
    if (!fillPicture(job.frame)) {
        owner.handleOutput(job.sharpRefresh, nullptr);
        return;
    }

    // A cap below 51 or a floor above 0 pins the frame's quantiser to that limit.
    int forcedQP = X264_QP_AUTO;
    if (maximumQP && *maximumQP < loosestMaximumQP) {
        forcedQP = *maximumQP;
    } else if (minimumQP && *minimumQP > loosestMinimumQP) {
        forcedQP = *minimumQP;
    }
    prepareForRefresh(job.sharpRefresh);
    picture.i_type = job.keyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
    picture.i_qpplus1 = forcedQP == X264_QP_AUTO ? X264_QP_AUTO : forcedQP + 1;
    picture.i_pts = job.time;

    x264_nal_t* units = nullptr;
    int count = 0;
    x264_picture_t encoded;
    int size = x264_encoder_encode(x264, &units, &count, &picture, &encoded);
    if (size < 0) EventLog::write("capture", "x264 failed to encode a frame (" + std::to_string(size) + ")");
    if (size <= 0 || count == 0) {
        owner.handleOutput(job.sharpRefresh, nullptr);
        return;
    }
    Output output;
    // x264 lays the units of one frame out back to back.
    output.sample.data.assign(units[0].p_payload, units[0].p_payload + size);
    output.sample.parameterSets = parameterSets;
    output.sample.time = encoded.i_pts;
    output.isKeyframe = encoded.b_keyframe != 0;
    output.quantiser = encoded.i_qpplus1 - 1;
    output.encodeTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.submitted).count();
    owner.handleOutput(job.sharpRefresh, &output);
}

void H264Encoder::Worker::run(std::shared_ptr<Worker> worker, std::weak_ptr<H264Encoder> owner) {
    pthread_setname_np(pthread_self(), "duvo.encoder");
    for (;;) {
        Job job;
        {
            std::unique_lock guard(worker->lock);
            worker->changed.wait(guard, [&] { return worker->stopping || !worker->queue.empty(); });
            if (worker->stopping) return;
            job = std::move(worker->queue.front());
            worker->queue.pop_front();
            worker->busy = true;
        }
        {
            auto encoder = owner.lock();
            if (!encoder) return;
            worker->process(*encoder, job);
            // When this was the last reference, the encoder goes away here, on its own thread;
            // its destructor then stops the loop and lets the thread end on its own.
        }
        {
            std::lock_guard guard(worker->lock);
            worker->busy = false;
        }
        worker->changed.notify_all();
    }
}

std::shared_ptr<H264Encoder> H264Encoder::make(int width, int height, std::int64_t bitrate, int framesPerSecond) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || bitrate <= 0 || framesPerSecond <= 0)
        throw VideoError::encoder(-EINVAL);
    std::shared_ptr<H264Encoder> encoder(new H264Encoder(width, height, bitrate));
    encoder->worker_->open(width, height, bitrate, framesPerSecond);
    auto& worker = *encoder->worker_;
    worker.thread = std::thread(Worker::run, encoder->worker_, std::weak_ptr<H264Encoder>(encoder));
    worker.threadId = worker.thread.get_id();
    return encoder;
}

H264Encoder::H264Encoder(int width, int height, std::int64_t bitrate)
    : width_(width), height_(height), worker_(std::make_shared<Worker>()), guard_(bitrate) {}

H264Encoder::~H264Encoder() {
    {
        std::lock_guard guard(worker_->lock);
        worker_->stopping = true;
        worker_->queue.clear();
    }
    worker_->changed.notify_all();
    if (!worker_->thread.joinable()) return;
    if (worker_->thread.get_id() == std::this_thread::get_id()) {
        worker_->thread.detach();
    } else {
        worker_->thread.join();
    }
}

bool H264Encoder::encode(const VideoFrame& frame, std::int64_t time, bool keyframe, bool sharpRefresh) {
    if (frame.isEmpty() || frame.width != width_ || frame.height != height_) {
        EventLog::write("capture", "encoder refused a " + std::to_string(frame.width) + "x" +
                                       std::to_string(frame.height) + " frame; it encodes " + std::to_string(width_) +
                                       "x" + std::to_string(height_));
        return true;
    }
    Worker::Job job;
    job.frame = frame;
    job.time = time;
    job.keyframe = keyframe || sharpRefresh;
    job.sharpRefresh = sharpRefresh;
    job.submitted = std::chrono::steady_clock::now();
    {
        // The encoder's lock first, then the worker's, as nowhere else takes both.
        std::lock_guard guard(lock_);
        std::lock_guard workerGuard(worker_->lock);
        if (!worker_->queue.empty()) {
            // A frame already waits while the thread encodes or hands on another. The newest
            // picture takes its place (an older picture shown later would only add delay) and
            // inherits its marks: a key frame asked for, or a sharp refresh, must still come out.
            Worker::Job& waiting = worker_->queue.back();
            job.keyframe = job.keyframe || waiting.keyframe;
            job.sharpRefresh = job.sharpRefresh || waiting.sharpRefresh;
            // The replaced frame's limits were taken from the guard already: they carry over
            // where the newer frame brings none of its own.
            guard_.outputArrived(waiting.sharpRefresh);
            QuantiserGuard::Limits limits = guard_.limitsForFrame(job.sharpRefresh);
            job.limits.minimum = limits.minimum ? limits.minimum : waiting.limits.minimum;
            job.limits.maximum = limits.maximum ? limits.maximum : waiting.limits.maximum;
            waiting = std::move(job);
            droppedFrames_ += 1;
            return true;
        }
        if (inFlight_ >= maximumInFlight) {
            droppedFrames_ += 1;
            return false;
        }
        inFlight_ += 1;
        job.limits = guard_.limitsForFrame(sharpRefresh);
        worker_->queue.push_back(std::move(job));
    }
    worker_->changed.notify_all();
    return true;
}

void H264Encoder::handleOutput(bool sharpRefresh, const Output* output) {
    bool overshot = false;
    {
        std::lock_guard guard(lock_);
        inFlight_ -= 1;
        guard_.outputArrived(sharpRefresh);
        // A sharp refresh is large by design: it is never measured.
        if (output && !sharpRefresh) overshot = guard_.measure(std::int64_t(output->sample.data.size()));
    }
    if (overshot) EncoderCounters::change([](EncoderCounters::Snapshot& counts) { counts.overshoots += 1; });
    if (output && onOutput) onOutput(*output);
}

void H264Encoder::setBitrate(std::int64_t bitrate) {
    if (bitrate <= 0) return;
    {
        std::lock_guard guard(lock_);
        guard_.setBitrate(bitrate);
    }
    std::lock_guard guard(worker_->lock);
    worker_->pendingBitrate = bitrate;
}

void H264Encoder::flush() {
    if (std::this_thread::get_id() == worker_->threadId) return;
    std::unique_lock guard(worker_->lock);
    worker_->changed.wait(guard, [&] { return worker_->stopping || (worker_->queue.empty() && !worker_->busy); });
}

std::int64_t H264Encoder::dropped() const {
    std::lock_guard guard(lock_);
    return droppedFrames_;
}

std::int64_t H264Encoder::overshoots() const {
    std::lock_guard guard(lock_);
    return guard_.guardedFrames();
}

}  // namespace duvo
