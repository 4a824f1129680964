// The picture stream from the other machine as the viewer's transport hands it to the decoder:
// a series of access units in start-code form (records; the tag is not read), decoded in order
// by one H264Decoder, which must refuse what it cannot read with its own error. Every picture
// it hands out has a size and strides that fit, and every byte of its planes can be read.
#include "DuvoPlatform/Video/H264Decoder.h"
#include "DuvoPlatform/Video/VideoError.h"

#include "FuzzInput.h"

namespace {

using namespace duvo;

// Far below what the viewer takes, so that an input announcing a large picture costs little
// and the fuzzer runs many; the bound itself is what is exercised.
constexpr std::int64_t largestPicture = 1920 * 1088;
// No side of a picture within the bound is longer than it.
constexpr int largestSide = int(largestPicture);

void readable(const YuvFrame& frame) {
    fuzz::require(!frame.isEmpty() && frame.width <= largestSide && frame.height <= largestSide &&
                      std::int64_t(frame.width) * frame.height <= largestPicture,
                  "a decoded picture has no size, or one past the decoder's bound");
    const int widths[3] = {frame.width, frame.chromaWidth(), frame.chromaWidth()};
    const int heights[3] = {frame.height, frame.chromaHeight(), frame.chromaHeight()};
    volatile std::uint8_t sink = 0;
    for (int plane = 0; plane < 3; ++plane) {
        fuzz::require(frame.planes[plane] && frame.strides[plane] >= widths[plane], "a plane is narrower than its picture");
        for (int row = 0; row < heights[plane]; ++row) {
            const std::uint8_t* line = frame.planes[plane] + std::ptrdiff_t(row) * frame.strides[plane];
            sink = sink + line[0] + line[widths[plane] - 1];
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    H264Decoder decoder(largestPicture);
    decoder.onFrame = [](const YuvFrame& frame, std::int64_t) { readable(frame); };
    fuzz::Records records(fuzz::text(data, size));
    std::int64_t time = 0;
    while (auto record = records.next()) {
        try {
            decoder.decode(reinterpret_cast<const std::uint8_t*>(record->bytes.data()), record->bytes.size(), time++);
        } catch (const VideoError&) {
        }
    }
    try {
        decoder.flush();
    } catch (const VideoError&) {
    }
    return 0;
}
