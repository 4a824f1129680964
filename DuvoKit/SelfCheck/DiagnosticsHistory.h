#pragma once

#include "DuvoKit/SelfCheck/DiagnosticsSample.h"

#include <vector>

namespace duvo {

// The last minute of samples of one remote window, oldest first.
struct DiagnosticsHistory {
    static constexpr std::size_t seconds = 60;

    std::vector<DiagnosticsSample> samples;

    // Appends and keeps only the newest `seconds` samples.
    void add(const DiagnosticsSample& sample);

    // The top of a graph's value axis: the largest value rounded up to a whole number of
    // steps, never below the floor. Values that are not finite are left out.
    static double scale(const std::vector<double>& values, double floor, double step);
};

}  // namespace duvo
