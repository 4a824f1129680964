// The signalling stream as it arrives, cut at arbitrary points: every message handed up is
// one the framer writes back to the same bytes, and the messages handed up are exactly the
// stream's start.
#include "DuvoPlatform/Link/detail/SignalFramer.h"

#include "FuzzInput.h"

#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace duvo;
    if (size == 0) return 0;
    // The first byte says how many bytes each read from the socket brings.
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view stream = fuzz::text(data + 1, size - 1);

    SignalFramer framer;
    std::string reframed;
    bool tooLarge = false;
    for (std::size_t at = 0; at < stream.size() && !tooLarge; at += chunk) {
        framer.append(stream.substr(at, chunk));
        try {
            while (auto body = framer.next()) {
                SignalFramer again;
                again.append(SignalFramer::framed(*body));
                fuzz::require(again.next() == body, "a message framed again reads back different");
                reframed += SignalFramer::framed(*body);
            }
        } catch (const std::system_error&) {
            tooLarge = true;
        }
    }
    fuzz::require(stream.substr(0, reframed.size()) == reframed, "the messages handed up are not the stream's start");
    return 0;
}
