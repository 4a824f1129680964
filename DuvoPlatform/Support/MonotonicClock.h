#pragma once

namespace duvo {

// Seconds on the machine's monotonic clock: the time the platform services measure waits,
// gaps and silences in, and hand to DuvoKit's rules. Its origin means nothing on its own.
double monotonicSeconds();

}  // namespace duvo
