#pragma once

#include "DuvoPlatform/Video/FrameConverter.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace duvo {

class SerialQueue;

// Shows the decoded video of one remote window on the viewer. The transport hands in every
// decoded frame on its decoding thread; the sink keeps only the newest one waiting and, on its
// queue "com.fenwarik.duvo.frames", makes it the picture its layer shows. The picture stays in
// its 4:2:0 planes: the view that draws the layer (VideoLayerView) samples them in a shader,
// so no frame is converted to BGRA on the way. Who needs BGRA (capsule search, the flight
// effect) asks for it with `bgra`.
class FrameSink : public std::enable_shared_from_this<FrameSink> {
public:
    struct Size {
        double width = 0;
        double height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    // What the layer shows: the newest shown picture, its number (one more per shown frame)
    // and the layer's size in points.
    struct Layer {
        YuvFrame picture;
        std::uint64_t number = 0;
        Size bounds;
    };

    // `pointWidth`: the remote window's width in points.
    static std::shared_ptr<FrameSink> make(double pointWidth);
    ~FrameSink();
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    // Set by the owner before the first submit.
    // The picture's size in points changed; main thread, while the frames queue waits.
    std::function<void(Size points)> onResize;
    // One frame was presented on screen (after its window swapped buffers, when a view shows
    // the layer; right after `onShown` while none does); frames queue.
    std::function<void()> onPresented;
    // The picture just shown; frames queue.
    std::function<void(const YuvFrame& picture)> onShown;

    // One decoded frame; any thread.
    void submit(const YuvFrame& frame);
    // Drops the waiting frame and forgets the shown ones; the layer keeps its picture, and a
    // later submit shows frames again.
    void stop();

    // Frames replaced by a newer one before the queue took them.
    int replaced() const;
    // Frames that could not be shown.
    int failed() const;
    // The last shown picture.
    std::optional<YuvFrame> latest() const;
    // The last shown pictures, oldest first, at most three.
    std::vector<YuvFrame> shown() const;
    // A shown picture as BGRA; throws VideoError::conversion.
    VideoFrame bgra(const YuvFrame& picture);
    // Pixels per point, fixed by the first frame.
    std::optional<double> scale() const;
    double pointWidth() const { return pointWidth_; }

    // The view's side of the layer.
    Layer layer() const;
    // Called (any thread) whenever the layer has a new picture; the view sets it.
    void setOnLayerChanged(std::function<void()> changed);
    // The view draws the layer from now on: presentation follows its buffer swaps.
    void attachView();
    // The view's window swapped buffers showing picture `number` of the layer.
    void presented(std::uint64_t number);
    // The view could not draw a picture (its own conversion failed).
    void countFailure();

    // Pixels per point for a first frame `pixelWidth` wide: the nearest whole number, at least
    // 1; 1 for a point width that is not a positive finite number.
    static double scaleFor(int pixelWidth, double pointWidth);

private:
    explicit FrameSink(double pointWidth);
    void drain();
    bool runOnMain(const std::function<void()>& work);

    const double pointWidth_;
    std::unique_ptr<SerialQueue> queue_;
    FrameConverter converter_;

    mutable std::mutex lock_;
    std::condition_variable mainDone_;
    bool closing_ = false;
    std::optional<YuvFrame> pending_;
    bool scheduled_ = false;
    int replacedCount_ = 0;
    int failedCount_ = 0;
    std::optional<YuvFrame> newest_;
    std::vector<YuvFrame> shown_;
    Layer layer_;
    std::function<void()> layerChanged_;
    bool viewAttached_ = false;
    std::uint64_t presentedNumber_ = 0;

    // The queue's own.
    int width_ = 0;
    int height_ = 0;
    std::optional<double> scale_;
};

}  // namespace duvo
