// What each information request of the data volume gives: the request's type and how its counters
// become metrics, either each counter as it is (or rounded) under a name, or histogram bins summed
// into fewer report bins ("Name1", "Name2", ...).
#pragma once

#include <Harbisk/metrics.h>

#include <datavolume/fsinfo.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace Harbisk {

struct CounterMetric {
    const char *name;
    size_t counter;
    int roundTo; // significant digits; 0: as it is
};

struct FsinfoStep {
    uint32_t type;
    std::vector<CounterMetric> counters;
    // Histograms: the metric name and, per report bin, its first and last bin (both included).
    const char *histogram = nullptr;
    std::vector<std::pair<size_t, size_t>> bins;
};

// The worker's steps, in the order they run: requests 2, 3, 11, 4, 8, 9, 12, 7, 5, 6, 10.
const std::vector<FsinfoStep> &histogramSteps();

// Puts the metrics of an answered request into `metrics`.
void takeStep(const FsinfoStep &step, const datavolume::FSInfoRecord &answer, Metrics &metrics);

} // namespace Harbisk
