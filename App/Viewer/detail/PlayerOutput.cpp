#include "App/Viewer/detail/PlayerOutput.h"

namespace duvo {

SessionStatistics::Sound PlayerOutput::figuresOf(const SoundPlayer::State& state) {
    return SessionStatistics::Sound{.target = state.target,
                                    .depth = state.depth,
                                    .late = state.late,
                                    .missing = state.missing,
                                    .faster = state.faster,
                                    .slower = state.slower,
                                    .median = state.spread.median,
                                    .p99 = state.spread.p99,
                                    .max = state.spread.max};
}

}  // namespace duvo
