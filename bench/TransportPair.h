#pragma once

// Two transports in one process joined as the signalling link would join them: each one's
// candidates go to the other.

#include "DuvoPlatform/Media/MediaTransport.h"

#include <memory>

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

}  // namespace duvo::bench
