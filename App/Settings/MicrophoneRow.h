#pragma once

namespace duvo {

// What the audio-driver row of the sharing settings shows: the driver missing, installed and
// current, installed with a newer version ready, or an install or removal under way.
enum class MicrophoneRow { notInstalled, installed, outdated, working };

}  // namespace duvo
