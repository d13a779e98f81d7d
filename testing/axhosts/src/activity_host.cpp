// The activity application host for Fitness.
#include <AXHosts/activity_host.h>

#include <axrt/keys.h>
#include <axrt/kit.h>
#include <axrt/message.h>

namespace axhosts {

namespace {

using axrt::Call;
using axrt::Value;

constexpr const char *kDataPoint = "ActivityHostDataPoint";

Value getter(const Call &c, const char *ivar) { return c.object()->ivar(ivar); }

} // namespace

ActivityHost::ActivityHost(HostBuilder &host, const HostSkeleton &skeleton, const SkeletonVariant &broken)
    : host_(host), runtime_(host.runtime()) {
    // Works on a copy so the caller's variant stays as it was. Every base below goes in with
    // emplace, which keeps an entry that is already there, so a superclass named by the caller
    // wins over these defaults.
    SkeletonVariant v = broken;
    for (const char *cls :
         {"DetailView", "MonthWeekView", "WeekView", "PaletteWeekdayHeaderView", "ActivityDayView",
          "ActivityTappableDay", "StepsDistanceView", "LoadingView", "_PairedLabels", "_AchievementView",
          "ActivityCalorieChart", "ActivityBriskMinutesChart"})
        v.superclasses.emplace(cls, axrt::kit::kView);
    v.superclasses.emplace("MonthInfiniteScrollView", axrt::kit::kScrollView);
    v.superclasses.emplace("MonthDayCellLayer", axrt::kit::kLayer);
    v.superclasses.emplace("FitDayCellLayer", axrt::kit::kLayer);
    v.superclasses.emplace("_AchievementsViewCell", axrt::kit::kView);
    // The skeleton has to come before the extras. define leaves an existing class as it is, so a
    // class that defineExtras had made first would never receive its declared members.
    skeleton.define(runtime_, v);
    defineExtras();
}

void ActivityHost::defineExtras() {
    // The data point class doubles as the mark that the extras are in place: a second ActivityHost
    // on the same runtime returns here and adds nothing again.
    if (runtime_.hasClass(kDataPoint))
        return;
    runtime_.defineClass(kDataPoint, axrt::kit::kObject)
        .ivar("_yValue", "d")
        .method("yValue", "d", [](const Call &c) { return getter(c, "_yValue"); });
    // Classes the bundle's categories target without declaring anything of them.
    const std::pair<const char *, const char *> undeclared[] = {
        {"ActivityTappableDay", axrt::kit::kView},
        {"LoadingView", axrt::kit::kView},
        {"ActivityCalorieChart", axrt::kit::kView},
        {"ActivityBriskMinutesChart", axrt::kit::kView},
        {"WeekView", axrt::kit::kView},
        {"StepsDistanceView", axrt::kit::kView},
        {"MonthInfiniteScrollView", axrt::kit::kScrollView},
        {"KSQRingsViewController", axrt::kit::kViewController}};
    // A class the skeleton has already made keeps its superclass and members; only the missing
    // ones are defined here.
    for (const auto &[name, superclass] : undeclared)
        if (!runtime_.hasClass(name))
            runtime_.defineClass(name, superclass);
    // The loop above has made sure that both charts and StepsDistanceView exist, so these builders
    // take the result of classNamed without a null check. Keep these names in the table if it
    // changes.
    for (const char *chart : {"ActivityCalorieChart", "ActivityBriskMinutesChart"})
        axrt::ClassBuilder(runtime_, runtime_.classNamed(chart)).ivar("_dataPoints", axrt::kit::kArray);
    axrt::ClassBuilder steps(runtime_, runtime_.classNamed("StepsDistanceView"));
    for (const char *ivar : {"_stepsTitle", "_stepsValue", "_distanceTitle", "_distanceValue"})
        steps.ivar(ivar, axrt::kit::kLabel);
    // Day cells keep their ring image in a layer; the host draws a fresh image for each cell.
    if (axrt::Class *cell = runtime_.classNamed("FitDayCellLayer")) {
        axrt::ClassBuilder(runtime_, cell).ivar("_ringLayer", axrt::kit::kLayer);
        const char *maker = "activityCellImageWithDiameter:thickness:calories:briskMinutes:hourlyBreak:"
                            "fadeInnerRings:fadeAll:";
        // The maker is replaced only when the cell class itself owns it. When a variant drops the
        // declaration there is no method of its own to find, so none is added and the drop stays
        // visible to the bundle. Passing own->types keeps the signature as declared.
        if (const axrt::Method *own = cell->lookup(axrt::Side::Class, axrt::sel(maker));
            own && own->owner == cell)
            cell->addMethod(axrt::Side::Class, maker, own->types, [](const Call &c) {
                // Only the first of the seven arguments is used: a diameter of 40 answers a 40 by
                // 40 image, whatever the calories, minutes or fade flags are.
                double diameter = c.arg(0).doubleValue();
                return axrt::send(Value(axrt::AXSafeClassFromString(axrt::kit::kImage)),
                                  "imageWithSize:", axrt::Size{diameter, diameter});
            });
    }
    if (axrt::Class *achievement = runtime_.classNamed("VTNAchievement"))
        axrt::ClassBuilder(runtime_, achievement)
            .ivar("_localizedTitle", axrt::kit::kString)
            .ivar("_localizedDescription", axrt::kit::kString)
            .ivar("_completedDate", axrt::kit::kDate);
    // This is a fallback for a skeleton that does not define the class. The variable names must
    // stay the ones summary writes, because it sets them by name whichever definition is in use.
    if (axrt::Class *cache = runtime_.classNamed("VTNActivityCache"); !cache)
        runtime_.defineClass("VTNActivityCache", axrt::kit::kObject)
            .ivar("_energyBurnedGoalPercentage", "d")
            .ivar("_briskMinutesGoalPercentage", "d")
            .ivar("_activeHoursGoalPercentage", "d")
            .ivar("_dateComponents", "@")
            .method("energyBurnedGoalPercentage", "d",
                    [](const Call &c) { return getter(c, "_energyBurnedGoalPercentage"); })
            .method("briskMinutesGoalPercentage", "d",
                    [](const Call &c) { return getter(c, "_briskMinutesGoalPercentage"); })
            .method("activeHoursGoalPercentage", "d",
                    [](const Call &c) { return getter(c, "_activeHoursGoalPercentage"); })
            .method("dateComponents", "@", [](const Call &c) { return getter(c, "_dateComponents"); });
}

// Writes straight into the variables of a new VTNActivityCache, without scaling or clamping the
// three percentages. The date becomes a dictionary, so 2015, 4, 24 is stored as year 2015, month 4
// and day 24.
Value ActivityHost::summary(double calories, double brisk, double active, int year, int month, int day) {
    Value s = axrt::send(Value(runtime_.classNamed("VTNActivityCache")), "new");
    axrt::Object *o = s.objectPointer();
    o->setIvar("_energyBurnedGoalPercentage", Value(calories));
    o->setIvar("_briskMinutesGoalPercentage", Value(brisk));
    o->setIvar("_activeHoursGoalPercentage", Value(active));
    o->setIvar("_dateComponents", Value::dictionaryOf({{Value("year"), Value(year)},
                                                       {Value("month"), Value(month)},
                                                       {Value("day"), Value(day)}}));
    return s;
}

// Makes one data point per value in the order given, so an empty list gives an empty array. The
// class comes from defineExtras, which the constructor has already run.
Value ActivityHost::dataPoints(const std::vector<double> &values) {
    std::vector<Value> points;
    for (double y : values) {
        Value p = axrt::send(Value(runtime_.classNamed(kDataPoint)), "new");
        p.objectPointer()->setIvar("_yValue", Value(y));
        points.push_back(p);
    }
    return Value::arrayOf(std::move(points));
}

void ActivityHost::monthChain(const std::vector<platform::Date> &days) {
    Value month = host_.make("month", "MonthViewController");
    Value palette = host_.make("palette", "PaletteViewController");
    Value paletteScroll = host_.make("paletteScroll", "PaletteScrollViewController");
    Value monthScroll = host_.make("monthScroll", "MonthScrollViewController");
    // Sets a variable only when the object exists and its class has that variable. A variant that
    // drops "_paletteVC", for example, just leaves that link of the chain out and the rest is
    // still built.
    auto set = [](const Value &owner, const char *ivar, const Value &value) {
        if (axrt::Object *o = owner.objectPointer(); o && o->isa()->ivar(ivar))
            o->setIvar(ivar, value);
    };
    set(month, "_paletteVC", palette);
    set(palette, "_paletteScrollVC", paletteScroll);
    // The month reaches the palette through variables but reaches its scroll controller as a child
    // controller. That controller is also made the scroll view's delegate below, which ties the
    // view holding the week to the chain.
    axrt::send(month, "addChildViewController:", monthScroll);
    Value scroll = host_.view("scroll", axrt::kit::kScrollView, axrt::Rect::make(0, 64, 320, 400));
    axrt::send(scroll, "setDelegate:", monthScroll);
    // Without a MonthWeekView class a plain view takes its place under the same name, so later
    // steps can still ask the host for "week".
    Value week = host_.view("week", runtime_.hasClass("MonthWeekView") ? "MonthWeekView" : axrt::kit::kView,
                            axrt::Rect::make(0, 0, 320, 60), "scroll");
    Value weekLayer = axrt::send(week, "layer");
    for (size_t i = 0; i < days.size(); ++i) {
        Value cell = axrt::send(Value(runtime_.classNamed("MonthDayCellLayer")), "new");
        // Cells are 40 wide and start at 20: day 0 begins at x 20 and day 6 at 6 * 40 + 20 = 260,
        // ending at 300 inside the 320 wide week. An eighth day would run to 340, past its edge.
        axrt::send(cell, "setFrame:", axrt::Rect::make(static_cast<double>(i) * 40 + 20, 20, 40, 40));
        set(cell, "_date", Value(days[i]));
        // The cells are layers rather than views, so they hang from the week's layer. Each is also
        // kept in the host as "day0", "day1" and so on, numbered by its position in the list and
        // not by its date.
        axrt::send(weekLayer, "addSublayer:", cell);
        host_.keep("day" + std::to_string(i), cell);
    }
}

// Needs the "palette" controller that monthChain files and a "root" view in the host. The
// palette's own view is put under the root first, and the header then goes inside it.
Value ActivityHost::weekdayHeader(platform::Date highlighted) {
    Value paletteView = axrt::send(host_.object("palette"), "view");
    axrt::send(host_.object("root"), "addSubview:", paletteView);
    Value header = host_.view("header", "PaletteWeekdayHeaderView", axrt::Rect::make(0, 0, 320, 20), "");
    axrt::send(paletteView, "addSubview:", header);
    std::vector<Value> labels;
    // Seven labels of 45 points fill 315 of the header's 320: the last starts at 270. They are
    // filed as "weekday0" to "weekday6".
    for (int i = 0; i < 7; ++i)
        labels.push_back(
            host_.label("weekday" + std::to_string(i), "", axrt::Rect::make(i * 45, 0, 45, 20), "header"));
    // The labels are stored before either message below is sent, and the highlighted day is set
    // before the accessibility load, so the load finds both in place.
    header.objectPointer()->setIvar("_weekdayLabels", Value::arrayOf(std::move(labels), true));
    axrt::send(header, "highlightWeekdayLabelForDateAndSetDay:", Value(highlighted));
    axrt::send(header, "_accessibilityLoadAccessibilityInformation");
    return header;
}

} // namespace axhosts
