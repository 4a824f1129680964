#include "DuvoKit/Core/Percentile.h"

#include <algorithm>
#include <cmath>

namespace duvo::Percentile {

std::optional<double> of(const std::vector<double>& values, double p) {
    if (values.empty() || std::isnan(p)) return std::nullopt;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const double last = static_cast<double>(sorted.size() - 1);
    // std::round takes halves away from zero; the clamp keeps the index inside the list.
    const double index = std::clamp(std::round(std::clamp(p, 0.0, 1.0) * last), 0.0, last);
    return sorted[static_cast<std::size_t>(index)];
}

}  // namespace duvo::Percentile
