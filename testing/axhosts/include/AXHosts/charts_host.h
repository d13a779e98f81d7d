// The activity-charts framework as Kelvora finds it: the classes of Kelvora's declarations (from its
// skeleton, whole or broken) and the members they read without declaring them: chart data sources
// that answer, lack or raise the slice questions, chart points with dates, a bar series whose chart
// points come from a list, and scroll-wheel delegates that answer, lack or raise.
//
// Invariants: the skeleton is defined first (the kit's views under each framework class); the extra
// classes are defined once per runtime and only where their superclass exists.
#pragma once

#include <AXHosts/host_builder.h>
#include <AXHosts/skeleton.h>

#include <axrt/value.h>

#include <foundation/value.h>

#include <string>
#include <vector>

namespace axhosts {

class ChartsHost {
public:
    // The framework classes are views.
    static SkeletonVariant variant();
    // Defines the skeleton with `broken` over the variant, then the extra classes.
    ChartsHost(HostBuilder &host, const HostSkeleton &skeleton, SkeletonVariant broken = {});

    // A data source of `slices` slices of `secondsPerSlice` each, whose quantity of slice i is "q<i>".
    axrt::Value slicesDataSource(uint64_t slices, double secondsPerSlice);
    // A data source that knows nothing of slices, and one whose every answer raises.
    axrt::Value plainDataSource();
    axrt::Value raisingDataSource();
    // A chart at `frame` with its scroll view (same frame, a subview), the chart rect, start date and
    // series given.
    axrt::Value chart(const std::string &name, axrt::Rect frame, axrt::Rect chartRect, platform::Date start,
                      const axrt::Value &dataSource, std::vector<axrt::Value> series = {});
    // A bar series: a plot point per bar and a date per bar (nil: a chart point without a date).
    axrt::Value barSeries(const std::string &name, axrt::Rect frame, float barWidth,
                          std::vector<axrt::Point> points, std::vector<axrt::Value> dates);
    // A wheel of `rows` rows at `index` whose delegate answers titles "row <i>"; "plain" and
    // "raising" delegates answer nothing or raise. The wheel keeps the index it was last told of
    // ("_hostAlertedIndex") and counts its activations ("_hostActivations").
    axrt::Value wheel(const std::string &name, uint64_t rows, uint64_t index,
                      const std::string &delegate = "");

private:
    void defineExtras();
    HostBuilder &host_;
    axrt::Runtime &runtime_;
    std::vector<axrt::Value> kept_;
};

} // namespace axhosts
