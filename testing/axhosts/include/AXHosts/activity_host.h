// The activity application as Fitness finds it: the classes of Fitness's declarations (from its
// skeleton, whole or broken) with the kit's classes under them, and what its categories read without
// declaring: the health framework's day summaries (VTNActivityCache, dateComponents as a dictionary
// of "year", "month" and "day") and achievements, the month chain (month controller, palette,
// palette scroll controller, the month scroll controller as the month's child and delegate of its
// scroll view, a month week with day-cell layers) and chart data points.
//
// Invariants: the extra classes are defined once per runtime, only over classes that exist.
#pragma once

#include <AXHosts/host_builder.h>
#include <AXHosts/skeleton.h>

#include <axrt/value.h>

#include <foundation/value.h>

#include <string>
#include <vector>

namespace axhosts {

class ActivityHost {
public:
    ActivityHost(HostBuilder &host, const HostSkeleton &skeleton, const SkeletonVariant &broken = {});

    // A day summary of the three goal percentages on a day (in the device's zone).
    axrt::Value summary(double calories, double brisk, double active, int year, int month, int day);
    // Chart data points with these y values.
    axrt::Value dataPoints(const std::vector<double> &values);

    // The month chain, its objects kept by name: "month", "palette", "paletteScroll", "monthScroll",
    // "scroll" (the scroll view), "week" (a MonthWeekView in it) and the day cells "day<i>" (layers
    // of the week, i from 0), each at 40 points' spacing with its date.
    void monthChain(const std::vector<platform::Date> &days);
    // The palette's weekday header ("header", under the palette's view in "root") with seven labels
    // "weekday<i>", highlighting the day of `highlighted`, its accessibility information loaded.
    axrt::Value weekdayHeader(platform::Date highlighted);

private:
    void defineExtras();
    HostBuilder &host_;
    axrt::Runtime &runtime_;
};

} // namespace axhosts
