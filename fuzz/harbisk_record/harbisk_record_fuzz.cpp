// Any 212-byte answer of the information control, taken by every step: each metric is what its
// counters say (a counter as it is or rounded, a report bin the sum of its bins), never negative,
// and nothing reads past the record.
#include <Harbisk/fsinfo_steps.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    datavolume::FSInfoRecord answer{};
    std::memcpy(answer.data(), data, size < answer.size() ? size : answer.size());
    auto counter = [&](size_t i) {
        const uint8_t *p = answer.data() + 8 + 4 * i;
        return static_cast<int64_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    };
    for (const auto &step : Harbisk::histogramSteps()) {
        Harbisk::Metrics metrics;
        Harbisk::takeStep(step, answer, metrics);
        for (const auto &c : step.counters) {
            int64_t v = metrics.at(Harbisk::metricKey(c.name));
            int64_t raw = counter(c.counter);
            if (v < 0 || (c.roundTo == 0 && v != raw) ||
                (c.roundTo && v != Harbisk::roundToSignificantDigits(raw, c.roundTo)))
                std::abort();
        }
        for (size_t i = 0; i < step.bins.size(); ++i) {
            int64_t sum = 0;
            for (size_t b = step.bins[i].first; b <= step.bins[i].second; ++b)
                sum += counter(b);
            if (metrics.at(Harbisk::metricKey(std::string(step.histogram) + std::to_string(i + 1))) != sum)
                std::abort();
        }
    }
    return 0;
}
