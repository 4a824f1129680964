#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoPlatform/Windows/DesktopEntries.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace duvo {

class SerialQueue;

// Draws the application icons viewers ask for on one thread of its own, one request after
// another, and hands each picture back on the main thread. However many requests arrive, one
// thread draws and a bounded number of icons wait: a request that would take the waiting
// icons over `waitingLimit` is turned away whole. Dropping the queue abandons what waits;
// nothing is handed back for it.
class IconQueue {
public:
    // Three requests of the largest size a viewer may ask for.
    static constexpr std::size_t waitingLimit = 1200;

    // One slot per id asked for; no entry where the id is not drawn for this viewer.
    using Asked = std::vector<std::pair<std::string, std::optional<DesktopEntry>>>;

    using Drawing = std::function<std::optional<Bytes>(const DesktopEntry& entry)>;

    // Draws with AppIcons::png unless given another drawing.
    explicit IconQueue(Drawing drawing = {});
    ~IconQueue();
    IconQueue(const IconQueue&) = delete;
    IconQueue& operator=(const IconQueue&) = delete;

    // Queues the request. `send` runs on the main thread for each icon drawn, in the order
    // asked, then `done` with how many were sent. False, and nothing runs, when the request
    // would take the waiting icons over the limit.
    bool draw(Asked asked, std::function<void(const std::string& bundleID, Bytes png)> send,
              std::function<void(int sent)> done);

    // Icons queued and not yet drawn.
    std::size_t waiting() const;

    struct State;

private:
    Drawing drawing_;
    std::shared_ptr<State> state_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace duvo
