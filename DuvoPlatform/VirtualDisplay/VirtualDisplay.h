#pragma once

// The plain virtual-display calls. On X11 a virtual display is a RandR monitor of its own on
// the X screen, placed clear of every other monitor; the screen grows to hold it and shrinks
// back when it goes. Xorg keeps the pointer inside what some CRTC shows, so where the server
// has a spare output a staging display also gets one, lit with a mode of its size over it, and
// gives it back when it goes. Nothing is logged here: the callers log.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace duvo {

constexpr uint32_t DuvoVirtualDisplayVendor = 0x4455;
constexpr uint32_t DuvoVirtualDisplayStageProduct = 0x5354;
constexpr uint32_t DuvoVirtualDisplayHeadlessProduct = 0x4844;

// A failure of the virtual display layer: always of domain "Duvo.VirtualDisplay", code 1.
struct VirtualDisplayError {
    std::string domain = "Duvo.VirtualDisplay";
    int code = 1;
    std::string localizedDescription;
};

// The display exists exactly as long as this object: the last reference going removes it.
class VirtualDisplayObject;
using VirtualDisplayRef = std::shared_ptr<VirtualDisplayObject>;

// A staging display (product 0x5354). `error` may be null; it is written only on failure.
VirtualDisplayRef DuvoVirtualDisplayCreate(std::string_view name, uint32_t width, uint32_t height, uint32_t serial,
                                           VirtualDisplayError* error);
VirtualDisplayRef DuvoVirtualDisplayCreateProduct(std::string_view name, uint32_t width, uint32_t height,
                                                  uint32_t serial, uint32_t product, VirtualDisplayError* error);
// True when the display took the new size (moving it clear of its neighbours if it must).
bool DuvoVirtualDisplayResize(const VirtualDisplayRef& display, uint32_t width, uint32_t height);
// The id by which the display queries know the display: its monitor's name atom.
uint32_t DuvoVirtualDisplayID(const VirtualDisplayRef& display);

}  // namespace duvo
