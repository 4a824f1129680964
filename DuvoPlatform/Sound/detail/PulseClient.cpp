#include "DuvoPlatform/Sound/detail/PulseClient.h"

#include <pulse/pulseaudio.h>

#include <vector>

namespace duvo::detail {
namespace {

struct Answer {
    pa_threaded_mainloop* loop;
    bool success = false;
    std::string text;
    std::vector<std::uint32_t> indexes;
};

void signalDone(pa_context*, int success, void* data) {
    auto& answer = *static_cast<Answer*>(data);
    answer.success = success != 0;
    pa_threaded_mainloop_signal(answer.loop, 0);
}

}  // namespace

PulseClient::PulseClient() {
    loop = pa_threaded_mainloop_new();
    if (!loop) return;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Duvo");
    if (!context) return;
    pa_context_set_state_callback(
        context, [](pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
        loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    pa_threaded_mainloop_lock(loop);
    if (pa_threaded_mainloop_start(loop) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) ready = true;
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
            pa_threaded_mainloop_wait(loop);
        }
    }
    pa_threaded_mainloop_unlock(loop);
}

PulseClient::~PulseClient() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
}

void PulseClient::waitFor(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(operation);
}

PulseClient::ServerInfo PulseClient::serverInfo() {
    struct Found {
        pa_threaded_mainloop* loop;
        ServerInfo info;
    } found{loop, {}};
    if (!ready) return {};
    pa_threaded_mainloop_lock(loop);
    waitFor(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto& answer = *static_cast<Found*>(data);
            if (info && info->default_sink_name && *info->default_sink_name)
                answer.info.defaultSink = info->default_sink_name;
            if (info && info->server_name) answer.info.serverName = info->server_name;
            pa_threaded_mainloop_signal(answer.loop, 0);
        },
        &found));
    pa_threaded_mainloop_unlock(loop);
    return found.info;
}

std::optional<std::string> PulseClient::defaultSink() { return serverInfo().defaultSink; }

bool PulseClient::serverIsPipeWire() { return serverInfo().serverName.find("PipeWire") != std::string::npos; }

bool PulseClient::sinkExists(const std::string& name) {
    if (!ready) return false;
    Answer answer{loop};
    pa_threaded_mainloop_lock(loop);
    waitFor(pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int, void* data) {
            auto& found = *static_cast<Answer*>(data);
            if (info) found.success = true;
            pa_threaded_mainloop_signal(found.loop, 0);
        },
        &answer));
    pa_threaded_mainloop_unlock(loop);
    return answer.success;
}

bool PulseClient::setDefaultSink(const std::string& name) {
    if (!ready) return false;
    Answer answer{loop};
    pa_threaded_mainloop_lock(loop);
    waitFor(pa_context_set_default_sink(context, name.c_str(), signalDone, &answer));
    pa_threaded_mainloop_unlock(loop);
    return answer.success;
}

void PulseClient::moveSinkInputs(const std::string& name) {
    if (!ready) return;
    Answer answer{loop};
    pa_threaded_mainloop_lock(loop);
    waitFor(pa_context_get_sink_input_info_list(
        context,
        [](pa_context*, const pa_sink_input_info* info, int, void* data) {
            auto& found = *static_cast<Answer*>(data);
            if (info) found.indexes.push_back(info->index);
            pa_threaded_mainloop_signal(found.loop, 0);
        },
        &answer));
    for (const std::uint32_t index : answer.indexes) {
        Answer moved{loop};
        waitFor(pa_context_move_sink_input_by_name(context, index, name.c_str(), signalDone, &moved));
    }
    pa_threaded_mainloop_unlock(loop);
}

}  // namespace duvo::detail
