/*
 * Keeps a bounded run of samples and computes a round axis top for graphs.
 */
#include "DuvoKit/SelfCheck/DiagnosticsHistory.h"

#include <algorithm>
#include <cmath>

namespace duvo {

void DiagnosticsHistory::add(const DiagnosticsSample& sample) {
    samples.push_back(sample);
    if (samples.size() > seconds) samples.erase(samples.begin(), samples.end() - seconds);
}

double DiagnosticsHistory::scale(const std::vector<double>& values, double floor, double step) {
    double top = 0;
    bool any = false;
    for (const double value : values) {
        if (!std::isfinite(value)) continue;
        // The first finite value replaces the initial 0, so 0 does not hide an all-negative
        // maximum.
        top = any ? std::max(top, value) : value;
        any = true;
    }
    if (!(step > 0) || !std::isfinite(step)) return floor;
    // With step 10 and floor 20, a top of 23 gives 30.
    return std::max(floor, step * std::ceil(top / step));
}

}  // namespace duvo
