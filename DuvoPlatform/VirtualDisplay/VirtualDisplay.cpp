/*
 * Turns RandR monitors into virtual displays that live as long as the object returned for them.
 * Creating and resizing read what is already on the screen, choose a clear place, fit the backing
 * CRTC if there is one, and then set the monitor; the object's destructor undoes it all. This runs
 * under the connection's lock and a server grab, so the rectangles a place was chosen from still
 * hold when the monitor is set.
 */
#include "DuvoPlatform/VirtualDisplay/VirtualDisplay.h"

#include "DuvoPlatform/VirtualDisplay/detail/XConnection.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

namespace duvo {

namespace {

constexpr const char* noVirtualDisplays = "This X server has no virtual displays for apps.";
constexpr const char* refusedCreate = "The X server refused to create a virtual display.";
constexpr const char* noRoom = "The X server has no room for the virtual display.";
constexpr const char* failedPrefix = "The virtual display failed: ";

VirtualDisplayRef fail(VirtualDisplayError* error, std::string text) {
    if (error) *error = VirtualDisplayError{"Duvo.VirtualDisplay", 1, std::move(text)};
    return nullptr;
}

// RandR keeps monitor geometry in 16-bit fields.
constexpr uint32_t largestSide = std::numeric_limits<int16_t>::max();

// Both sources are needed: a lit CRTC may have no monitor over it, and a monitor may have no CRTC.
// A display being resized leaves out its own monitor and CRTC, or it would collide with itself.
std::vector<PixelRect> occupiedExcept(XConnection& connection, Atom own, RRCrtc ownCrtc = None) {
    std::vector<PixelRect> occupied = connection.crtcRects(ownCrtc);
    for (const auto& monitor : connection.monitors(false)) {
        if (monitor.atom != own) occupied.push_back(monitor.rect);
    }
    return occupied;
}

}  // namespace

class VirtualDisplayObject {
public:
    VirtualDisplayObject(XConnection& connection, Atom atom, std::optional<OutputBacking> backing)
        : connection_(connection), atom_(atom), backing_(backing) {}
    ~VirtualDisplayObject() {
        auto lock = connection_.lock();
        XServerGrab grab(connection_);
        // The monitor and its CRTC go before shrinkBack(), which keeps the screen large enough for
        // whatever is still there.
        connection_.deleteMonitor(atom_);
        if (backing_) connection_.releaseBacking(*backing_);
        connection_.shrinkBack();
    }
    VirtualDisplayObject(const VirtualDisplayObject&) = delete;
    VirtualDisplayObject& operator=(const VirtualDisplayObject&) = delete;

    XConnection& connection() { return connection_; }
    Atom atom() const { return atom_; }
    std::optional<OutputBacking>& backing() { return backing_; }

private:
    XConnection& connection_;
    Atom atom_;
    std::optional<OutputBacking> backing_;
};

VirtualDisplayRef DuvoVirtualDisplayCreate(std::string_view name, uint32_t width, uint32_t height, uint32_t serial,
                                           VirtualDisplayError* error) {
    return DuvoVirtualDisplayCreateProduct(name, width, height, serial, DuvoVirtualDisplayStageProduct, error);
}

VirtualDisplayRef DuvoVirtualDisplayCreateProduct(std::string_view name, uint32_t width, uint32_t height,
                                                  uint32_t serial, uint32_t product, VirtualDisplayError* error) {
    XConnection* connection = XConnection::shared();
    if (!connection) return fail(error, noVirtualDisplays);
    try {
        // Sides must be 1 to 32767, which also keeps the casts to int below exact.
        if (width == 0 || height == 0 || width > largestSide || height > largestSide) return fail(error, noRoom);
        auto lock = connection->lock();
        MonitorName monitorName{DuvoVirtualDisplayVendor, product, serial, connection->ownerToken(), std::string(name)};
        Atom atom = XInternAtom(connection->display(), monitorName.text().c_str(), False);
        if (atom == None) return fail(error, refusedCreate);
        XServerGrab grab(*connection);
        // A monitor of the same name (a headless display made twice) is replaced by the new one,
        // so it does not count as taken.
        std::optional<PixelRect> replacing;
        for (const auto& monitor : connection->monitors(false)) {
            if (monitor.atom == atom) replacing = monitor.rect;
        }
        // With a single 1920x1080 monitor filling the screen and 800x600 wanted, the spot to its
        // right needs a 2720x1080 screen (2937600 pixels) and the one below 1920x1680 (3225600),
        // so the monitor goes to 1920,0 if the maximum size allows.
        auto rect = MonitorPlacement::place({int(width), int(height)}, occupiedExcept(*connection, atom),
                                            connection->screenSize(), connection->maximumSize());
        if (!rect) return fail(error, noRoom);
        // Where the server has a spare output, a staging display gets one over it, so that
        // the pointer can reach its windows; without, the display is still made and the
        // input that cannot reach it is refused later.
        std::optional<OutputBacking> backing;
        // The screen grows first, since a CRTC must lie inside it. If growth fails here,
        // setMonitor() tries it again and decides the outcome.
        if (product == DuvoVirtualDisplayStageProduct && connection->growFor(*rect)) {
            backing = connection->backWithSpareOutput(atom, *rect);
        }
        if (!connection->setMonitor(atom, *rect, replacing, backing ? backing->output : None)) {
            if (backing) connection->releaseBacking(*backing);
            connection->shrinkBack();
            return fail(error, refusedCreate);
        }
        return std::make_shared<VirtualDisplayObject>(*connection, atom, backing);
    } catch (const std::exception& exception) {
        std::string reason = exception.what();
        return fail(error, failedPrefix + (reason.empty() ? std::string("unknown") : reason));
    }
}

bool DuvoVirtualDisplayResize(const VirtualDisplayRef& display, uint32_t width, uint32_t height) {
    if (!display) return false;
    if (width == 0 || height == 0 || width > largestSide || height > largestSide) return false;
    try {
        XConnection& connection = display->connection();
        auto lock = connection.lock();
        XServerGrab grab(connection);
        std::optional<PixelRect> current;
        for (const auto& monitor : connection.monitors(false)) {
            if (monitor.atom == display->atom()) current = monitor.rect;
        }
        if (!current) return false;  // removed behind our back
        auto& backing = display->backing();
        // Passing `current` keeps the origin when the new size still fits there: 800x600 at 1920,0
        // grown to 1000x700 stays at 1920,0 unless it would cover a neighbour or leave the maximum
        // size.
        auto rect = MonitorPlacement::place({int(width), int(height)},
                                            occupiedExcept(connection, display->atom(), backing ? backing->crtc : None),
                                            connection.screenSize(), connection.maximumSize(), current);
        if (!rect) return false;
        // The backing moves before the monitor, so a refusal here leaves the monitor at its old
        // size and only the screen's growth is undone.
        if (backing && (!connection.growFor(*rect) || !connection.moveBacking(display->atom(), *backing, *rect))) {
            connection.shrinkBack();
            return false;
        }
        bool took = connection.setMonitor(display->atom(), *rect, current, backing ? backing->output : None);
        // setMonitor() puts the old rectangle back when the new one is refused, so the backing
        // returns there too.
        if (!took && backing) connection.moveBacking(display->atom(), *backing, *current);
        connection.shrinkBack();
        return took;
    } catch (const std::exception&) {
        return false;
    }
}

// Atoms are 32-bit values in the X protocol, so the cast loses nothing; 0 stands for no display,
// as the queries expect.
uint32_t DuvoVirtualDisplayID(const VirtualDisplayRef& display) {
    return display ? static_cast<uint32_t>(display->atom()) : 0;
}

}  // namespace duvo
