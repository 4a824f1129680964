#pragma once

#include <stdexcept>
#include <string>

namespace duvo {

// A JSON value that could not be read into a record, or a value that cannot be written.
// The kinds follow what a strict decoder can say about a body: the text is not JSON or a value
// does not read (dataCorrupted), a key is missing (keyNotFound), a required value is null
// (valueNotFound), a value has the wrong type or range (typeMismatch), or a value cannot be
// written at all (invalidValue: a float that is not finite).
class JsonError : public std::runtime_error {
public:
    enum class Kind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch, invalidValue };

    JsonError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind() const { return kind_; }

    static JsonError typeMismatch(const std::string& d) { return {Kind::typeMismatch, d}; }
    static JsonError keyNotFound(const std::string& key) {
        return {Kind::keyNotFound, "No value associated with key \"" + key + "\"."};
    }
    static JsonError valueNotFound(const std::string& key) {
        return {Kind::valueNotFound, "Expected a value for key \"" + key + "\" but found null."};
    }
    static JsonError dataCorrupted(const std::string& d) { return {Kind::dataCorrupted, d}; }
    static JsonError invalidValue(const std::string& d) { return {Kind::invalidValue, d}; }

private:
    Kind kind_;
};

}  // namespace duvo
