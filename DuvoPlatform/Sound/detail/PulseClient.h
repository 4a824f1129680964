#pragma once

#include <memory>
#include <optional>
#include <string>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace duvo::detail {

// A short, blocking conversation with the sound server over libpulse (PipeWire answers it
// through pipewire-pulse). Each call waits for the server's answer; without a server every
// call fails.
class PulseClient {
public:
    PulseClient();
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    bool connected() const { return ready; }
    // The default output's name; nothing when there is none or no server.
    std::optional<std::string> defaultSink();
    bool sinkExists(const std::string& name);
    bool setDefaultSink(const std::string& name);
    // PipeWire's session manager moves the streams that follow the default itself; plain
    // PulseAudio leaves them where they are.
    bool serverIsPipeWire();
    // Moves every playing stream to `name`.
    void moveSinkInputs(const std::string& name);

private:
    struct ServerInfo {
        std::optional<std::string> defaultSink;
        std::string serverName;
    };
    ServerInfo serverInfo();
    void waitFor(pa_operation* operation);

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool ready = false;
};

}  // namespace duvo::detail
