#pragma once

#include <cstddef>

namespace duvo::DuvoProtocol {

// Every frame this build writes carries this version; a frame of any other version is refused.
constexpr int version = 17;

// The largest message body, in bytes of JSON text, that a reader accepts.
constexpr std::size_t maximumMessageBytes = 1'048'576;

}  // namespace duvo::DuvoProtocol
