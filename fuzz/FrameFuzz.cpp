// Signalling message bodies as they come off the wire: decoding throws only its own errors,
// versionOf never throws, and a decoded signal survives our encoder and decoder unchanged.
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Protocol/Frame.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace duvo;
    const std::string_view body = fuzz::text(data, size);
    const auto version = Frame::versionOf(body);
    std::optional<Signal> signal;
    try {
        signal = Frame::decode(body);
    } catch (const JsonError&) {
    } catch (const RefusalError&) {
    } catch (const FrameError&) {
    }
    if (!signal) return 0;
    fuzz::require(version == DuvoProtocol::version, "a decoded frame reports another version");
    std::string again;
    try {
        again = Frame(*signal).encoded();
    } catch (const JsonError&) {
        fuzz::require(false, "a decoded signal cannot be encoded");
    }
    fuzz::require(Frame::decode(again) == *signal, "an encoded signal decodes to another");
    signal->key();
    signal->sender();
    return 0;
}
