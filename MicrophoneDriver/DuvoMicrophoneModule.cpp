// The virtual audio driver as a PipeWire module: two loopback pairs of devices that share one
// clock and one ring. What the host plays into "Duvo Microphone (feed)" is what applications
// record from "Duvo Microphone"; what applications play to "Duvo Speaker" is what the host
// records from "Duvo Speaker (tap)".
//
// The four nodes share one node.group, so PipeWire runs them from one driver in the same
// cycles, and the graph clock's position names the cycle for both of a pair. Writers append
// what they are handed; readers take what follows their last take, a cycle behind what the
// writer had given before the cycle, so it is found whichever of the pair the graph runs first.
#include "MicrophoneDriver/MicrophoneRing.h"

#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using duvo::MicrophoneRing;

constexpr std::uint32_t sampleRate = 48000;
constexpr std::uint32_t channels = 2;
constexpr std::uint32_t frameBytes = channels * sizeof(float);

struct DeviceKind {
    const char* uid;
    const char* name;
    const char* mediaClass;
    pw_direction direction;  // PW_DIRECTION_INPUT: a sink that writes the ring
    MicrophoneRing::Half half;
    // The hidden halves rank lowest, so the session manager never picks them as a default
    // while anything else of their kind is there. (A virtual-source class would not help: the
    // session manager counts it as a default input all the same, and links nothing to a
    // stream of that class.) The microphone ranks above the speaker, whose monitor would
    // otherwise tie with it for the default input. Real devices rank far above all four, so
    // loading the driver takes no default from them.
    const char* sessionPriority;
};

constexpr std::array<DeviceKind, 4> deviceKinds = {{
    {"DuvoMicrophoneFeed_UID", "Duvo Microphone (feed)", "Audio/Sink", PW_DIRECTION_INPUT, MicrophoneRing::Half::lower, "0"},
    {"DuvoMicrophone_UID", "Duvo Microphone", "Audio/Source", PW_DIRECTION_OUTPUT, MicrophoneRing::Half::lower, "2"},
    {"DuvoSpeaker_UID", "Duvo Speaker", "Audio/Sink", PW_DIRECTION_INPUT, MicrophoneRing::Half::upper, "1"},
    {"DuvoSpeakerTap_UID", "Duvo Speaker (tap)", "Audio/Source", PW_DIRECTION_OUTPUT, MicrophoneRing::Half::upper, "0"},
}};

constexpr const char* nodeGroup = "duvo-microphone";

struct Driver;

struct Device {
    Driver* driver = nullptr;
    const DeviceKind* kind = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // Set by PipeWire before the stream runs; read on the audio thread only.
    spa_io_position* position = nullptr;
    bool streaming = false;
};

struct Driver {
    pw_context* context = nullptr;
    pw_impl_module* module = nullptr;
    spa_hook moduleListener{};
    pw_core* core = nullptr;
    spa_hook coreListener{};
    spa_hook coreProxyListener{};
    std::array<Device, 4> devices{};
    // Streaming devices of each pair (lower: feed and microphone; upper: speaker and tap).
    std::array<int, 2> streaming{};
    std::unique_ptr<MicrophoneRing> ring = std::make_unique<MicrophoneRing>();
};

int pairIndex(MicrophoneRing::Half half) { return half == MicrophoneRing::Half::lower ? 0 : 1; }

// The audio thread: one ring copy per cycle.
void process(void* data) {
    auto& device = *static_cast<Device*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(device.stream);
    if (!buffer) return;
    spa_data& block = buffer->buffer->datas[0];
    const spa_io_position* position = device.position;
    if (!block.data) {
        pw_stream_queue_buffer(device.stream, buffer);
        return;
    }
    MicrophoneRing& ring = *device.driver->ring;
    if (!position) {
        // No clock yet: a source hands out an empty block rather than stale bytes.
        if (device.kind->direction == PW_DIRECTION_OUTPUT) block.chunk->size = 0;
    } else if (device.kind->direction == PW_DIRECTION_INPUT) {
        const std::uint32_t offset = std::min(block.chunk->offset, block.maxsize);
        const std::uint32_t size = std::min(block.chunk->size, block.maxsize - offset);
        ring.put(device.kind->half, position->clock.position,
                 reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(block.data) + offset),
                 size / frameBytes);
    } else {
        const std::uint64_t wanted = buffer->requested ? buffer->requested : position->clock.duration;
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(block.maxsize / frameBytes, wanted));
        ring.take(device.kind->half, position->clock.position, static_cast<float*>(block.data), frames);
        block.chunk->offset = 0;
        block.chunk->stride = frameBytes;
        block.chunk->size = frames * frameBytes;
    }
    pw_stream_queue_buffer(device.stream, buffer);
}

void ioChanged(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    auto& device = *static_cast<Device*>(data);
    if (id == SPA_IO_Position) device.position = size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
}

// The main thread. A pair that starts from idle begins on a silent half: what its writer gave
// after its reader last read is never heard by the next recording, whatever the other pair
// does. While neither of a pair runs nothing reads or writes its half, so clearing it here
// races with no audio thread.
void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto& device = *static_cast<Device*>(data);
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    if (streaming == device.streaming) return;
    device.streaming = streaming;
    Driver& driver = *device.driver;
    int& pair = driver.streaming[pairIndex(device.kind->half)];
    if (streaming && pair++ == 0) driver.ring->clear(device.kind->half);
    if (!streaming) --pair;
}

// The core may destroy a stream before the module's own destroy runs (a context going down
// takes its streams with it): the device forgets it then and never touches it again.
void streamDestroyed(void* data) {
    auto& device = *static_cast<Device*>(data);
    spa_hook_remove(&device.listener);
    if (device.streaming) --device.driver->streaming[pairIndex(device.kind->half)];
    device.streaming = false;
    device.stream = nullptr;
    device.position = nullptr;
}

const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.destroy = streamDestroyed;
    events.state_changed = stateChanged;
    events.io_changed = ioChanged;
    events.process = process;
    return events;
}();

void destroyStreams(Driver& driver) {
    for (Device& device : driver.devices) {
        if (device.stream) pw_stream_destroy(device.stream);  // runs streamDestroyed
    }
}

void coreProxyDestroyed(void* data) {
    auto& driver = *static_cast<Driver*>(data);
    spa_hook_remove(&driver.coreListener);
    spa_hook_remove(&driver.coreProxyListener);
    driver.core = nullptr;
    pw_impl_module_schedule_destroy(driver.module);
}

const pw_proxy_events coreProxyEvents = [] {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.destroy = coreProxyDestroyed;
    return events;
}();

void coreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto& driver = *static_cast<Driver*>(data);
    pw_log_error("duvo-microphone: core error %d on %u: %s", res, id, message);
    if (id == PW_ID_CORE && res == -EPIPE) pw_impl_module_schedule_destroy(driver.module);
}

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = coreError;
    return events;
}();

void destroyDriver(Driver* driver) {
    destroyStreams(*driver);
    if (driver->core) {
        spa_hook_remove(&driver->coreListener);
        spa_hook_remove(&driver->coreProxyListener);
        pw_core_disconnect(driver->core);
    }
    delete driver;
}

void moduleDestroyed(void* data) {
    auto* driver = static_cast<Driver*>(data);
    spa_hook_remove(&driver->moduleListener);
    destroyDriver(driver);
}

const pw_impl_module_events moduleEvents = [] {
    pw_impl_module_events events{};
    events.version = PW_VERSION_IMPL_MODULE_EVENTS;
    events.destroy = moduleDestroyed;
    return events;
}();

int connectDevice(Driver& driver, Device& device) {
    const DeviceKind& kind = *device.kind;
    pw_properties* properties = pw_properties_new(
        PW_KEY_NODE_NAME, kind.uid, PW_KEY_NODE_DESCRIPTION, kind.name, PW_KEY_MEDIA_CLASS, kind.mediaClass,
        PW_KEY_NODE_GROUP, nodeGroup, PW_KEY_PRIORITY_SESSION, kind.sessionPriority, PW_KEY_NODE_VIRTUAL, "true",
        "device.manufacturer", "Duvo", PW_KEY_AUDIO_RATE, "48000",
        PW_KEY_AUDIO_CHANNELS, "2", PW_KEY_AUDIO_FORMAT, "F32LE", nullptr);
    if (!properties) return -errno;
    device.stream = pw_stream_new(driver.core, kind.uid, properties);
    if (!device.stream) return -errno;
    device.driver = &driver;
    pw_stream_add_listener(device.stream, &device.listener, &streamEvents, &device);

    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = sampleRate;
    info.channels = channels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // No autoconnect: these are devices that others link to. Not always-process either, so a
    // node runs (and a microphone counts as in use) only while something is linked to it.
    return pw_stream_connect(device.stream, kind.direction, PW_ID_ANY,
                             static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                             params, 1);
}

}  // namespace

extern "C" SPA_EXPORT int pipewire__module_init(pw_impl_module* module, const char*) {
    auto* driver = new Driver;
    driver->module = module;
    driver->context = pw_impl_module_get_context(module);
    // Inside the sound server the module talks to it directly; loaded by a client process
    // (as the tests do to load and unload it) it connects to the server like any client.
    driver->core = pw_context_get_object(driver->context, PW_TYPE_INTERFACE_Core)
                       ? pw_context_connect_self(driver->context, nullptr, 0)
                       : pw_context_connect(driver->context, nullptr, 0);
    if (!driver->core) {
        const int error = -errno;
        delete driver;
        return error;
    }
    pw_proxy_add_listener(reinterpret_cast<pw_proxy*>(driver->core), &driver->coreProxyListener, &coreProxyEvents,
                          driver);
    pw_core_add_listener(driver->core, &driver->coreListener, &coreEvents, driver);
    for (std::size_t index = 0; index < deviceKinds.size(); ++index) {
        driver->devices[index].kind = &deviceKinds[index];
        const int result = connectDevice(*driver, driver->devices[index]);
        if (result < 0) {
            pw_log_error("duvo-microphone: %s could not be made: %s", deviceKinds[index].uid, spa_strerror(result));
            destroyDriver(driver);
            return result;
        }
    }
    static const spa_dict_item info[] = {{PW_KEY_MODULE_AUTHOR, "Duvo"},
                                         {PW_KEY_MODULE_DESCRIPTION, "Duvo Microphone and Duvo Speaker"}};
    const spa_dict dictionary = SPA_DICT_INIT_ARRAY(info);
    pw_impl_module_update_properties(module, &dictionary);
    pw_impl_module_add_listener(module, &driver->moduleListener, &moduleEvents, driver);
    return 0;
}
