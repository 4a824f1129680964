/*
 * Asks the sound server about its devices, sets its default output and moves playing streams, with
 * each libpulse request made to look like a plain call. The constructor connects and notes in
 * ready whether that worked. A request then checks usable, locks the loop, starts the operation
 * with a callback that writes into a structure on the caller's stack, and waits in waitFor until
 * it is done or the time limit passes. Callbacks run on the loop's thread and signal the waiting
 * caller.
 */
#include "DuvoPlatform/Sound/detail/PulseClient.h"

#include "DuvoPlatform/Sound/detail/PulseLoop.h"

#include <pulse/pulseaudio.h>

#include <type_traits>
#include <vector>

namespace duvo::detail {
namespace {

struct Devices {
    pa_threaded_mainloop* loop;
    std::vector<PulseClient::Device> found;
};

std::string textOr(const char* text, const std::string& otherwise) {
    return text && *text ? std::string(text) : otherwise;
}

// One callback for sink and source answers, by name or as a list: the end of the answer
// (last set) wakes the caller.
template <typename Info>
void collect(pa_context*, const Info* info, int last, void* data) {
    auto& devices = *static_cast<Devices*>(data);
    if (info && !last) {
        PulseClient::Device device;
        device.index = info->index;
        device.name = textOr(info->name, "");
        device.description = textOr(info->description, device.name);
        if constexpr (std::is_same_v<Info, pa_sink_info>) {
            device.running = info->state == PA_SINK_RUNNING;
        } else {
            device.running = info->state == PA_SOURCE_RUNNING;
            device.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        }
        devices.found.push_back(std::move(device));
    }
    // last is set at the end of an answer and also on an error, such as an unknown name; then
    // nothing was added and the list stays empty.
    if (last) pa_threaded_mainloop_signal(devices.loop, 0);
}

// pipewire-pulse answers a sink's monitor name with the sink itself: only the device that
// has the name asked for counts.
std::optional<PulseClient::Device> exactly(std::vector<PulseClient::Device> found, const std::string& name) {
    // Asked for speakers.monitor and answered with speakers, this gives nothing.
    if (found.empty() || found.front().name != name) return std::nullopt;
    return std::move(found.front());
}

// success starts false, so a request that was refused, timed out or never sent reads as a no.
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
    // Locked before the thread starts, so the state cannot change unseen between the start and the
    // wait. A failed or terminated context ends the wait early, with ready false.
    pa_threaded_mainloop_lock(loop);
    if (pa_threaded_mainloop_start(loop) >= 0) {
        waitUntil(loop, context, pulseAnswerLimit, [&] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        ready = pa_context_get_state(context) == PA_CONTEXT_READY;
    }
    pa_threaded_mainloop_unlock(loop);
}

// Stopping the thread first means no callback can run any more, so the context is taken down
// without the lock; it goes before the loop whose API it uses.
PulseClient::~PulseClient() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
}

bool PulseClient::alive() const {
    if (!ready || stalled) return false;
    pa_threaded_mainloop_lock(loop);
    const bool good = pa_context_get_state(context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop);
    return good;
}

// Waiting on the loop's own thread would block the thread that must deliver the answer. ready is
// tested first because loop may be null without it.
bool PulseClient::usable() const { return ready && !pa_threaded_mainloop_in_thread(loop); }

// Call with the loop locked. A null operation is a request that could not be sent: the caller's
// answer keeps its starting values. The operation's state ends the wait, not a signal by itself,
// so a signal for each list entry does no harm.
void PulseClient::waitFor(pa_operation* operation) {
    if (!operation) return;
    if (!waitUntil(loop, context, pulseAnswerLimit,
                   [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; })) {
        // No callback runs after the cancel, so the caller's answer on its stack stays unread.
        pa_operation_cancel(operation);
        stalled = true;
    }
    pa_operation_unref(operation);
}

PulseClient::ServerInfo PulseClient::serverInfo() {
    struct Found {
        pa_threaded_mainloop* loop;
        ServerInfo info;
    } found{loop, {}};
    if (!usable()) return {};
    pa_threaded_mainloop_lock(loop);
    waitFor(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto& answer = *static_cast<Found*>(data);
            if (info && info->default_sink_name && *info->default_sink_name)
                answer.info.defaultSink = info->default_sink_name;
            if (info && info->default_source_name && *info->default_source_name)
                answer.info.defaultSource = info->default_source_name;
            if (info && info->server_name) answer.info.serverName = info->server_name;
            pa_threaded_mainloop_signal(answer.loop, 0);
        },
        &found));
    pa_threaded_mainloop_unlock(loop);
    return found.info;
}

std::optional<std::string> PulseClient::defaultSink() { return serverInfo().defaultSink; }

std::optional<std::string> PulseClient::defaultSource() { return serverInfo().defaultSource; }

// pipewire-pulse carries the word in its server name, as in "PulseAudio (on PipeWire ...)". No
// answer counts as not PipeWire.
bool PulseClient::serverIsPipeWire() { return serverInfo().serverName.find("PipeWire") != std::string::npos; }

bool PulseClient::sinkExists(const std::string& name) {
    if (!usable()) return false;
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
    if (!usable()) return false;
    Answer answer{loop};
    pa_threaded_mainloop_lock(loop);
    waitFor(pa_context_set_default_sink(context, name.c_str(), signalDone, &answer));
    pa_threaded_mainloop_unlock(loop);
    return answer.success;
}

// The indexes are collected first and the moves made afterwards, one by one, as a callback cannot
// wait for a further request. A stream that has ended meanwhile or refuses to move only fails its
// own move; the rest go on. Streams started after the listing are not moved.
void PulseClient::moveSinkInputs(const std::string& name) {
    if (!usable()) return;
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

// Callers check usable first, as the loop is locked here without a test. ask must hand its
// argument on as the callback's data, where collect expects a Devices.
std::vector<PulseClient::Device> PulseClient::devices(const std::function<pa_operation*(void* devices)>& ask) {
    Devices devices{loop, {}};
    pa_threaded_mainloop_lock(loop);
    waitFor(ask(&devices));
    pa_threaded_mainloop_unlock(loop);
    return std::move(devices.found);
}

std::optional<PulseClient::Device> PulseClient::sink(const std::string& name) {
    if (!usable() || name.empty()) return std::nullopt;
    auto found = devices([&](void* into) {
        return pa_context_get_sink_info_by_name(context, name.c_str(), collect<pa_sink_info>, into);
    });
    return exactly(std::move(found), name);
}

std::optional<PulseClient::Device> PulseClient::source(const std::string& name) {
    if (!usable() || name.empty()) return std::nullopt;
    auto found = devices([&](void* into) {
        return pa_context_get_source_info_by_name(context, name.c_str(), collect<pa_source_info>, into);
    });
    return exactly(std::move(found), name);
}

// Monitors of outputs are listed too, marked by monitor. After a timeout the list holds whatever
// had arrived.
std::vector<PulseClient::Device> PulseClient::sources() {
    if (!usable()) return {};
    return devices([&](void* into) { return pa_context_get_source_info_list(context, collect<pa_source_info>, into); });
}

}  // namespace duvo::detail
