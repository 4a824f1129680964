/*
 * Writes a signal as a JSON object with one member and reads it back, walking the variant's
 * alternatives at compile time, so a new case needs no branch here. Decoding settles the key
 * first, then lets the matching alternative read the payload.
 */
#include "DuvoKit/Protocol/Signal.h"

#include "DuvoKit/Core/Json.h"

#include <array>
#include <utility>

namespace duvo {
namespace {

template <std::size_t... I>
constexpr auto makeCaseKeys(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, Signal::Value>::key...};
}
constexpr auto caseKeys = makeCaseKeys(std::make_index_sequence<std::variant_size_v<Signal::Value>>{});

template <std::size_t... I>
Signal decodeCase(std::string_view key, const Json& payload, std::index_sequence<I...>) {
    // Starts as a default signal and would be returned as such if no key matched, so callers must
    // pass a key from caseKeys.
    Signal signal;
    // Exactly one alternative's key matches; it decodes the payload.
    ((std::variant_alternative_t<I, Signal::Value>::key == key
          ? (signal.value = fromJson<std::variant_alternative_t<I, Signal::Value>>(payload), true)
          : false) ||
     ...);
    return signal;
}

}  // namespace

std::string_view Signal::key() const {
    return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::key; }, value);
}

Signal::Sender Signal::sender() const {
    return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::sender; }, value);
}

Json JsonCoding<Signal>::encode(const Signal& signal) {
    Json object = Json::object();
    std::visit([&](const auto& c) { object[std::string(std::decay_t<decltype(c)>::key)] = toJson(c); }, signal.value);
    return object;
}

Signal JsonCoding<Signal>::decode(const Json& value) {
    const std::string_view key = singleCaseKey(value, caseKeys);
    try {
        return decodeCase(key, value.at(key), std::make_index_sequence<std::variant_size_v<Signal::Value>>{});
    } catch (const JsonError& error) {
        // Keeps the error's kind and puts the case in front, so a bad payload reads "open: ..."
        // and shows which message failed.
        throw JsonError(error.kind(), std::string(key) + ": " + error.what());
    }
}

}  // namespace duvo
