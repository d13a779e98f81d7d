// The steps' table.
#include <Harbisk/fsinfo_steps.h>

#include <string>

namespace Harbisk {

// Defines which file-system statistics the task asks for and turns each answer into named metrics.
// A step holds either single counters with their rounding or a histogram name with slot ranges;
// takeStep handles both, as the unused list is empty. The table is built once and shared by
// reference. Its order matters, because a run that is stopped early loses the steps towards the
// end.
const std::vector<FsinfoStep> &histogramSteps() {
    static const std::vector<FsinfoStep> steps = {
        {2,
         {{"dataExtents", 0, 2},
          {"catalogExtents", 1, 2},
          {"allocationExtents", 2, 2},
          {"attributeExtents", 3, 2}},
         nullptr,
         {}},
        {3,
         {{"PercentFreeExtents", 0, 0}, {"PercentFreeCatalog", 1, 0}, {"PercentFreeAttributes", 3, 0}},
         nullptr,
         {}},
        {11,
         {{"FilesClass1", 0, 2},
          {"FilesClass2", 1, 2},
          {"FilesClass3", 2, 2},
          {"FilesClass4", 3, 2},
          {"FilesClass5", 4, 2},
          {"FilesClass6", 5, 2}},
         nullptr,
         {}},
        {4, {}, "ExtentsCount", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 41}}},
        {8, {}, "NameSize", {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 50}}},
        {9, {}, "XattrSize", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 41}}},
        {12, {}, "SymLinkSize", {{0, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 41}}},
        {7, {}, "Valence", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 41}}},
        {5, {}, "ExtentsSize", {{0, 12}, {13, 14}, {15, 17}, {18, 20}, {21, 28}, {29, 41}}},
        {6,
         {},
         "FileSize",
         {{0, 0},
          {1, 1},
          {2, 2},
          {3, 4},
          {5, 5},
          {6, 6},
          {7, 7},
          {8, 8},
          {9, 9},
          {10, 10},
          {11, 11},
          {12, 12},
          {13, 15},
          {16, 17},
          {18, 41}}},
        {10,
         {},
         "FreeExtentSize",
         {{0, 0},
          {1, 1},
          {2, 2},
          {3, 3},
          {4, 4},
          {5, 5},
          {6, 6},
          {7, 8},
          {9, 10},
          {11, 11},
          {12, 13},
          {14, 15},
          {16, 16},
          {17, 18},
          {19, 41}}},
    };
    return steps;
}

void takeStep(const FsinfoStep &step, const datavolume::FSInfoRecord &answer, Metrics &metrics) {
    // A roundTo of 0 stores the counter exactly; otherwise it is the number of digits kept, so
    // 12345 with 2 becomes 12000.
    for (const auto &c : step.counters) {
        uint32_t value = datavolume::fsinfoCounter(answer, c.counter);
        metrics[metricKey(c.name)] = c.roundTo ? roundToSignificantDigits(value, c.roundTo) : value;
    }
    // Both ends of a range are included and metric names count from 1: for Valence the last range
    // {9, 41} has index 9, so slots 9 through 41 are added up as "Valence10". Ranges must neither
    // overlap nor leave gaps, or entries are counted twice or lost. Steps without a histogram have
    // no bins, so the null name is never made into a string.
    for (size_t i = 0; i < step.bins.size(); ++i) {
        int64_t sum = 0;
        for (size_t bin = step.bins[i].first; bin <= step.bins[i].second; ++bin)
            sum += datavolume::fsinfoCounter(answer, bin);
        metrics[metricKey(std::string(step.histogram) + std::to_string(i + 1))] = sum;
    }
}

} // namespace Harbisk
