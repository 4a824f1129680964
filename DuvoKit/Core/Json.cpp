#include "DuvoKit/Core/Json.h"

namespace duvo {
namespace {

// The library's own tree builder, except that a whole number written without a fraction or an
// exponent that fits no 64-bit integer is refused: the library would keep it as the nearest
// double, and -9223372036854775809 would then read as a valid -2^63.
class StrictNumbers {
public:
    explicit StrictNumbers(Json& result) : builder(result, true) {}

    bool null() { return builder.null(); }
    bool boolean(bool value) { return builder.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return builder.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return builder.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        if (text.find_first_of(".eE") == Json::string_t::npos) {
            throw JsonError::dataCorrupted("Parsed JSON number <" + text + "> does not fit.");
        }
        return builder.number_float(value, text);
    }
    bool string(Json::string_t& value) { return builder.string(value); }
    bool binary(Json::binary_t& value) { return builder.binary(value); }
    bool start_object(std::size_t size) { return builder.start_object(size); }
    bool key(Json::string_t& value) { return builder.key(value); }
    bool end_object() { return builder.end_object(); }
    bool start_array(std::size_t size) { return builder.start_array(size); }
    bool end_array() { return builder.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return builder.parse_error(position, token, error);
    }

private:
    nlohmann::detail::json_sax_dom_parser<Json> builder;
};

}  // namespace

Json parseJson(std::string_view text) {
    try {
        Json result;
        StrictNumbers builder(result);
        Json::sax_parse(text.begin(), text.end(), &builder);
        return result;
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
