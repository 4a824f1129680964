#pragma once

#include <optional>
#include <vector>

// The one rule by which Duvo picks a percentile from a list of measurements: nearest rank on
// the positions 0 ... n − 1, without interpolation.
namespace duvo::Percentile {

// No value for an empty list or a fraction that is not a number; fractions outside 0 ... 1
// are taken as 0 or 1.
std::optional<double> of(const std::vector<double>& values, double p);

}  // namespace duvo::Percentile
