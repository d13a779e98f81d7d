// When the configured activities of the launcher's programs are due: from each activity's last run in
// the shared history, or from the launcher's start for one that never ran, on the platform clock.
//
// Invariants: a program is started once per due time of an activity (a program that exits without
// running it is not started again until the next due time); the plan handed to a started program
// names the due time the launcher used, so its check-in registration runs at once.
#pragma once

#include <foundation/value.h>

#include <map>
#include <string>

namespace xpclaunch {

class ActivitySchedule {
public:
    explicit ActivitySchedule(platform::Date loadedAt) : loadedAt_(loadedAt) {}

    // `activities`: the configuration's name -> criteria. True when one of them is due at `now` and
    // no start was made yet for that due time; that due time then counts as launched.
    bool takeDue(const platform::Value &activities, platform::Date now);
    // name -> {"criteria": ..., "due": date} for the program's environment.
    platform::Value plan(const platform::Value &activities) const;

private:
    std::map<std::string, platform::Date> dues(const platform::Value &activities) const;

    platform::Date loadedAt_;
    std::map<std::string, platform::Date> launchedFor_;
};

} // namespace xpclaunch
