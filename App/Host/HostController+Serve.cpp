// Serving an authorized viewer: every message of a viewer that passed the handshake, judged
// and answered or handed on, and the link test that viewer is timed with.

#include "App/Host/HostController.h"
#include "App/Host/HostLog.h"
#include "App/Stage/HostStage.h"

#include "DuvoKit/Link/LinkBudget.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QSettings>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace duvo {
namespace {

constexpr std::chrono::milliseconds silenceCheckStep{1000};

// Characters, not bytes: a model name of 79 accented letters is as long as one of 79 plain ones.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (const unsigned char byte : text) count += (byte & 0xC0) != 0x80;
    return count;
}

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool HostController::present(const Peer& peer) const {
    const auto found = peers_.find(peer.id);
    return found != peers_.end() && found->second.get() == &peer;
}

bool HostController::controls(const Peer& peer) const {
    return peer.viewer && peer.viewer->permissions.control && !QSettings().value(viewOnlyKey).toBool();
}

// Four messages of 900 kB each take far longer to encode than a turn of the event loop may:
// they are encoded on a worker, and whatever is sent meanwhile waits behind them.
void HostController::testLink(Peer& peer) {
    const std::string filler(linkTestFiller, 't');
    std::vector<Signal> tests;
    for (std::int64_t index = 0; index < linkTestMessages; ++index) {
        tests.emplace_back(Signal::LinkTest{index, linkTestMessages, filler});
    }
    peer.connection->sendEncodedApart(std::move(tests));
}

void HostController::watchSilence(Peer& peer) {
    peer.connection->watchedForSilence();
    if (const auto held = peers_.find(peer.id); held != peers_.end()) watchSilence(held->second, options_.clock.now());
}

void HostController::watchSilence(const std::shared_ptr<Peer>& peer, double due) {
    const double now = options_.clock.now();
    const double limit = std::chrono::duration<double>(SignalConnection::deadPeerLimit).count();
    // A check that runs well after it was due found this Mac's own main thread busy: what the
    // viewer sent meanwhile may still wait unread, so that check judges nothing.
    const bool late = now - due > silenceCheckStep.count() / 2000.0;
    if (!late && now - peer->lastHeard > limit) {
        peer->connection->close("silent for " + std::to_string(SignalConnection::deadPeerLimit.count()) + " s");
        return;
    }
    std::weak_ptr<HostController> weak = weak_from_this();
    std::weak_ptr<Peer> weakPeer = peer;
    const double next = now + silenceCheckStep.count() / 1000.0;
    options_.clock.after(silenceCheckStep, [weak, weakPeer, next] {
        auto self = weak.lock();
        auto held = weakPeer.lock();
        if (self && held && self->peers_.contains(held->id)) self->watchSilence(held, next);
    });
}

void HostController::serve(const Signal& signal, const std::shared_ptr<Peer>& peer) {
    if (serveCatalog(signal, peer) || serveSound(signal, peer)) return;
    std::weak_ptr<HostController> weak = weak_from_this();
    // Work that waits on the system runs after this message has been served, so that what is
    // answered here always leaves first.
    const auto later = [this, weak](std::function<void(HostController&)> work) {
        QTimer::singleShot(0, this, [weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    };
    const auto session = [&](const Uuid& id) -> std::shared_ptr<HostSession> {
        const auto found = peer->sessions.find(id);
        return found == peer->sessions.end() ? nullptr : found->second;
    };
    std::visit(
        Cases{
            [&](const Signal::Open& message) {
                const auto& id = message.session;
                if (peer->sessions.contains(id) || peer->opening.contains(id) ||
                    peer->sessions.size() + peer->opening.size() >= sessionsPerViewer) {
                    peer->connection->send(Signal::Close{id, std::string(tooManyWindows)});
                    return;
                }
                // Held from now on, so that the next `open` counts this one while it waits.
                peer->opening.insert(id);
                later([peer, id, window = message.window](HostController& self) { self.open(id, window, peer); });
            },
            [&](const Signal::Answer& message) {
                if (auto open = session(message.session)) {
                    later([open, sdp = message.sdp](HostController&) { open->accept(sdp); });
                }
            },
            [&](const Signal::Candidate& message) {
                if (auto open = session(message.session)) open->transport->add(message.sdp, message.mid, message.line);
            },
            [&](const Signal::Close& message) {
                // A window still being opened is given up before its session is made.
                peer->opening.erase(message.session);
                const auto found = peer->sessions.find(message.session);
                if (found == peer->sessions.end()) return;
                const auto closing = found->second;
                peer->sessions.erase(found);
                later([closing](HostController&) { closing->stop("closed by the viewer"); });
            },
            [&](const Signal::ClockPing& message) {
                peer->connection->send(Signal::ClockPong{message.sent, secondsSince1970()});
            },
            [&](const Signal::LinkResult& message) { linkResult(*peer, message.megabitsPerSecond); },
            [&](const Signal::Input& message) {
                auto open = session(message.session);
                if (!open) return;
                peer->lastAction = options_.clock.now();
                open->receive(message.events);
            },
            [&](const Signal::Resize& message) {
                const auto open = session(message.session);
                if (!open || !std::isfinite(message.width) || !std::isfinite(message.height) ||
                    message.width < smallestRequested || message.height < smallestRequested) {
                    return;
                }
                if (!controls(*peer)) {
                    refusedResize(message, *open, *peer);
                    return;
                }
                later([peer, message](HostController& self) {
                    self.resize(message.session, duvo::Size{message.width, message.height}, message.number, peer);
                });
            },
            [&](const Signal::Menus& message) {
                if (auto open = session(message.session)) open->sendMenus();
            },
            [&](const Signal::PickMenu& message) {
                if (message.path.size() > deepestMenuPath) return;
                auto open = session(message.session);
                // Pressing a menu item acts on the application as a click would.
                if (!open || !controls(*peer)) return;
                peer->lastAction = options_.clock.now();
                open->pickMenu(message.path, message.title);
            },
            [&](const Signal::ViewerInfo& message) {
                if (!peer->viewer || message.model.empty() || characters(message.model) > longestModel) return;
                if (peer->viewer->model == message.model) return;
                peer->viewer->model = message.model;
                peer->modelWaiting = message.model;
                saveModelsSoon();
            },
            [&](const Signal::Clipboard& message) {
                if (peer->viewer && peer->viewer->permissions.clipboard) receiveClipboard(message, *peer);
            },
            [&](const Signal::Forget&) { forget(*peer); },
            [&](const auto&) { unexpected(signal, *peer); },
        },
        signal.value);
}

void HostController::refusedResize(const Signal::Resize& request, const HostSession& session, Peer& peer) {
    // The content's size, as the resize loop answers it.
    const auto content = HostStage::contentSize(session.window.id);
    const auto screen = room(session.window.id);
    peer.connection->send(Signal::Resized{
        request.session,
        content ? content->width : session.window.width,
        content ? content->height : session.window.height,
        request.number,
        screen ? screen->width() : largestWidth,
        screen ? screen->height() : largestHeight,
    });
}

void HostController::linkResult(Peer& peer, double megabits) {
    if (!std::isfinite(megabits) || megabits <= 0) return;
    peer.link = megabits;
    const auto budget = LinkBudget::measured(megabits, floorCap());
    hostLog("link test: " + whole(megabits) + " Mbit/s; sessions get " + std::to_string(budget.minimum / 1'000'000) +
            "\u2013" + std::to_string(budget.maximum / 1'000'000) + " Mbit/s, starting at " +
            std::to_string(budget.start / 1'000'000));
}

void HostController::forget(Peer& peer) {
    if (!peer.viewer) return;
    const auto viewer = *peer.viewer;
    auto list = viewers_;
    std::erase_if(list, [&](const TrustedViewer& entry) { return entry.deviceID == viewer.deviceID; });
    save(std::move(list));
    hostLog(viewer.name + " forgot this Mac; it is forgotten here too");
    peer.connection->close("forgotten by the viewer");
}

// Only the case's name goes into the reason and the log: the payload is the other side's and
// can be a megabyte.
void HostController::unexpected(const Signal& signal, Peer& peer) {
    peer.connection->close("unexpected " + std::string(signal.key()) + " after authorization");
}

}  // namespace duvo
