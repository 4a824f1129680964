#pragma once

#include <string_view>

namespace duvo {

// Where the video path's log lines go: the one place to point at the program's log.
void videoLog(std::string_view line);

}  // namespace duvo
