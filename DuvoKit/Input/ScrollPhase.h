#pragma once

#include <cstdint>

// The viewer's scroll phases as the codes that travel in a relayed scroll event.
namespace duvo::ScrollPhase {

// Phase bits of the viewer's event: began 1, stationary 2, changed 4, ended 8, cancelled 16,
// may begin 32.
std::uint8_t scroll(std::uint64_t appKit);
// Momentum-phase bits, the same bit values.
std::uint8_t momentum(std::uint64_t appKit);

}  // namespace duvo::ScrollPhase
