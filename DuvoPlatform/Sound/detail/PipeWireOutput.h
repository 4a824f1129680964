#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

namespace duvo::detail {

// A playback stream straight into PipeWire, 48 kHz stereo floats, asked for one graph cycle at
// a time on PipeWire's own audio thread. Through pipewire-pulse a libpulse stream keeps a
// further buffer of its own between the player and the graph; this one hands each cycle what
// the player renders for it.
//
// `fill` runs on PipeWire's audio thread; it gets the block to fill, the frames wanted and how
// long, in seconds, until they are heard. Once the destructor returns it is not called again.
class PipeWireOutput {
public:
    using Fill = std::function<void(std::span<float> output, std::size_t frames, double latency)>;

    // Connects and waits until the stream is linked to its device: the node named `target`
    // alone when given (it never moves elsewhere), else the default output. Nothing when no
    // PipeWire answers or the stream is not linked in time; `failure` then says why.
    static std::unique_ptr<PipeWireOutput> open(const std::optional<std::string>& target, std::size_t largestFrames,
                                                Fill fill, std::string& failure);

    ~PipeWireOutput();
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

private:
    struct Listener;

    PipeWireOutput(std::size_t largestFrames, Fill fill);
    void process();
    void close();

    std::size_t largestFrames_;
    Fill fill_;
    // Taken by every fill and by the close, so that no fill runs after the close.
    std::mutex fence_;
    bool open_ = true;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Listener> listener_;
};

}  // namespace duvo::detail
