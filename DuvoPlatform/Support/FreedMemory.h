#pragma once

#include <chrono>

namespace duvo {

// Handing memory the process has freed back to the system. The allocator keeps freed heap memory
// for reuse and gives back only what lies at the very top of a heap; after a peer's burst of
// large messages (the framing buffer, each decoded document) most of it lies under smaller
// allocations made meanwhile, so without this the process would stay as large as the burst made
// it for as long as it runs.
// Asks for that release. It may be called from any thread and as often as bursts end: the
// release happens once, `freedMemorySettle` later, on the application's thread (it takes a few
// milliseconds); with no application it happens at once.
void releaseFreedMemorySoon();

constexpr std::chrono::milliseconds freedMemorySettle{1000};

}  // namespace duvo
