#include "AppHelper/Helper/HelperApp.h"

#include "DuvoKit/Companions/DockApp.h"

namespace duvo {

namespace {
// An activation and a click that arrive together make one request.
constexpr double askInterval = 0.5;
}  // namespace

HelperApp::HelperApp(HelperCopy copy, bool byDuvo, World world)
    : copy_(std::move(copy)), world_(std::move(world)), byDuvo_(byDuvo) {}

void HelperApp::launched() {
    if (!byDuvo_) askForWindows();
}

void HelperApp::activate() { askForWindows(); }

void HelperApp::leave() {
    leaving_ = true;
    world_.terminate();
}

void HelperApp::quit() {
    if (!leaving_) world_.quit(copy_.host, copy_.app);
    world_.terminate();
}

void HelperApp::askForWindows() {
    const double now = world_.now();
    if (asked_ && now - lastAsked_ <= askInterval) return;
    asked_ = true;
    lastAsked_ = world_.now();
    // A copy whose entry lacks its host or application names nothing the main application
    // could open, and such a URL is never made.
    const auto url = DockApp::openURL(copy_.app, copy_.host, copy_.helperID, copy_.token);
    if (!url) {
        world_.log(copy_.helperID + " names no host and application; no windows asked for");
        return;
    }
    world_.open(*url);
}

}  // namespace duvo
