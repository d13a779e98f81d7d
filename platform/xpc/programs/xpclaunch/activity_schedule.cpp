// The launcher's side of activities: due times from the shared history, and the plan a started
// program inherits.
#include "activity_schedule.h"

#include <xpc/activity.h>

using namespace platform;
using platform::xpc::Activities;

namespace xpclaunch {

std::map<std::string, Date> ActivitySchedule::dues(const Value &activities) const {
    std::map<std::string, Date> out;
    const Value::Dictionary *configured = activities.asDictionary();
    if (!configured)
        return out;
    // An activity that never ran counts from loadedAt_. One whose criteria yield no due time is
    // left out of the map, so takeDue() never starts a program for it.
    for (const auto &[name, criteria] : *configured)
        if (auto due = Activities::dueAfter(criteria, Activities::lastRun(name).value_or(loadedAt_)))
            out.emplace(name, *due);
    return out;
}

bool ActivitySchedule::takeDue(const Value &activities, Date now) {
    bool due = false;
    for (const auto &[name, when] : dues(activities)) {
        if (when > now)
            continue;
        // The time last launched for is compared, not just the name. With a due time of 10:00, the
        // first call after it answers true and later calls skip it, until a recorded run moves the
        // due time on.
        auto launched = launchedFor_.find(name);
        if (launched != launchedFor_.end() && launched->second == when)
            continue;
        launchedFor_[name] = when;
        due = true;
    }
    return due;
}

Value ActivitySchedule::plan(const Value &activities) const {
    Value out = Value::dictionary();
    const Value::Dictionary *configured = activities.asDictionary();
    if (!configured)
        return out;
    auto known = dues(activities);
    for (const auto &[name, criteria] : *configured) {
        Value entry = Value::dictionary({{"criteria", criteria}});
        // Without a due time the entry still carries its criteria, only with no "due".
        if (auto due = known.find(name); due != known.end())
            entry.set("due", Value(due->second));
        out.set(name, std::move(entry));
    }
    return out;
}

} // namespace xpclaunch
