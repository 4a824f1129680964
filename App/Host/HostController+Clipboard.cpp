// The host's clipboard relay: a copy made in a shared window goes to the viewer that made it,
// and a clipboard a viewer sends becomes this desktop's, without coming back.

#include "App/Host/HostController.h"
#include "App/Host/HostLog.h"

#include "App/Shell/Pasteboard.h"
#include "DuvoKit/Clipboard/ClipboardRules.h"
#include "DuvoPlatform/Support/EventLog.h"

namespace duvo {
namespace {

using namespace std::chrono_literals;

constexpr auto clipboardPoll = 100ms;
// A viewer counts as the one that copied only while its last action is this recent.
constexpr double copiedWithin = 3.0;

}  // namespace

void HostController::pollClipboard() {
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(clipboardPoll, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->clipboardTick();
        self->pollClipboard();
    });
}

// The clipboard's owner is the shared application, which may be slow or hung: the read is
// answered later, and no other look starts until it is. A change meanwhile is seen by the
// first look after the answer.
void HostController::clipboardTick() {
    if (clipboardReading_) return;
    if (!clipboardWatch_.changed(options_.clipboardChanges())) return;
    const double now = options_.clock.now();
    std::shared_ptr<Peer> chosen;
    for (const auto& [id, peer] : peers_) {
        if (!peer->viewer || !peer->viewer->permissions.clipboard || peer->sessions.empty()) continue;
        if (!(now - peer->lastAction < copiedWithin)) continue;
        // On equal times the first in the controller's order stays chosen.
        if (!chosen || peer->lastAction > chosen->lastAction) chosen = peer;
    }
    if (!chosen) return;
    clipboardReading_ = true;
    std::weak_ptr<HostController> weakSelf = weak_from_this();
    std::weak_ptr<Peer> weakPeer = chosen;
    options_.readClipboard([weakSelf, weakPeer](std::optional<std::vector<ClipboardItem>> items) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->clipboardReading_ = false;
        auto peer = weakPeer.lock();
        // The viewer may have gone, or lost the clipboard, while the owner took its time.
        if (!peer || !peer->viewer || !peer->viewer->permissions.clipboard || !self->peers_.contains(peer->id)) return;
        if (!items) {
            hostLog("copied in " + peer->viewer->name + "’s window: nothing to send (private, empty or over 20 MB)");
            return;
        }
        Pasteboard::send(*items, *peer->connection, "host", peer->viewer->name);
    });
}

void HostController::receiveClipboard(const Signal::Clipboard& part, Peer& peer) {
    const auto items = peer.clipboardIn.add(part.transfer, part.part, part.parts, part.bytes);
    if (!items) return;
    std::vector<std::string> types;
    for (const auto& item : *items) types.push_back(item.type);
    const auto selected = ClipboardRules::select(types, [&](const std::string& type) -> std::optional<Bytes> {
        const auto first = std::find_if(items->begin(), items->end(), [&](const auto& item) { return item.type == type; });
        return first == items->end() ? std::nullopt : std::optional(first->data);
    });
    if (!selected) return;
    // Remembered as seen, so the next look does not take this write for a copy and send it back.
    clipboardWatch_.wrote(options_.writeClipboard(*items));
    hostLog("clipboard from " + (peer.viewer ? peer.viewer->name : std::string("a Mac")) + ": " +
            Pasteboard::summary(*items));
}

}  // namespace duvo
