// Activities: work that runs when due on the platform clock and while its power and screen criteria
// hold. Due is the last run (or the registration) plus the interval minus the grace period; a defer
// brings it back 15 minutes later; it runs once unless repeating. Last runs persist in
// "<root>/var/db/xpc/activities.plist" so a restarted program keeps its schedule.
//
// Invariants: the handler runs on its queue, once with the check-in state at registration, then once
// per run; registering a name again replaces the earlier registration; a run whose handler returns
// without setting a state counts as done.
#pragma once

#include <dispatch/queue.h>
#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::xpc {

inline constexpr const char *XPC_ACTIVITY_INTERVAL = "Interval";
inline constexpr const char *XPC_ACTIVITY_GRACE_PERIOD = "GracePeriod";
inline constexpr const char *XPC_ACTIVITY_REPEATING = "Repeating";
inline constexpr const char *XPC_ACTIVITY_ALLOW_BATTERY = "AllowBattery";
inline constexpr const char *XPC_ACTIVITY_REQUIRE_SCREEN_SLEEP = "RequireScreenSleep";
inline constexpr int64_t XPC_ACTIVITY_INTERVAL_1_HOUR = 3600;
inline constexpr int64_t XPC_ACTIVITY_INTERVAL_1_DAY = 86400;
inline constexpr int64_t XPC_ACTIVITY_INTERVAL_7_DAYS = 604800;

enum class ActivityState { CheckIn, Wait, Run, Defer, Continue, Done };
inline constexpr ActivityState XPC_ACTIVITY_STATE_CHECK_IN = ActivityState::CheckIn;
inline constexpr ActivityState XPC_ACTIVITY_STATE_WAIT = ActivityState::Wait;
inline constexpr ActivityState XPC_ACTIVITY_STATE_RUN = ActivityState::Run;
inline constexpr ActivityState XPC_ACTIVITY_STATE_DEFER = ActivityState::Defer;
inline constexpr ActivityState XPC_ACTIVITY_STATE_CONTINUE = ActivityState::Continue;
inline constexpr ActivityState XPC_ACTIVITY_STATE_DONE = ActivityState::Done;

class Activity {
public:
    Activity(std::string name, uint64_t generation) : name_(std::move(name)), generation_(generation) {}
    const std::string &name() const { return name_; }
    ActivityState state() const;
    Value criteria() const;
    // Defer, Continue and Done are accepted while running; anything else answers false.
    bool setState(ActivityState state);
    // True while running when the criteria no longer hold.
    bool shouldDefer() const;
    uint64_t generation() const { return generation_; }

private:
    std::string name_;
    uint64_t generation_;
};

using ActivityRef = std::shared_ptr<Activity>;
using ActivityHandler = std::function<void(const ActivityRef &)>;

class Activities {
public:
    // `criteria` none: the check-in form, taking its criteria from the configuration (if any).
    static void registerActivity(const std::string &name, std::optional<Value> criteria, QueueRef queue,
                                 ActivityHandler handler);
    static void unregisterActivity(const std::string &name);

    struct Registration {
        std::string name;
        Value criteria;
        std::optional<Date> due; // none: nothing scheduled (check-in without criteria)
        std::optional<Date> lastRun;
        ActivityState state;
    };
    static std::vector<Registration> registrations();

    // Device conditions (set by tests and the device runner).
    static void setOnBattery(bool onBattery);
    static void setScreenAsleep(bool asleep);
    // Criteria for check-in registrations, as the launcher's configuration gives them.
    static void setConfiguredCriteria(const std::string &name, Value criteria);
    // A program the launcher started carries its plan in XPC_ACTIVITIES (an XML property list:
    // name -> {"criteria": ..., "due": date}); a check-in registration takes the launcher's due time,
    // so an activity that launched the program runs at once.
    static constexpr const char *kPlanEnvironment = "XPC_ACTIVITIES";
    static void setConfiguredDue(const std::string &name, Date due);
    // The last run recorded in the shared history, which the launcher schedules from.
    static std::optional<Date> lastRun(const std::string &name);
    // When an activity with these criteria is due after `base`; none without an interval.
    static std::optional<Date> dueAfter(const Value &criteria, Date base);
    // Runs an activity now if its criteria hold (tests "fire" activities).
    static bool fire(const std::string &name);
    // Forgets every registration and condition (tests).
    static void reset();
};

} // namespace platform::xpc
