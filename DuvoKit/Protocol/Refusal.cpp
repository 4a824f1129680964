/*
 * Converts refusals to and from their protocol text through one table, which also supplies the
 * exception's message. Unknown text becomes an empty optional in the lookup and a JsonError in the
 * JSON decoder.
 */
#include "DuvoKit/Protocol/Refusal.h"

#include "DuvoKit/Core/Json.h"

#include <array>

namespace duvo {
namespace {

// Indexed by the enum's number, so the order must follow Refusal: busy is 1 and gives "busy".
constexpr std::array<std::string_view, 6> rawValues = {
    "unknownToken", "busy", "tooManyAttempts", "declined", "versionMismatch", "unexpected",
};

}  // namespace

std::string_view rawValue(Refusal refusal) {
    return rawValues[static_cast<std::size_t>(refusal)];
}

std::optional<Refusal> refusalFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < rawValues.size(); ++i) {
        if (rawValues[i] == text) return static_cast<Refusal>(i);
    }
    return std::nullopt;
}

const char* RefusalError::what() const noexcept {
    // data() ends in a zero byte here because the view covers a whole string literal.
    return rawValue(refusal_).data();
}

Json JsonCoding<Refusal>::encode(Refusal value) { return std::string(rawValue(value)); }

Refusal JsonCoding<Refusal>::decode(const Json& value) {
    auto refusal = refusalFromRawValue(JsonCoding<std::string>::decode(value));
    if (!refusal) throw JsonError::dataCorrupted("Cannot initialize Refusal from invalid String value.");
    return *refusal;
}

}  // namespace duvo
