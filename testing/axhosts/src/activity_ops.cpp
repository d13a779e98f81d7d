// The activity application's scenario ops: its host, month week, filled rings and weekday header.
#include "scenario_internal.h"

#include <AXHosts/activity_host.h>

#include <axrt/message.h>

#include <foundation/calendar.h>
#include <foundation/process.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace axhosts {

namespace {

using axrt::Value;

// Midnight of a "yyyy-MM-dd" day in the device's zone; the calendar's date components.
struct Day {
    int year = 0, month = 0, day = 0;
};

std::optional<Day> parseDay(const platform::Value &text) {
    Day d;
    char tail = 0;
    // The extra %c catches trailing text: "2015-04-24" converts three fields and is accepted,
    // while "2015-04-24x" converts four and is refused. The widths are upper limits, so "2015-4-3"
    // is read too. Anything that is not text gives nullopt before the scan.
    if (!text.asText() ||
        std::sscanf(text.textOr().c_str(), "%4d-%2d-%2d%c", &d.year, &d.month, &d.day, &tail) != 3 ||
        d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
        return std::nullopt;
    return d;
}

platform::Date midnight(const Day &d) {
    // An unknown zone name falls back to UTC instead of failing. The same calendar serves the
    // cells' dates and the highlighted or starting day, so equal days give equal dates.
    const platform::Calendar calendar(
        platform::Locale{platform::process::locale()},
        platform::TimeZone::named(platform::process::timeZoneName()).value_or(platform::TimeZone::utc()));
    return calendar.dateFromComponents({d.year, d.month, d.day, 0, 0, 0});
}

platform::Result<ActivityHost *> activityHost(ScenarioRun &run) {
    auto found = run.fixtures.find("activity");
    if (found == run.fixtures.end())
        return scenarioError("no activity host (an \"activityHost\" step comes first)");
    // The cast is unchecked, so the "activity" key must only ever hold an ActivityHost, as
    // activityHostOp stores it. The fixture map keeps ownership; callers borrow the pointer for
    // the length of a step.
    return static_cast<ActivityHost *>(found->second.get());
}

platform::Status activityHostOp(ScenarioRun &run, const platform::Value &step) {
    // Must come first, since the skeleton and the variant used to build the fixture are read from
    // the step here.
    readSkeletonStep(run, step);
    // The host fixture defines the skeleton itself, with the application's own bases.
    run.fixtures["activity"] = std::make_shared<ActivityHost>(run.host, *run.skeleton, run.variant);
    return {};
}

platform::Status monthWeekOp(ScenarioRun &run, const platform::Value &step) {
    PLATFORM_TRY_ASSIGN(ActivityHost * activity, activityHost(run));
    std::vector<platform::Date> days;
    if (const auto *list = step["days"].asArray())
        for (const auto &text : *list) {
            // All the days are parsed before monthChain is called, so a malformed one ends the
            // step without leaving a half-built week. A missing "days" list gives a week with no
            // cells.
            auto day = parseDay(text);
            if (!day)
                return scenarioError("monthWeek: a day is \"yyyy-MM-dd\"");
            days.push_back(midnight(*day));
        }
    activity->monthChain(days);
    // The cells learn their container when the week is first asked for its elements.
    axrt::send(run.host.object("week"), "accessibilityElements");
    return {};
}

platform::Status fillWeekOp(ScenarioRun &run, const platform::Value &step) {
    PLATFORM_TRY_ASSIGN(ActivityHost * activity, activityHost(run));
    auto start = parseDay(step["start"]);
    if (!start)
        return scenarioError("fillWeek: \"start\" is \"yyyy-MM-dd\"");
    std::vector<Value> week;
    if (const auto *list = step["summaries"].asArray())
        for (const auto &entry : *list) {
            const auto *fields = entry.asArray();
            // An entry that is not an array, or does not have exactly four fields, ends up as
            // nullopt and shares the error of a bad date. A figure that is not a number counts as
            // 0, so [0.5, "x", 1, "2015-04-24"] gives 0.5, 0 and 1.
            auto day = fields && fields->size() == 4 ? parseDay(fields->at(3)) : std::nullopt;
            if (!day)
                return scenarioError("fillWeek: a summary is [move, exercise, stand, \"yyyy-MM-dd\"]");
            week.push_back(
                activity->summary(fields->at(0).asDouble().value_or(0), fields->at(1).asDouble().value_or(0),
                                  fields->at(2).asDouble().value_or(0), day->year, day->month, day->day));
        }
    // "paletteScroll" is made by monthChain, so a "monthWeek" step has to come before this one as
    // well as the "activityHost" step.
    axrt::send(run.host.object("paletteScroll"),
               "_fillRingsInWeek:startingDate:", Value::arrayOf(std::move(week)), Value(midnight(*start)));
    return {};
}

platform::Status weekdayHeaderOp(ScenarioRun &run, const platform::Value &step) {
    PLATFORM_TRY_ASSIGN(ActivityHost * activity, activityHost(run));
    auto day = parseDay(step["highlight"]);
    if (!day)
        return scenarioError("weekdayHeader: \"highlight\" is \"yyyy-MM-dd\"");
    // Relies on the palette that a "monthWeek" step made; the activity host alone is not enough.
    activity->weekdayHeader(midnight(*day));
    return {};
}

} // namespace

// The names here are what scenario steps use. Their working order is "activityHost", then
// "monthWeek", then "fillWeek" and "weekdayHeader" in either order.
void registerActivityOps() {
    registerScenarioOp("activityHost", &activityHostOp);
    registerScenarioOp("monthWeek", &monthWeekOp);
    registerScenarioOp("fillWeek", &fillWeekOp);
    registerScenarioOp("weekdayHeader", &weekdayHeaderOp);
}

} // namespace axhosts
