#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Link/LinkBudget.h"
#include "DuvoPlatform/Media/MediaStatistics.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace duvo {

class MediaTransport;

// What a host session uses of its media transport (MediaTransport, host role), as a thin
// interface so that the session's rules can be driven with a transport of the test's own.
// The calls and callbacks mean what MediaTransport's do.
class SessionTransport {
public:
    virtual ~SessionTransport() = default;

    // Main thread; set before the exchange starts.
    std::function<void(const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line)> onCandidate;
    std::function<void(const std::string& reason)> onEnded;
    std::function<void()> onConnected;

    virtual void push(const VideoFrame& frame, double time, bool sharpRefresh) = 0;
    virtual void sendSound(const Bytes& message) = 0;
    virtual std::string offer() = 0;
    // Without waiting: `refused` runs later on the main thread when the answer is refused.
    virtual void accept(const std::string& answer, std::function<void(const std::string& failure)> refused) = 0;
    virtual void add(const std::string& candidate, const std::optional<std::string>& mid, std::int32_t line) = 0;
    virtual MediaStatistics statistics() = 0;
    // Without waiting: `done` runs later on the main thread.
    virtual void statistics(std::function<void(MediaStatistics)> done) = 0;
    virtual bool startEventLog(const std::string& path) = 0;
    virtual void setLogName(const std::string&) {}
    virtual void close() = 0;
    // The source the frames of this transport's encoder carry in EncoderCounters.
    virtual std::uint64_t encoderSource() const = 0;

    // The real transport of a host session: host role, the budget, sound when asked, video.
    static std::shared_ptr<SessionTransport> host(LinkBudget budget, bool sound);
    // Over a transport made elsewhere.
    static std::shared_ptr<SessionTransport> over(std::shared_ptr<MediaTransport> transport);
};

}  // namespace duvo
