#pragma once

#include <string_view>

// The two close reasons after which a viewer keeps the window open in its closed-on-host state.
namespace duvo::SessionEnd {

constexpr std::string_view windowClosed = "The window was closed.";
constexpr std::string_view stoppedOnHost = "Sharing was stopped.";

}  // namespace duvo::SessionEnd
