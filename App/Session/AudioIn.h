#pragma once

#include "DuvoKit/SelfCheck/ToneDetector.h"
#include "DuvoPlatform/Capture/WindowCapture.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// The figures of a host session's captured window sound over one statistics second: blocks,
// frames, their format, the peak level, the largest gap between blocks, and the onsets of a
// 1000 Hz test tone. Blocks are added on the capture's sound thread; the statistics loop takes
// the text once a second on the main thread.
class AudioIn {
public:
    AudioIn();

    void add(const WindowCapture::Sound& sound);
    // The second's text, resetting its counts; none when no block came.
    std::optional<std::string> take();

private:
    std::mutex lock_;
    int buffers_ = 0;
    std::int64_t frames_ = 0;
    double largestGap_ = 0;
    ToneDetector detector_;
    std::vector<double> beeps_;     // wall-clock seconds at which a tone began
    std::vector<double> lateness_;  // seconds from each beep's block to its arrival here
    std::optional<double> lastEnd_;
    std::string format_;
    float peak_ = 0;
};

}  // namespace duvo
