#pragma once

// What a record's header needs to take part in the JSON layer (DuvoKit/Core/Json.h): its field
// list, the name of the JSON value and the coding it specialises. The JSON library itself stays
// out, so the many sources that only use records do not parse it; the sources that read or
// write JSON include Json.h.

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Core/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace duvo {

using Json = nlohmann::json;

template <class Record, class Value>
struct Field {
    std::string_view name;
    Value Record::*member;
};

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view name, Value Record::*member) {
    return {name, member};
}

template <class T>
concept JsonRecord = requires { T::fields(); };

template <class T>
struct JsonCoding;

// An instant in a stored record: seconds since 2001-01-01 00:00:00 UTC.
struct Date {
    double secondsSince2001 = 0;

    static constexpr double unixOffset = 978'307'200.0;
    static Date fromUnix(double secondsSince1970) { return {secondsSince1970 - unixOffset}; }
    double unixSeconds() const { return secondsSince2001 + unixOffset; }
    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace duvo
