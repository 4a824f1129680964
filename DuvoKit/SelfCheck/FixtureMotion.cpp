#include "DuvoKit/SelfCheck/FixtureMotion.h"

namespace duvo::FixtureMotion {

bool isMoving(std::uint32_t milliseconds) { return milliseconds % period < moving; }

// At 2,099 ms the fixture is neither moving nor frozen; at 2,100 it is frozen.
bool isFrozen(std::uint32_t milliseconds) { return milliseconds % period > moving + 99; }

}  // namespace duvo::FixtureMotion
