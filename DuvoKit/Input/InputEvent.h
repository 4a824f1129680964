#pragma once

#include "DuvoKit/Core/JsonFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace duvo {

// One piece of user input that a viewer relays to a host for one shared window.
struct InputEvent {
    struct Mouse {
        enum class Kind { down, up, move, drag };
        Kind kind = Kind::move;
        std::int64_t button = 0;  // 0 primary, 1 secondary, 2 and up the others
        double x = 0;             // view points from the left edge
        double y = 0;             // view points from the top edge
        std::int64_t clicks = 0;  // 0 for move

        static constexpr auto fields() {
            return std::tuple{field("kind", &Mouse::kind), field("button", &Mouse::button), field("x", &Mouse::x),
                              field("y", &Mouse::y), field("clicks", &Mouse::clicks)};
        }
        friend bool operator==(const Mouse&, const Mouse&) = default;
    };

    struct Scroll {
        double x = 0;
        double y = 0;
        double dx = 0;
        double dy = 0;
        bool precise = false;
        std::uint8_t phase = 0;     // 0 none, 1 began, 2 changed, 4 ended, 8 cancelled, 128 may begin
        std::uint8_t momentum = 0;  // 0 none, 1 begin, 2 continue, 3 end
        double time = 0;            // seconds since the viewer started, on its input-event clock

        static constexpr auto fields() {
            return std::tuple{field("x", &Scroll::x),           field("y", &Scroll::y),
                              field("dx", &Scroll::dx),         field("dy", &Scroll::dy),
                              field("precise", &Scroll::precise), field("phase", &Scroll::phase),
                              field("momentum", &Scroll::momentum), field("time", &Scroll::time)};
        }
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };

    struct Key {
        std::uint16_t code = 0;  // macOS virtual key code
        bool down = false;
        friend bool operator==(const Key&, const Key&) = default;
    };

    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };

    struct ReleaseAll {
        friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
    };

    std::variant<Mouse, Scroll, Key, Text, ReleaseAll> value;

    InputEvent() = default;
    InputEvent(Mouse m) : value(m) {}
    InputEvent(Scroll s) : value(s) {}
    InputEvent(Key k) : value(k) {}
    InputEvent(Text t) : value(std::move(t)) {}
    InputEvent(ReleaseAll r) : value(r) {}

    // Actions are what a person does on purpose: clicks, key presses, typed text.
    bool isAction() const;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

std::string_view rawValue(InputEvent::Mouse::Kind kind);
std::optional<InputEvent::Mouse::Kind> mouseKindFromRawValue(std::string_view text);

template <>
struct JsonCoding<InputEvent::Mouse::Kind> {
    static Json encode(InputEvent::Mouse::Kind kind);
    static InputEvent::Mouse::Kind decode(const Json& value);
};

template <>
struct JsonCoding<InputEvent> {
    static Json encode(const InputEvent& event);
    static InputEvent decode(const Json& value);
};

}  // namespace duvo
