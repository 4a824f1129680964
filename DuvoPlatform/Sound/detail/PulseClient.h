#pragma once

#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace duvo::detail {

// A short, blocking conversation with the sound server over libpulse (PipeWire answers it
// through pipewire-pulse). Each call waits for the server's answer, at most
// `pulseAnswerLimit`; without a server every call fails, and a client whose server let a
// question go unanswered counts as no longer alive. A call made on the client's own loop thread (from inside a libpulse callback)
// would wait for itself: it fails at once instead.
class PulseClient {
public:
    // One sink or source as the server describes it.
    struct Device {
        std::uint32_t index = 0;
        std::string name;
        std::string description;
        bool running = false;  // a stream plays into it or records from it now
        bool monitor = false;  // a source that only repeats what a sink plays

        bool operator==(const Device&) const = default;
    };

    PulseClient();
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    bool connected() const { return ready; }
    // Still connected: false once the server went away, restarted or left a question unanswered.
    bool alive() const;
    // The default output's name; nothing when there is none or no server.
    std::optional<std::string> defaultSink();
    bool sinkExists(const std::string& name);
    bool setDefaultSink(const std::string& name);
    // PipeWire's session manager moves the streams that follow the default itself; plain
    // PulseAudio leaves them where they are.
    bool serverIsPipeWire();
    // Moves every playing stream to `name`.
    void moveSinkInputs(const std::string& name);

    std::optional<Device> sink(const std::string& name);
    std::optional<Device> source(const std::string& name);
    std::vector<Device> sources();
    // The default input's name; nothing when there is none or no server.
    std::optional<std::string> defaultSource();

private:
    struct ServerInfo {
        std::optional<std::string> defaultSink;
        std::optional<std::string> defaultSource;
        std::string serverName;
    };
    ServerInfo serverInfo();
    void waitFor(pa_operation* operation);
    // Connected, and not called from the loop's own thread.
    bool usable() const;
    // The sinks or sources of one question, which `ask` starts with the collecting callback's data.
    std::vector<Device> devices(const std::function<pa_operation*(void* devices)>& ask);

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool ready = false;
    bool stalled = false;
};

}  // namespace duvo::detail
