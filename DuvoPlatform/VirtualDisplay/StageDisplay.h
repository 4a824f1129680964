#pragma once

#include "DuvoPlatform/VirtualDisplay/detail/DisplayQueries.h"
#include "DuvoPlatform/VirtualDisplay/VirtualDisplay.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace duvo {

struct DisplaySize {
    double width = 0;
    double height = 0;
};

// A stage display that could not be made, carrying the virtual display layer's error.
class StageDisplayError : public std::exception {
public:
    explicit StageDisplayError(VirtualDisplayError error) : error_(std::move(error)) {}
    const VirtualDisplayError& error() const { return error_; }
    const char* what() const noexcept override { return error_.localizedDescription.c_str(); }

private:
    VirtualDisplayError error_;
};

// One virtual display the host makes for itself: a staging display sized for one shared
// window, or the headless display a host without a monitor shows. Used on the main thread
// (the thread running the Qt event loop); the waits poll from that loop and never block it.
class StageDisplay {
public:
    static constexpr uint32_t vendor = DuvoVirtualDisplayVendor;
    static constexpr uint32_t stageModel = DuvoVirtualDisplayStageProduct;
    static constexpr uint32_t headlessModel = DuvoVirtualDisplayHeadlessProduct;
    static constexpr std::string_view headlessName = "Duvo Display";
    static constexpr std::string_view headlessOwner = "com.fenwarik.duvo.headless";
    static constexpr double smallestActiveSide = 100;  // points
    static constexpr double pollInterval = 0.05;       // seconds
    static constexpr std::size_t overlapRoom = 16;     // most active displays tested for overlap

    struct Headless {
        DisplaySize points;
    };

    using FrameHandler = std::function<void(std::optional<DisplayRect>)>;

    // A staging display; throws StageDisplayError when the display cannot be made, leaving
    // no display and no serial taken.
    StageDisplay(std::string_view name, DisplaySize points, std::string_view owner);
    // The headless display, named "Duvo Display"; throws StageDisplayError likewise.
    explicit StageDisplay(Headless headless);
    // Dropping a display removes it, as remove() does.
    ~StageDisplay();
    StageDisplay(const StageDisplay&) = delete;
    StageDisplay& operator=(const StageDisplay&) = delete;

    uint32_t id() const { return id_; }
    uint32_t serial() const { return serial_; }

    // Calls `done` from the event loop with the display's bounds once it is active and at least
    // 100 x 100 points, or with nothing when `seconds` have passed.
    void frameWhenActive(double seconds, FrameHandler done) const;
    // As frameWhenActive, and the display must also overlap none of the other active displays.
    void frameWhenArranged(double seconds, FrameHandler done) const;
    // Rounds the size and gives whether the display took it; false once removed.
    bool resize(DisplaySize points);
    // Removes the display and gives its serial back; a second call does nothing.
    void remove();
    // Pixels per point; 0 while the display is not active.
    double scale() const;

    static bool isStage(uint32_t id);
    static bool isHeadless(uint32_t id);

    // Starts opening the stage displays' X connection on a thread of its own and returns at
    // once; as it opens, it removes the displays that ended Duvo processes left behind. The
    // calls that need the connection wait for it a few seconds at most.
    static void openConnection();

    // The size rounding: the smallest even whole number not below the points.
    static double rounded(double points);
    // The serial number of an owner text: 32-bit FNV-1a of its UTF-8 bytes, 0 and 1 giving 1.
    static uint32_t serialOf(std::string_view owner);

private:
    uint32_t id_ = 0;
    uint32_t serial_ = 0;
    bool staging_ = false;
    VirtualDisplayRef display_;
};

}  // namespace duvo
