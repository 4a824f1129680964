// Base64 text from the other machine (Bytes members of every JSON record): decoding is strict,
// so whatever decodes is the one text our encoder writes for those bytes.
#include "DuvoKit/Core/Bytes.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace duvo;
    const std::string_view input = fuzz::text(data, size);
    const auto bytes = Base64::decode(input);
    if (!bytes) return 0;
    const std::string again = Base64::encode(*bytes);
    fuzz::require(again == input, "decoded text is not the one the encoder writes");
    fuzz::require(Base64::decode(again) == bytes, "encoded bytes do not decode to themselves");
    return 0;
}
