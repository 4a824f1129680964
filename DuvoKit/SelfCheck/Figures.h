#pragma once

#include <optional>
#include <string>

// Rates and times printed in one style across the viewer's views.
namespace duvo::Figures {

// "0.0 Mbit/s" below 10, "13 Mbit/s" from 10 on; "—" for a value that is not finite.
std::string megabits(double value);

// "3 ms"; "—" for no value or one that is not finite.
std::string milliseconds(std::optional<double> value);

}  // namespace duvo::Figures
