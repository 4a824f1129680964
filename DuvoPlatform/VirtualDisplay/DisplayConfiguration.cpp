/*
 * Lists the X server's RandR monitors and reports later changes to them. The listing walks the
 * monitors under the shared connection's lock and describes each one either from its first output
 * and that output's EDID, or, for Duvo's own displays and monitors without outputs, from the
 * identity parsed out of the monitor's name. The watch opens an X connection of its own, apart
 * from the shared one: a socket notifier wakes it, it empties the event queue, and then it calls
 * its owner once for the whole batch.
 */
#include "DuvoPlatform/VirtualDisplay/DisplayConfiguration.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "DuvoKit/Core/CHandle.h"
#include "DuvoPlatform/Support/detail/XErrors.h"
#include "DuvoPlatform/VirtualDisplay/VirtualDisplay.h"
#include "DuvoPlatform/VirtualDisplay/detail/XConnection.h"

#include <X11/Xatom.h>

#include <string_view>

namespace duvo {

namespace {

// Goes by the start of the connector's name: "eDP-1" matches, "DP-1" does not. A name shorter than
// a prefix simply compares unequal.
bool isBuiltInName(std::string_view name) {
    for (std::string_view prefix : {"eDP", "LVDS", "DSI"}) {
        if (name.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

// Returns no bytes when the output has no readable EDID, which identityFromEdid then turns into an
// all-zero identity.
std::vector<std::uint8_t> edidOf(Display* display, RROutput output) {
    std::vector<std::uint8_t> bytes;
    // True asks only for an existing atom: if the server has none of this name, no output can
    // carry the property.
    Atom property = XInternAtom(display, "EDID", True);
    if (property == None) return bytes;
    unsigned char* data = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    // The length counts 32-bit units, so 128 reads up to 512 bytes, enough for the bytes
    // identityFromEdid looks at.
    int read = XRRGetOutputProperty(display, output, property, 0, 128, False, False, AnyPropertyType, &type, &format,
                                    &items, &after, &data);
    CHandle<unsigned char, XFree> held(data);
    // Only with format 8 is the item count also the byte count that the copy below relies on.
    if (read != Success || !held || format != 8) return bytes;
    bytes.assign(held.get(), held.get() + items);
    return bytes;
}

// Fills in what the monitor's first output says of it.
void describeOutput(Display* display, XRRScreenResources* resources, RROutput output, OnlineDisplay& shown) {
    CHandle<XRROutputInfo, XRRFreeOutputInfo> info(XRRGetOutputInfo(display, resources, output));
    // The defaults stay in place here, so the monitor is listed as inactive.
    if (!info) return;
    auto identity = DisplayConfiguration::identityFromEdid(edidOf(display, output));
    shown.vendor = identity.vendor;
    shown.model = identity.model;
    shown.serial = identity.serial;
    shown.millimetresWide = double(info->mm_width);
    shown.millimetresHigh = double(info->mm_height);
    shown.builtIn = isBuiltInName(std::string_view(info->name, std::size_t(info->nameLen)));
    shown.active = false;
    // An output is lit only when it has a CRTC and that CRTC runs a mode; several outputs on one
    // CRTC show the same picture, hence mirrored.
    if (info->crtc != None) {
        CHandle<XRRCrtcInfo, XRRFreeCrtcInfo> crtc(XRRGetCrtcInfo(display, resources, info->crtc));
        if (crtc && crtc->mode != None) {
            shown.active = true;
            shown.mirrored = crtc->noutput > 1;
        }
    }
    shown.monitor = shown.active;
}

}  // namespace

DisplayIdentity DisplayConfiguration::identityFromEdid(const std::vector<std::uint8_t>& edid) {
    static constexpr std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // The size check comes first, as it keeps both the header comparison and the reads up to byte
    // 15 inside the block.
    if (edid.size() < 16 || !std::equal(std::begin(header), std::end(header), edid.begin())) return {};
    DisplayIdentity identity;
    identity.vendor = std::uint32_t(edid[8]) << 8 | edid[9];  // big-endian, as the EDID keeps it
    // Unlike the vendor, the product code is little-endian: bytes 0x34 0x12 give 0x1234.
    identity.model = std::uint32_t(edid[10]) | std::uint32_t(edid[11]) << 8;
    // Each byte is widened to unsigned before its shift, so a high byte of 0x80 or more cannot run
    // into the sign bit of an int.
    identity.serial = std::uint32_t(edid[12]) | std::uint32_t(edid[13]) << 8 | std::uint32_t(edid[14]) << 16 |
                      std::uint32_t(edid[15]) << 24;
    return identity;
}

std::vector<OnlineDisplay> DisplayConfiguration::online(std::size_t room) {
    std::vector<OnlineDisplay> displays;
    XConnection* connection = XConnection::shared();
    if (!connection) return displays;
    // Held until the function returns, so the monitors, the resources and the atom names are all
    // read under one lock.
    auto lock = connection->lock();
    Display* display = connection->display();
    int count = 0;
    CHandle<XRRMonitorInfo, XRRFreeMonitors> monitors(XRRGetMonitors(display, connection->root(), False, &count));
    CHandle<XRRScreenResources, XRRFreeScreenResources> resources(
        XRRGetScreenResourcesCurrent(display, connection->root()));
    if (!monitors) return displays;
    for (int index = 0; index < count && displays.size() < room; ++index) {
        const XRRMonitorInfo& info = monitors.get()[index];
        OnlineDisplay shown;
        shown.id = std::uint32_t(info.name);
        shown.bounds = {double(info.x), double(info.y), double(info.width), double(info.height)};
        shown.main = info.primary;
        // Read under the lock already held (displayIdentity would take it again).
        auto name = connection->atomName(info.name);
        auto identity = name ? MonitorName::parse(*name) : std::nullopt;
        // Duvo's own displays are told by their names: a staging display may be backed by a
        // spare output, which is no monitor of the person's.
        const bool duvos = identity && identity->vendor == DuvoVirtualDisplayVendor;
        if (info.noutput > 0 && resources && !duvos) {
            describeOutput(display, resources.get(), info.outputs[0], shown);
        } else {
            // A monitor without outputs is one of Duvo's displays (or another program's):
            // always active, its identity in its name.
            if (identity) {
                shown.vendor = identity->vendor;
                shown.model = identity->model;
                shown.serial = identity->serial;
            }
            shown.millimetresWide = double(info.mwidth);
            shown.millimetresHigh = double(info.mheight);
            shown.active = true;
            shown.stage = shown.vendor == DuvoVirtualDisplayVendor && shown.model == DuvoVirtualDisplayStageProduct;
            shown.headless = shown.vendor == DuvoVirtualDisplayVendor && shown.model == DuvoVirtualDisplayHeadlessProduct;
        }
        // Uses the active flag set by either branch above: an unlit monitor gets 0, an active one
        // at least a pixel wide gets 1.
        shown.scale = shown.active && info.width >= 1 ? 1.0 : 0.0;
        displays.push_back(shown);
    }
    XErrors::take(display);
    return displays;
}

// The watch's own X connection with the notifier on its socket; the destructor also cleans up
// after a start that gave up halfway.
struct DisplayWatch::Connection {
    Display* display = nullptr;
    int eventBase = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> changed;

    ~Connection() {
        // The notifier goes first, because it watches the socket that XCloseDisplay closes.
        notifier.reset();
        if (display) {
            XErrors::forget(display);
            XCloseDisplay(display);
        }
    }

    void drain() {
        bool any = false;
        // The queue has to be emptied on every wake-up: events Xlib has already read from the
        // socket would not make it readable again.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // Brings Xlib's cached screen size up to date; Xlib does not do this by itself for
            // RandR events.
            XRRUpdateConfiguration(&event);
            // RRNotify is the one event type that carries the CRTC, output and output property
            // changes.
            if (event.type == eventBase + RRScreenChangeNotify || event.type == eventBase + RRNotify) any = true;
        }
        if (any && changed) changed();
    }
};

// Returns null when there is no X server or it lacks RandR. The notifier belongs to the calling
// thread, so this has to run on the main thread for the callbacks to arrive there.
std::unique_ptr<DisplayWatch> DisplayWatch::start(std::function<void()> changed) {
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (!connection->display) return nullptr;
    XErrors::watch(connection->display);
    int errorBase = 0;
    if (!XRRQueryExtension(connection->display, &connection->eventBase, &errorBase)) return nullptr;
    XRRSelectInput(connection->display, DefaultRootWindow(connection->display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                       RROutputPropertyNotifyMask);
    // Sends the selection now; otherwise it could sit in Xlib's buffer while the notifier waits
    // for events the server was never asked for.
    XFlush(connection->display);
    connection->changed = std::move(changed);
    connection->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(connection->display),
                                                             QSocketNotifier::Read);
    // The raw pointer stays valid when the unique_ptr moves into the watch, and the notifier that
    // uses it is destroyed with the connection.
    Connection* raw = connection.get();
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, [raw] { raw->drain(); });
    return std::unique_ptr<DisplayWatch>(new DisplayWatch(std::move(connection)));
}

DisplayWatch::DisplayWatch(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

// Defaulted here rather than in the header, because deleting the connection needs its complete
// type.
DisplayWatch::~DisplayWatch() = default;

}  // namespace duvo
