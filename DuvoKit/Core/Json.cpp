#include "DuvoKit/Core/Json.h"

namespace duvo {

Json parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        // Not only syntax: a number beyond a double's range stops the parser with an
        // out-of-range error, and every body from the other machine must fail as our own error.
        throw JsonError::dataCorrupted(std::string("The given data was not valid JSON. ") + error.what());
    }
}

std::string dumpJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describeType(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a Bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        default: return "another value";
    }
}

}  // namespace duvo
