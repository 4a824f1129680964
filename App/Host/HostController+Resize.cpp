// Resizing a shared window at the viewer's request: one request at a time per session, the
// newest of those that came meanwhile next, each answered with the size the window settled at.

#include "App/Host/HostController.h"
#include "App/Host/HostLog.h"
#include "App/Host/HostApps.h"
#include "App/Host/detail/SessionLine.h"

#include "App/Stage/HostStage.h"
#include "DuvoKit/Windows/RemoteSize.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace duvo {
namespace {

using namespace std::chrono_literals;

constexpr auto resizePoll = 20ms;
constexpr int mostPolls = 10;
constexpr int fewestPolls = 3;
constexpr double tolerance = 0.5;
constexpr double quietTime = 0.15;
// A window short of its size after the polls is looked at this often, until this long after
// the request.
constexpr auto latePollInterval = 100ms;
constexpr double lateTime = 2;

}  // namespace

void HostController::resize(const Uuid& session, duvo::Size size, std::int64_t number,
                            const std::shared_ptr<Peer>& peer) {
    // A size that is none is dropped; a huge one is held to what the window server can take
    // here and then to the screen the window is on.
    auto fit = RemoteSize::fitted(size, {});
    if (!fit) return;
    // Never smaller than the window list shows: a window made smaller would be listed to no
    // viewer, and none could open it again.
    fit->width = std::max(fit->width, HostApps::smallestWidth);
    fit->height = std::max(fit->height, HostApps::smallestHeight);
    lateResize_.erase(session);
    pendingResize_[session] = {*fit, number};
    if (resizing_.contains(session)) return;
    resizing_.insert(session);
    resizeLoop(session, peer);
}

void HostController::resizeLoop(const Uuid& session, const std::shared_ptr<Peer>& peer) {
    const auto pending = pendingResize_.find(session);
    if (pending == pendingResize_.end()) {
        resizing_.erase(session);
        return;
    }
    const auto [wanted, number] = pending->second;
    pendingResize_.erase(pending);
    const auto open = peer->sessions.find(session);
    if (open == peer->sessions.end()) {
        resizing_.erase(session);
        return;
    }
    const std::uint32_t window = open->second->window.id;
    const auto pid = HostStage::owner(window);
    if (!pid) {
        resizing_.erase(session);
        return;
    }

    const double start = options_.clock.now();
    // The viewer shows and asks for the window's content, as captured; the window manager's
    // decorations come on top of it in the frame that is moved and sized.
    const auto frame = HostStage::ownFrame(window);
    const auto content = HostStage::contentSize(window);
    const duvo::Size decorations = frame && content ? duvo::Size{std::max(0.0, frame->width() - content->width),
                                                                 std::max(0.0, frame->height() - content->height)}
                                                    : duvo::Size{};
    const auto screen = room(window);
    const duvo::Size largest = screen ? duvo::Size{screen->width() - decorations.width, screen->height() - decorations.height}
                                      : duvo::Size{largestWidth, largestHeight};
    const duvo::Size target{std::min(wanted.width, largest.width), std::min(wanted.height, largest.height)};
    const duvo::Size outer{target.width + decorations.width, target.height + decorations.height};

    // A window that would leave the work area's right or bottom edge moves first, never past
    // its left or top edge.
    if (frame && screen) {
        const double x = std::min(frame->minX(), screen->minX() + screen->width() - outer.width);
        const double y = std::min(frame->minY(), screen->minY() + screen->height() - outer.height);
        if (x < frame->minX() - tolerance || y < frame->minY() - tolerance) {
            HostStage::move(window, *pid, Point{std::max(x, screen->minX()), std::max(y, screen->minY())});
        }
    }
    const bool accepted = HostStage::resize(window, *pid, outer);
    settle(session, peer, window, target, largest, number, accepted, start, content.value_or(target), 1);
}

void HostController::settle(const Uuid& session, const std::shared_ptr<Peer>& peer, std::uint32_t window,
                            duvo::Size target, duvo::Size largest, std::int64_t number, bool accepted, double start,
                            duvo::Size last, int count) {
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(resizePoll, [=] {
        auto self = weak.lock();
        if (!self) return;
        const duvo::Size read = HostStage::contentSize(window).value_or(target);
        const bool reached = std::abs(read.width - target.width) <= tolerance &&
                             std::abs(read.height - target.height) <= tolerance;
        const bool settled = count >= fewestPolls && read == last;
        if (!reached && count < mostPolls && !settled) {
            self->settle(session, peer, window, target, largest, number, accepted, start, read, count + 1);
            return;
        }
        // Closed by the viewer while its window settled: the viewer has no session to answer.
        if (!peer->sessions.contains(session)) {
            self->resizeLoop(session, peer);
            return;
        }
        peer->connection->send(Signal::Resized{session, read.width, read.height, number, largest.width, largest.height});
        if (!reached && !self->pendingResize_.contains(session)) {
            self->lateResize_[session] = number;
            self->followLateSize(session, peer, window, target, largest, number, start, read);
        }
        const double elapsed = self->options_.clock.now() - start;
        if (!self->pendingResize_.contains(session) || elapsed > quietTime) {
            EventLog::write("host", sessionPrefix(session) + "resize " + std::to_string(number) + " to " +
                                        whole(target.width) + "\u00d7" + whole(target.height) + " pt: " +
                                        (accepted ? "" : "refused, ") + "the window is " + whole(read.width) +
                                        "\u00d7" + whole(read.height) + " pt after " + hundredths(elapsed) + " s");
        }
        self->resizeLoop(session, peer);
    });
}

void HostController::followLateSize(const Uuid& session, const std::shared_ptr<Peer>& peer, std::uint32_t window,
                                    duvo::Size target, duvo::Size largest, std::int64_t number, double start,
                                    duvo::Size answered) {
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(latePollInterval, [=] {
        auto self = weak.lock();
        if (!self) return;
        const auto following = self->lateResize_.find(session);
        if (following == self->lateResize_.end() || following->second != number) return;
        const auto read = HostStage::contentSize(window);
        if (!read || !peer->sessions.contains(session)) {
            self->lateResize_.erase(following);
            return;
        }
        duvo::Size told = answered;
        if (std::abs(read->width - answered.width) > tolerance || std::abs(read->height - answered.height) > tolerance) {
            peer->connection->send(Signal::Resized{session, read->width, read->height, number, largest.width, largest.height});
            EventLog::write("host", sessionPrefix(session) + "resize " + std::to_string(number) + ": the window took " +
                                        whole(read->width) + "\u00d7" + whole(read->height) + " pt late, after " +
                                        hundredths(self->options_.clock.now() - start) + " s");
            told = *read;
        }
        const bool reached = std::abs(read->width - target.width) <= tolerance &&
                             std::abs(read->height - target.height) <= tolerance;
        if (reached || self->options_.clock.now() - start >= lateTime) {
            self->lateResize_.erase(following);
            return;
        }
        self->followLateSize(session, peer, window, target, largest, number, start, told);
    });
}

}  // namespace duvo
