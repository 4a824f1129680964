#pragma once

// An X connection of the tests' own, apart from the one Duvo's code uses, to look at what
// the server really holds. X headers stay in the .cpp: their macros clash with GoogleTest.

#include "DuvoPlatform/VirtualDisplay/detail/MonitorPlacement.h"

#include <cstdint>
#include <string>

namespace duvo {

class XObserver {
public:
    XObserver();
    ~XObserver();
    XObserver(const XObserver&) = delete;
    XObserver& operator=(const XObserver&) = delete;

    bool connected() const { return display_ != nullptr; }
    std::string nameOf(uint32_t id);
    // The atom of a name, or 0 when the server has never heard it.
    uint32_t idOf(const std::string& name);
    PixelSize screenSize();
    // Waits until the server has handled everything sent on this connection.
    void sync();

private:
    void* display_;
};

}  // namespace duvo
