// Sound packets from the other machine, driving a jitter buffer as a player does. The first
// byte sets the buffer's quantile (byte / 255); each record after it is one event: tag 0 a packet arriving, tag 1 a pull of (length) frames; every tag moves the
// clock on by (tag / 2) ms. A packet that parses is written back to the same bytes.
#include "DuvoKit/Sound/SoundJitterBuffer.h"

#include "FuzzInput.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace duvo;
    SoundJitterBuffer buffer(size > 0 ? data[0] / 255.0 : 0.95, SoundJitterBuffer::minimumTarget);
    fuzz::Records records(fuzz::text(data, size).substr(size > 0 ? 1 : 0));
    double now = 0;
    while (auto record = records.next()) {
        now += (record->tag / 2) * 0.001;
        if (record->tag % 2 == 0) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(record->bytes.data());
            const auto packet = SoundPacket::parse(bytes, record->bytes.size());
            if (!packet) continue;
            const Bytes encoded = packet->encoded();
            fuzz::require(encoded == Bytes(bytes, bytes + record->bytes.size()), "a parsed packet encodes to other bytes");
            fuzz::require(SoundPacket::parse(encoded) == packet, "an encoded packet parses to another");
            buffer.push(*packet, now);
        } else {
            const auto pulled = buffer.pull(record->bytes.size() % 4'096, now);
            fuzz::require(pulled.size() == 2 * (record->bytes.size() % 4'096), "a pull gave another number of values");
        }
        fuzz::require(buffer.held() <= SoundJitterBuffer::maximumPackets, "the buffer holds too many packets");
        fuzz::require(buffer.target() >= SoundJitterBuffer::minimumTarget && buffer.target() <= SoundJitterBuffer::maximumTarget,
                      "the target left its bounds");
        fuzz::require(std::isfinite(buffer.depth()), "the depth is not a number");
    }
    buffer.spread();
    return 0;
}
