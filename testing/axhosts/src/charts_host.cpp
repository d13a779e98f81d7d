// The charts framework host for Kelvora.
#include <AXHosts/charts_host.h>

#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/message.h>

#include <foundation/error.h>

namespace axhosts {

namespace {

using axrt::Call;
using axrt::Value;

// Builds charts, bar series, data sources and scroll wheels as runtime objects whose answers a
// test sets in advance. The constructor defines the skeleton's classes first and then the extra
// classes named here, some of which derive from skeleton classes. The factory methods look those
// classes up by name, so they need a constructed host. They write their arguments straight into
// instance variables, and the extra classes' methods read them back when asked. Views are
// registered with the host builder under their names, while data sources and wheel delegates are
// held in kept_.
constexpr const char *kSlicesSource = "KLVHostSlicesDataSource";
constexpr const char *kPlainSource = "KLVHostPlainDataSource";
constexpr const char *kRaisingSource = "KLVHostRaisingDataSource";
constexpr const char *kChartPoint = "KLVHostChartPoint";
constexpr const char *kDatedSeries = "KLVHostDatedBarSeries";
constexpr const char *kWheel = "KLVHostScrollWheel";
constexpr const char *kWheelDelegate = "KLVHostWheelDelegate";
constexpr const char *kRaisingWheelDelegate = "KLVHostRaisingWheelDelegate";

// Serves as the body of any method that must fail. The Value return type lets its address be
// passed as a method implementation, though control leaves by the exception. The selector in the
// reason tells which call raised.
[[noreturn]] Value raise(const Call &c) {
    platform::raise(kSkeletonRaise, "host raised in " + std::string(c.selector->name));
}

Value ivarOf(const Call &c, const char *name) { return c.object()->ivar(name); }

} // namespace

SkeletonVariant ChartsHost::variant() {
    SkeletonVariant v;
    for (const char *cls :
         {"KLVChart", "KLVChartSeries", "KSQArcView", "KSQThreeRingView", "KLVDatePicker", "KLVScrollWheel"})
        v.superclasses[cls] = axrt::kit::kView;
    return v;
}

ChartsHost::ChartsHost(HostBuilder &host, const HostSkeleton &skeleton, SkeletonVariant broken)
    : host_(host), runtime_(host.runtime()) {
    // Starts from the host's own superclasses and takes three lists from broken. A superclass map
    // or late list in broken has no effect here.
    SkeletonVariant v = variant();
    v.dropped = std::move(broken.dropped);
    v.retyped = std::move(broken.retyped);
    v.raising = std::move(broken.raising);
    // Must come before defineExtras, which asks the runtime whether the bar series and wheel base
    // classes exist.
    skeleton.define(runtime_, v);
    defineExtras();
}

void ChartsHost::defineExtras() {
    // The first class defined below marks the whole set as made, so a second host on the same
    // runtime reuses it. The two conditional classes are therefore decided by the first host's
    // skeleton.
    if (runtime_.hasClass(kSlicesSource))
        return;
    // In the type strings the return type comes first: "@Q" answers an object and takes an
    // unsigned index. Slice 3 answers the string "q3", so a test can see which index was asked
    // for.
    runtime_.defineClass(kSlicesSource, axrt::kit::kObject)
        .ivar("_slices", "Q")
        .ivar("_interval", "d")
        .method("_accessibilityShouldUseSlices", "c", [](const Call &) { return Value(true); })
        .method("_accessibilityNumberOfSlices", "Q", [](const Call &c) { return ivarOf(c, "_slices"); })
        .method("_accessibilityTimeIntervalPerSlice", "d",
                [](const Call &c) { return ivarOf(c, "_interval"); })
        .method("_accessibilityQuantityForSliceAtIndex:", "@Q",
                [](const Call &c) { return Value("q" + std::to_string(c.arg(0).unsignedValue())); });
    // Has none of the slice methods, which gives callers the case of a source that does not
    // respond. wheel() also uses it as a delegate without answers.
    runtime_.defineClass(kPlainSource, axrt::kit::kObject);
    // Responds to the same four selectors as the slices source but raises in each, so a check that
    // the method exists passes and the call itself fails.
    runtime_.defineClass(kRaisingSource, axrt::kit::kObject)
        .method("_accessibilityShouldUseSlices", "c", &raise)
        .method("_accessibilityNumberOfSlices", "Q", &raise)
        .method("_accessibilityTimeIntervalPerSlice", "d", &raise)
        .method("_accessibilityQuantityForSliceAtIndex:", "@Q", &raise);
    runtime_.defineClass(kChartPoint, axrt::kit::kObject)
        .ivar("_xValue", "@")
        .protocol("KLVChartPoint")
        .method("xValue", "@", [](const Call &c) { return ivarOf(c, "_xValue"); });
    // Skipped when the skeleton lacks the base class. barSeries then raises, because the host
    // builder finds no class of that name.
    if (runtime_.hasClass("KLVUniformBarSeries"))
        runtime_.defineClass(kDatedSeries, "KLVUniformBarSeries")
            .ivar("_hostChartPoints", "QOBArray")
            .method("getChartPointFromDataSetAtIndex:", "@i", [](const Call &c) {
                // The array holds chart points, or a string in the place of a point that must
                // fail. barSeries fills it that way.
                Value points = c.object()->ivar("_hostChartPoints");
                Value point = axrt::send(points, "objectAtIndex:", c.arg(0));
                if (point.isString())
                    platform::raise(kSkeletonRaise,
                                    "no chart point at " + std::to_string(c.arg(0).intValue()));
                return point;
            });
    // A wheel that records what it is told: the index it was moved to and its activations.
    if (runtime_.hasClass("KLVScrollWheel"))
        runtime_.defineClass(kWheel, "KLVScrollWheel")
            .ivar("_hostAlertedIndex", "@")
            .ivar("_hostActivations", "Q")
            .method("_alertDidChangeToCurrentIndex:", "vI",
                    [](const Call &c) {
                        // Overwritten by each alert, so the variable shows the last index told.
                        c.object()->setIvar("_hostAlertedIndex", c.arg(0));
                        return Value();
                    })
            .method("_setActiveScrollwheelIfNotActive", "v", [](const Call &c) {
                c.object()->setIvar("_hostActivations",
                                    Value(ivarOf(c, "_hostActivations").unsignedValue() + 1));
                return Value();
            });
    // The wheel itself is argument 0 of the title method, so the item index is argument 1: index 2
    // gives "row 2".
    runtime_.defineClass(kWheelDelegate, axrt::kit::kObject)
        .ivar("_rows", "Q")
        .method("numberOfRowsInScrollWheel:", "I@", [](const Call &c) { return ivarOf(c, "_rows"); })
        .method("scrollWheel:titleForItemAtIndex:", "@@I",
                [](const Call &c) { return Value("row " + std::to_string(c.arg(1).unsignedValue())); });
    runtime_.defineClass(kRaisingWheelDelegate, axrt::kit::kObject)
        .method("numberOfRowsInScrollWheel:", "I@", &raise)
        .method("scrollWheel:titleForItemAtIndex:", "@@I", &raise);
}

// Makes a source that reports the given count and interval, for example 24 slices of 3600 seconds.
// Holding it in kept_ means its life does not depend on the caller or the chart.
Value ChartsHost::slicesDataSource(uint64_t slices, double secondsPerSlice) {
    Value source = axrt::send(Value(runtime_.classNamed(kSlicesSource)), "new");
    source.objectPointer()->setIvar("_slices", Value(slices));
    source.objectPointer()->setIvar("_interval", Value(secondsPerSlice));
    kept_.push_back(source);
    return source;
}

Value ChartsHost::plainDataSource() {
    kept_.push_back(axrt::send(Value(runtime_.classNamed(kPlainSource)), "new"));
    return kept_.back();
}

Value ChartsHost::raisingDataSource() {
    kept_.push_back(axrt::send(Value(runtime_.classNamed(kRaisingSource)), "new"));
    return kept_.back();
}

// Assembles a chart by writing its variables directly, so no setter of the chart runs. Series
// views passed in are stored in the array but are not added as subviews here.
Value ChartsHost::chart(const std::string &name, axrt::Rect frame, axrt::Rect chartRect, platform::Date start,
                        const Value &dataSource, std::vector<Value> series) {
    Value chart = host_.view(name, "KLVChart", frame);
    // The frame is in the chart's own coordinates, so the origin is zero: a chart at (10, 20, 300,
    // 200) gets a scroll view at (0, 0, 300, 200). The chart must be made first, because the
    // parent is found by its name.
    Value scroll = host_.view(name + ".scroll", axrt::kit::kScrollView,
                              axrt::Rect::make(0, 0, frame.width(), frame.height()), name);
    axrt::Object *object = chart.objectPointer();
    object->setIvar("_scrollView", scroll);
    object->setIvar("_chartSeries", Value::arrayOf(std::move(series)));
    object->setIvar("_dataSource", dataSource);
    object->setIvar("__chartRect", Value(chartRect));
    object->setIvar("_minXValue", Value(start));
    return chart;
}

// Points and dates fill two separate arrays, and their lengths are not compared, so a series can
// have more bars than dates.
Value ChartsHost::barSeries(const std::string &name, axrt::Rect frame, float barWidth,
                            std::vector<axrt::Point> points, std::vector<Value> dates) {
    Value series = host_.view(name, kDatedSeries, frame);
    std::vector<Value> plotted, chartPoints;
    for (axrt::Point p : points)
        plotted.emplace_back(p);
    for (const Value &date : dates) {
        // A string date goes into the array itself and the new point is dropped. With dates {d,
        // "bad"}, index 0 answers a point holding d and index 1 raises "no chart point at 1".
        Value point = axrt::send(Value(runtime_.classNamed(kChartPoint)), "new");
        point.objectPointer()->setIvar("_xValue", date);
        chartPoints.push_back(date.isString() ? date : point);
    }
    axrt::Object *object = series.objectPointer();
    object->setIvar("_plotPoints", Value::arrayOf(std::move(plotted)));
    object->setIvar("_barWidth", Value(barWidth));
    object->setIvar("_hostChartPoints", Value::arrayOf(std::move(chartPoints)));
    return series;
}

Value ChartsHost::wheel(const std::string &name, uint64_t rows, uint64_t index, const std::string &delegate) {
    Value wheel = host_.view(name, kWheel, axrt::Rect::make(0, 0, 100, 200));
    // An empty name, like any name other than the two tested, selects the answering delegate.
    const char *cls = delegate == "plain"     ? kPlainSource
                      : delegate == "raising" ? kRaisingWheelDelegate
                                              : kWheelDelegate;
    Value answering = axrt::send(Value(runtime_.classNamed(cls)), "new");
    // Of the three classes only the answering delegate declares _rows, so the count is not written
    // for "plain" or "raising".
    if (delegate.empty())
        answering.objectPointer()->setIvar("_rows", Value(rows));
    kept_.push_back(answering);
    wheel.objectPointer()->setIvar("_delegate", answering);
    // The index is not compared with rows, so a test can place the wheel past its last row.
    wheel.objectPointer()->setIvar("_currentIndex", Value(index));
    return wheel;
}

} // namespace axhosts
