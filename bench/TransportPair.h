#pragma once

// Two transports in one process joined as the signalling link would join them: each one's
// candidates go to the other.

#include "DuvoPlatform/Media/MediaTransport.h"

#include <memory>
#include <optional>
#include <string>

namespace duvo::bench {

inline void crossCandidates(const std::shared_ptr<MediaTransport>& host, const std::shared_ptr<MediaTransport>& viewer) {
    std::weak_ptr<MediaTransport> toViewer = viewer, toHost = host;
    host->onCandidate = [toViewer](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto other = toViewer.lock()) other->add(sdp, mid, line);
    };
    viewer->onCandidate = [toHost](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto other = toHost.lock()) other->add(sdp, mid, line);
    };
}

// Joins them as the program does: candidates crossed, then offer, answer and accept made
// without waiting for webrtcbin. The caller waits for `onConnected`.
inline void join(const std::shared_ptr<MediaTransport>& host, const std::shared_ptr<MediaTransport>& viewer) {
    crossCandidates(host, viewer);
    std::weak_ptr<MediaTransport> weakHost = host, weakViewer = viewer;
    host->offer([weakHost, weakViewer](std::optional<std::string> offer, const std::string&) {
        auto answering = weakViewer.lock();
        if (!offer || !answering) return;
        answering->answer(*offer, [weakHost](std::optional<std::string> answer, const std::string&) {
            if (auto accepting = weakHost.lock(); accepting && answer) accepting->accept(*answer, [](const std::string&) {});
        });
    });
}

}  // namespace duvo::bench
