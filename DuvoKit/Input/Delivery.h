#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace duvo {

// The path by which the host injects one pointer event into the shared window.
class Delivery {
public:
    enum Path {
        window,   // posted to the window's process, with the window's number and local location
        hid,      // posted into the system's input stream as if from the hardware
        process,  // posted to the window's process like `window`
        refuse,   // not posted; counted, and a refused press is told to the viewer
    };

    constexpr Delivery(Path path) : path_(path) {}
    constexpr operator Path() const { return path_; }

    // The system process that draws open and save panels for other applications: an event
    // that lands on one of its panels is never delivered on the viewer's behalf.
    static constexpr std::string_view panelService = "com.apple.appkit.xpc.openAndSavePanelService";

    // `top` owns the topmost window under the event's screen point (none when unknown), with
    // that window's number and its bundle identifier; `target` owns the shared window.
    static Delivery route(std::optional<std::int32_t> top, std::optional<std::uint32_t> topWindow,
                          const std::optional<std::string>& topBundle, std::int32_t target,
                          std::optional<std::uint32_t> targetWindow);

private:
    Path path_;
};

std::string_view rawValue(Delivery delivery);
inline std::ostream& operator<<(std::ostream& out, Delivery delivery) { return out << rawValue(delivery); }

}  // namespace duvo
