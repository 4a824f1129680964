#pragma once

#include <optional>
#include <string>

namespace duvo::MacSymbol {

// The symbol for a Mac's model name: "macbook", "macmini", "macstudio", else (and for no
// model) "desktopcomputer". The first match wins, in that order.
std::string name(const std::optional<std::string>& model);

}  // namespace duvo::MacSymbol
