#pragma once

// The one JSON layer of every record that crosses the wire or the disk.
//
// Rules it enforces for all of them: a required key has no default (missing → keyNotFound,
// null → valueNotFound); an optional field is left out when absent and reads as absent when
// missing or null; unknown keys are ignored; integers must be whole and in range; floats
// that are not finite cannot be written. Bytes are Base64 text, UUIDs upper-case text.
//
// A record opts in by listing its fields:
//     static constexpr auto fields() { return std::tuple{field("name", &T::name), ...}; }
// and then reads and writes through JsonCoding<T> with no more code.

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Core/JsonFields.h"
#include "DuvoKit/Core/JsonError.h"
#include "DuvoKit/Core/Uuid.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace duvo {

// Parses JSON text; malformed text, text that is not UTF-8 and numbers beyond a double's range
// are a dataCorrupted error; no error of the JSON library leaves it.
Json parseJson(std::string_view text);
// Compact JSON text of a value. Invalid UTF-8 in a string is replaced, never a failure.
std::string dumpJson(const Json& value);

std::string describeType(const Json& value);

template <class T>
Json toJson(const T& value) {
    return JsonCoding<T>::encode(value);
}

template <class T>
T fromJson(const Json& value) {
    return JsonCoding<T>::decode(value);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads a required member of an object.
template <class T>
T required(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) throw JsonError::keyNotFound(std::string(key));
    if (it->is_null()) throw JsonError::valueNotFound(std::string(key));
    try {
        return fromJson<T>(*it);
    } catch (const JsonError& error) {
        throw JsonError(error.kind(), std::string(key) + ": " + error.what());
    }
}

// Reads an optional member: missing or null give no value.
template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return fromJson<T>(*it);
    } catch (const JsonError& error) {
        throw JsonError(error.kind(), std::string(key) + ": " + error.what());
    }
}

inline void expectObject(const Json& value) {
    if (!value.is_object()) {
        throw JsonError::typeMismatch("Expected an object but found " + describeType(value) + ".");
    }
}

// Writes `value` under `key`, leaving an absent optional out.
template <class T>
void put(Json& object, std::string_view key, const T& value) {
    if constexpr (IsOptional<T>::value) {
        if (value) object[std::string(key)] = toJson(*value);
    } else {
        object[std::string(key)] = toJson(value);
    }
}

template <class T>
void take(const Json& object, std::string_view key, T& out) {
    if constexpr (IsOptional<T>::value) {
        out = optional<typename T::value_type>(object, key);
    } else {
        out = required<T>(object, key);
    }
}

template <JsonRecord T>
struct JsonCoding<T> {
    static Json encode(const T& record) {
        Json object = Json::object();
        std::apply([&](const auto&... f) { (put(object, f.name, record.*(f.member)), ...); }, T::fields());
        return object;
    }
    static T decode(const Json& value) {
        expectObject(value);
        T record{};
        std::apply([&](const auto&... f) { (take(value, f.name, record.*(f.member)), ...); }, T::fields());
        return record;
    }
};

template <>
struct JsonCoding<bool> {
    static Json encode(bool value) { return value; }
    static bool decode(const Json& value) {
        if (!value.is_boolean()) throw JsonError::typeMismatch("Expected a Bool but found " + describeType(value) + ".");
        return value.get<bool>();
    }
};

template <>
struct JsonCoding<std::string> {
    static Json encode(const std::string& value) { return value; }
    static std::string decode(const Json& value) {
        if (!value.is_string()) throw JsonError::typeMismatch("Expected a String but found " + describeType(value) + ".");
        return value.get<std::string>();
    }
};

template <>
struct JsonCoding<double> {
    static Json encode(double value) {
        if (!std::isfinite(value)) throw JsonError::invalidValue("Unable to encode a number that is not finite.");
        return value;
    }
    static double decode(const Json& value) {
        if (!value.is_number()) throw JsonError::typeMismatch("Expected a number but found " + describeType(value) + ".");
        return value.get<double>();
    }
};

// Whole numbers of any width: a fraction or a value outside the type's range fails reading,
// so no number from the other machine reaches a conversion unchecked.
template <std::integral T>
    requires(!std::same_as<T, bool>)
struct JsonCoding<T> {
    static Json encode(T value) { return value; }
    static T decode(const Json& value) {
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw outOfRange(value);
            return static_cast<T>(n);
        }
        if (value.is_number_integer()) {
            const auto n = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) throw outOfRange(value);
            } else {
                if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) throw outOfRange(value);
            }
            return static_cast<T>(n);
        }
        if (value.is_number_float()) {
            // 1e2 is a whole number written with an exponent; 1.5 is not.
            const double d = value.get<double>();
            if (!std::isfinite(d) || d != std::trunc(d)) throw outOfRange(value);
            // Compare against 2^63 / 2^64 exactly: max() itself is not representable as a double.
            constexpr double upper = std::is_unsigned_v<T> || sizeof(T) < 8
                                         ? static_cast<double>(std::numeric_limits<T>::max()) + 1.0
                                         : 9223372036854775808.0;
            if (d < static_cast<double>(std::numeric_limits<T>::min()) || d >= upper) throw outOfRange(value);
            return static_cast<T>(d);
        }
        throw JsonError::typeMismatch("Expected an integer but found " + describeType(value) + ".");
    }

private:
    static JsonError outOfRange(const Json& value) {
        return JsonError::dataCorrupted("Parsed JSON number <" + dumpJson(value) + "> does not fit.");
    }
};

template <>
struct JsonCoding<Bytes> {
    static Json encode(const Bytes& value) { return Base64::encode(value); }
    static Bytes decode(const Json& value) {
        auto bytes = Base64::decode(JsonCoding<std::string>::decode(value));
        if (!bytes) throw JsonError::dataCorrupted("Encountered Data is not valid Base64.");
        return *bytes;
    }
};

template <>
struct JsonCoding<Uuid> {
    static Json encode(const Uuid& value) { return value.text(); }
    static Uuid decode(const Json& value) {
        auto id = Uuid::parse(JsonCoding<std::string>::decode(value));
        if (!id) throw JsonError::dataCorrupted("Attempted to decode UUID from invalid UUID string.");
        return *id;
    }
};

template <class T>
struct JsonCoding<std::vector<T>> {
    static Json encode(const std::vector<T>& values) {
        Json array = Json::array();
        for (const auto& value : values) array.push_back(toJson(value));
        return array;
    }
    static std::vector<T> decode(const Json& value) {
        if (!value.is_array()) throw JsonError::typeMismatch("Expected an array but found " + describeType(value) + ".");
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& element : value) out.push_back(fromJson<T>(element));
        return out;
    }
};

// An enumeration with payloads is one member named by its case: reads which of `keys` the
// object holds, failing unless exactly one is there. Other member names are ignored.
template <class Keys>
std::string_view singleCaseKey(const Json& value, const Keys& keys) {
    expectObject(value);
    std::string_view found;
    int count = 0;
    for (std::string_view key : keys) {
        if (value.contains(key)) {
            found = key;
            ++count;
        }
    }
    if (count != 1) throw JsonError::typeMismatch("Invalid number of keys found, expected one.");
    return found;
}

template <>
struct JsonCoding<Date> {
    static Json encode(const Date& value) { return JsonCoding<double>::encode(value.secondsSince2001); }
    static Date decode(const Json& value) { return {JsonCoding<double>::decode(value)}; }
};

}  // namespace duvo
