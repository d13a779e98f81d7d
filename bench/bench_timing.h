// What the benches time with: seconds since a start, seconds of one run or the best of several, the
// median of several runs, and the CPU seconds of the calling thread (which other load on a shared
// machine disturbs less than wall time).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <time.h>
#include <vector>

namespace bench {

inline double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds one run of `work` takes.
inline double secondsOf(const std::function<void()> &work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return seconds(start);
}

// The fastest of `runs` runs of `work`, in seconds: the run least disturbed by the rest of the machine.
inline double bestSecondsOf(int runs, const std::function<void()> &work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, secondsOf(work));
    return best;
}

inline double threadCPUSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace bench
