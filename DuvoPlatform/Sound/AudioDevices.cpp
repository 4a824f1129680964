#include "DuvoPlatform/Sound/AudioDevices.h"

#include "DuvoPlatform/Sound/detail/PulseClient.h"

#include <memory>
#include <mutex>
#include <utility>

namespace duvo {
namespace {

// One connection for the whole process, asked by one caller at a time: the state watch asks
// every 0.3 s, and a fresh connection per question would cost a thread and a handshake each.
// It is made again once the server has gone (a restart of PipeWire drops every client).
class SharedClient {
public:
    template <typename Work>
    auto with(Work work) {
        std::lock_guard guard(lock_);
        if (!client_ || !client_->alive()) client_ = std::make_unique<detail::PulseClient>();
        return work(*client_);
    }

private:
    std::mutex lock_;
    std::unique_ptr<detail::PulseClient> client_;
};

SharedClient& shared() {
    static SharedClient client;
    return client;
}

bool isDriverDevice(const std::string& name) {
    return name == AudioDevices::microphoneUID || name == AudioDevices::feedUID || name == AudioDevices::speakerUID ||
           name == AudioDevices::speakerTapUID;
}

}  // namespace

std::optional<std::uint32_t> AudioDevices::device(std::string_view uid) {
    return shared().with([name = std::string(uid)](detail::PulseClient& pulse) -> std::optional<std::uint32_t> {
        if (auto sink = pulse.sink(name)) return sink->index;
        if (auto source = pulse.source(name)) return source->index;
        return std::nullopt;
    });
}

bool AudioDevices::isInUse(std::string_view uid) {
    return shared().with([name = std::string(uid)](detail::PulseClient& pulse) {
        if (auto sink = pulse.sink(name)) return sink->running;
        if (auto source = pulse.source(name)) return source->running;
        return false;
    });
}

std::optional<std::string> AudioDevices::defaultInput() {
    return shared().with([](detail::PulseClient& pulse) { return pulse.defaultSource(); });
}

std::optional<std::string> AudioDevices::defaultOutput(bool) {
    return shared().with([](detail::PulseClient& pulse) { return pulse.defaultSink(); });
}

bool AudioDevices::setDefaultOutput(std::string_view uid, bool) {
    return shared().with([name = std::string(uid)](detail::PulseClient& pulse) {
        return pulse.sink(name).has_value() && pulse.setDefaultSink(name);
    });
}

bool AudioDevices::speakerInstalled() { return device(speakerTapUID).has_value(); }

bool AudioDevices::microphoneInstalled() { return device(feedUID).has_value(); }

std::vector<AudioDevices::Device> AudioDevices::inputs() {
    const auto sources = shared().with([](detail::PulseClient& pulse) { return pulse.sources(); });
    std::vector<Device> list;
    for (const auto& source : sources) {
        if (source.monitor || source.name.empty() || isDriverDevice(source.name)) continue;
        list.push_back({source.index, source.name, source.description});
    }
    return list;
}

}  // namespace duvo
