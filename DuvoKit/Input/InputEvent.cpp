/*
 * Converts input events to and from JSON objects whose single key names the kind of event and
 * whose value holds its payload. Encoding visits the variant; decoding finds the key first and
 * then reads the fields which that kind needs. The two directions share no table of fields for
 * keys, text and releases, so a change to one of those shapes must be made in both.
 */
#include "DuvoKit/Input/InputEvent.h"

#include "DuvoKit/Core/Json.h"

#include <array>

namespace duvo {
namespace {

// Indexed by the value of Kind, so the order must follow the enum: down is 0 and drag is 3.
constexpr std::array<std::string_view, 4> kindValues = {"down", "up", "move", "drag"};
constexpr std::array<std::string_view, 5> caseKeys = {"mouse", "scroll", "key", "text", "releaseAll"};

// Gives the payload the key "_0", the form Swift's synthesized Codable uses for an unlabelled
// associated value.
Json unlabelled(Json payload) {
    Json object = Json::object();
    object["_0"] = std::move(payload);
    return object;
}

}  // namespace

// A mouse button counts when it goes down and when it comes up, a key only when it goes down.
// Moves, drags, scrolls and releaseAll do not count.
bool InputEvent::isAction() const {
    if (auto mouse = as<Mouse>()) return mouse->kind == Mouse::Kind::down || mouse->kind == Mouse::Kind::up;
    if (auto key = as<Key>()) return key->down;
    return as<Text>() != nullptr;
}

std::string_view rawValue(InputEvent::Mouse::Kind kind) {
    return kindValues[static_cast<std::size_t>(kind)];
}

std::optional<InputEvent::Mouse::Kind> mouseKindFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kindValues.size(); ++i) {
        if (kindValues[i] == text) return static_cast<InputEvent::Mouse::Kind>(i);
    }
    return std::nullopt;
}

InputEvent::Mouse::Kind JsonCoding<InputEvent::Mouse::Kind>::decode(const Json& value) {
    auto kind = mouseKindFromRawValue(JsonCoding<std::string>::decode(value));
    // An unknown name is an error here, so it cannot pass silently as the default kind, move.
    if (!kind) throw JsonError::dataCorrupted("Cannot initialize Kind from invalid String value.");
    return *kind;
}

Json JsonCoding<InputEvent>::encode(const InputEvent& event) {
    Json object = Json::object();
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, InputEvent::Mouse>) {
                object["mouse"] = unlabelled(toJson(payload));
            } else if constexpr (std::is_same_v<T, InputEvent::Scroll>) {
                object["scroll"] = unlabelled(toJson(payload));
            } else if constexpr (std::is_same_v<T, InputEvent::Key>) {
                object["key"] = Json{{"code", payload.code}, {"down", payload.down}};
            } else if constexpr (std::is_same_v<T, InputEvent::Text>) {
                object["text"] = unlabelled(payload.text);
            } else {
                // The empty object is needed although there is no payload, because decode hands
                // the value of every kind to expectObject.
                object["releaseAll"] = Json::object();
            }
        },
        event.value);
    return object;
}

InputEvent JsonCoding<InputEvent>::decode(const Json& value) {
    const std::string_view key = singleCaseKey(value, caseKeys);
    const Json& payload = value.at(key);
    expectObject(payload);
    if (key == "mouse") return required<InputEvent::Mouse>(payload, "_0");
    if (key == "scroll") return required<InputEvent::Scroll>(payload, "_0");
    if (key == "key") return InputEvent::Key{required<std::uint16_t>(payload, "code"), required<bool>(payload, "down")};
    if (key == "text") return InputEvent::Text{required<std::string>(payload, "_0")};
    // What remains is releaseAll, which relies on singleCaseKey returning only names from
    // caseKeys.
    return InputEvent::ReleaseAll{};
}

Json JsonCoding<InputEvent::Mouse::Kind>::encode(InputEvent::Mouse::Kind kind) { return std::string(rawValue(kind)); }

}  // namespace duvo
