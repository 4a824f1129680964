#pragma once

#include <functional>
#include <string_view>

namespace duvo {

// Where the updater's lines go: the one place to point at the event log's "updates" category.
void writeUpdateLine(std::string_view message);

// Replaces where the lines go (tests collect them); an empty function restores the default.
void setUpdateLineSink(std::function<void(std::string_view)> sink);

}  // namespace duvo
