#pragma once

#include "DuvoKit/Core/JsonFields.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace duvo {

// The closed list of reasons for which one Mac turns the other away.
enum class Refusal { unknownToken, busy, tooManyAttempts, declined, versionMismatch, unexpected };

std::string_view rawValue(Refusal refusal);
std::optional<Refusal> refusalFromRawValue(std::string_view text);

// A refusal thrown as an error: by Frame::decode for another protocol version and by the
// pairing-code computation for malformed inputs. It carries its case only.
class RefusalError : public std::exception {
public:
    explicit RefusalError(Refusal refusal) : refusal_(refusal) {}
    Refusal refusal() const { return refusal_; }
    const char* what() const noexcept override;

private:
    Refusal refusal_;
};

template <>
struct JsonCoding<Refusal> {
    static Json encode(Refusal value);
    static Refusal decode(const Json& value);
};

}  // namespace duvo
