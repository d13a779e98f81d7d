// The in-process activity scheduler. One mutex guards every registration; alarms and handlers only
// queue work and call back in, so nothing user-supplied runs under it. A registration's generation
// tells a stale Activity handle or alarm from the current one.
#include <xpc/activity.h>

#include "log.h"
#include "root.h"

#include <foundation/clock.h>
#include <foundation/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace platform::xpc {

namespace {

// Added to the time the activity deferred, so a run deferred at 12:00 is due again at 12:15.
constexpr double kDeferDelay = 15 * 60;

struct Entry {
    uint64_t generation = 0;
    Value criteria;
    QueueRef queue;
    ActivityHandler handler;
    ActivityState state = ActivityState::CheckIn;
    // Empty when the criteria give no interval, and again once a one-time activity is done. An
    // entry enters Wait only with this set.
    std::optional<Date> due;
    std::optional<Date> lastRun;
    std::optional<Clock::AlarmId> alarm;
};

struct Scheduler {
    std::mutex mutex;
    std::map<std::string, Entry> entries;
    // Criteria and due dates by name, for registrations that bring no criteria of their own. They
    // are read only while registering, so a change here leaves existing entries alone.
    std::map<std::string, Value> configured;
    std::map<std::string, Date> configuredDue;
    // Keeps counting through reset(), so no two registrations share a generation, even under the
    // same name.
    uint64_t nextGeneration = 1;
    bool onBattery = false;
    bool screenAsleep = false;
};

// The plan a launcher handed this process, if it started it.
void adoptLaunchPlan(Scheduler &s) {
    const char *text = std::getenv(Activities::kPlanEnvironment);
    if (!text || !*text)
        return;
    std::string_view view(text);
    auto plan = plist::readValue(Data(view.begin(), view.end()));
    if (!plan.ok() || !plan->isDictionary()) {
        detail::logError("ignoring an unreadable activity plan from the launcher");
        return;
    }
    // The plan maps each activity name to a dictionary. Criteria and due are taken separately, so
    // an entry may give one without the other, and a value of the wrong type is skipped.
    for (const auto &[name, entry] : *plan->asDictionary()) {
        if (entry["criteria"].isDictionary())
            s.configured[name] = entry["criteria"];
        if (auto due = entry["due"].asDate())
            s.configuredDue[name] = *due;
    }
}

// Lives for the process: alarms and queued runs may still use it at exit.
Scheduler &scheduler() {
    // The initializer runs once even if several threads arrive together, so the launch plan is
    // read on first use and not again.
    static auto *s = [] {
        auto *created = new Scheduler;
        adoptLaunchPlan(*created);
        return created;
    }();
    return *s;
}

std::string historyPath() { return detail::hostPath("/var/db/xpc/activities.plist"); }

// A missing or unreadable file, or one whose top level is not a dictionary, counts as an empty
// history, so callers can look up a name without checking first.
Value readHistory() {
    std::ifstream in(historyPath(), std::ios::binary);
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto v = plist::readValue(bytes);
    return v.ok() && v->isDictionary() ? std::move(v).value() : Value::dictionary();
}

// Reads the whole history back and changes one name, so the other activities' dates survive. The
// scheduler's mutex is held by the caller, which keeps two runs in this process from overwriting
// each other's update.
void writeLastRun(const std::string &name, Date when) {
    Value history = readHistory();
    history.set(name, Value(when));
    auto bytes = plist::write(history, plist::Format::Binary);
    if (!bytes.ok())
        return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(historyPath()).parent_path(), ec);
    std::string temporary = historyPath() + ".new";
    {
        // The stream lives in its own scope so that it is flushed and closed before the rename
        // puts the file in place.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    std::filesystem::rename(temporary, historyPath(), ec);
    if (ec)
        detail::logError("cannot record activity run: " + ec.message());
}

double number(const Value &criteria, const char *key) { return criteria[key].asDouble().value_or(0); }

// Missing keys default to battery allowed and sleep not required, so empty criteria hold at all
// times. With battery disallowed and onBattery true the answer is false, whatever the screen does.
bool criteriaHoldLocked(const Scheduler &s, const Value &criteria) {
    bool allowBattery = criteria[XPC_ACTIVITY_ALLOW_BATTERY].asBool().value_or(true);
    bool requireSleep = criteria[XPC_ACTIVITY_REQUIRE_SCREEN_SLEEP].asBool().value_or(false);
    return (allowBattery || !s.onBattery) && (!requireSleep || s.screenAsleep);
}

// Declared early because the calls form a circle: an alarm set by scheduleLocked starts runLocked,
// whose queued block ends in finishRunLocked, which schedules again.
void runLocked(const std::string &name, Entry &entry);
void scheduleLocked(const std::string &name, Entry &entry);

// Runs every waiting activity that is due and whose criteria now hold.
void evaluateLocked(Scheduler &s) {
    // runLocked changes an entry but not the map, so calling it inside the loop is fine. It also
    // moves the entry out of Wait, so a second pass cannot queue the same run twice.
    Date now = Clock::now();
    for (auto &[name, entry] : s.entries)
        if (entry.state == ActivityState::Wait && entry.due && *entry.due <= now &&
            criteriaHoldLocked(s, entry.criteria))
            runLocked(name, entry);
}

void scheduleLocked(const std::string &name, Entry &entry) {
    // At most one alarm belongs to an entry. An older one can still be pending here when the run
    // was started early by fire().
    if (entry.alarm) {
        Clock::cancelAlarm(*entry.alarm);
        entry.alarm.reset();
    }
    // Without a due date the state stays as it was, so an activity with no interval remains in
    // CheckIn and fire() refuses it.
    if (!entry.due)
        return;
    entry.state = ActivityState::Wait;
    uint64_t generation = entry.generation;
    // The alarm captures the name and generation, not the entry, because the entry may be erased
    // or replaced before it goes off.
    entry.alarm = Clock::scheduleAlarm(Clock::deadlineFor(*entry.due), [name, generation] {
        auto &s = scheduler();
        std::lock_guard lock(s.mutex);
        auto it = s.entries.find(name);
        if (it == s.entries.end() || it->second.generation != generation)
            return;
        // This alarm is spent. If the criteria do not hold now, the entry stays in Wait with a
        // past due date and no alarm, and evaluateLocked starts it when the battery or screen
        // state changes.
        it->second.alarm.reset();
        if (it->second.state == ActivityState::Wait && criteriaHoldLocked(s, it->second.criteria))
            runLocked(name, it->second);
    });
}

// Ends a run from either side: setState() with an explicit outcome, or the block in runLocked when
// the handler set none. Callers check first that the entry is current and still running.
void finishRunLocked(const std::string &name, Entry &entry, ActivityState outcome) {
    Date now = Clock::now();
    // A deferred run does not count as a run: lastRun and the history file keep their old date.
    if (outcome == ActivityState::Defer) {
        entry.due = now.addingSeconds(kDeferDelay);
        scheduleLocked(name, entry);
        return;
    }
    entry.lastRun = now;
    writeLastRun(name, now);
    if (entry.criteria[XPC_ACTIVITY_REPEATING].asBool().value_or(false)) {
        // Counted from the end of this run, less the grace period. With an interval of 3600 and a
        // grace period of 600, the next run is due 3000 seconds from now.
        entry.due = now.addingSeconds(number(entry.criteria, XPC_ACTIVITY_INTERVAL) -
                                      number(entry.criteria, XPC_ACTIVITY_GRACE_PERIOD));
        scheduleLocked(name, entry);
    } else {
        // Done is final for this registration, since evaluateLocked, alarms and fire() all want
        // Wait. Registering the name again starts afresh.
        entry.state = ActivityState::Done;
        entry.due.reset();
        if (entry.alarm)
            Clock::cancelAlarm(*entry.alarm);
        entry.alarm.reset();
    }
}

void runLocked(const std::string &name, Entry &entry) {
    entry.state = ActivityState::Run;
    auto activity = std::make_shared<Activity>(name, entry.generation);
    // The block holds its own copy of the handler, so a run already queued still calls it after
    // the activity is unregistered or replaced.
    entry.queue->async([handler = entry.handler, activity] {
        handler(activity);
        // A handler that set no state is done.
        auto &s = scheduler();
        std::lock_guard lock(s.mutex);
        // Looked up again because the handler ran without the lock and may have unregistered or
        // re-registered the name. Continue is left alone here: such a run stays open until a later
        // setState().
        auto it = s.entries.find(activity->name());
        if (it != s.entries.end() && it->second.generation == activity->generation() &&
            it->second.state == ActivityState::Run)
            finishRunLocked(it->first, it->second, ActivityState::Done);
    });
}

// Null when the name is gone or was registered again since. The pointer is good only while the
// mutex is held.
Entry *currentLocked(Scheduler &s, const std::string &name, uint64_t generation) {
    auto it = s.entries.find(name);
    return it != s.entries.end() && it->second.generation == generation ? &it->second : nullptr;
}

} // namespace

ActivityState Activity::state() const {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    Entry *entry = currentLocked(s, name_, generation_);
    return entry ? entry->state : ActivityState::Done;
}

Value Activity::criteria() const {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    Entry *entry = currentLocked(s, name_, generation_);
    return entry ? entry->criteria : Value::dictionary();
}

// Works only on a current run, in Run or Continue, and moves it only to Continue, Defer or Done.
// Anything else returns false and changes nothing.
bool Activity::setState(ActivityState state) {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    Entry *entry = currentLocked(s, name_, generation_);
    if (!entry || (entry->state != ActivityState::Run && entry->state != ActivityState::Continue))
        return false;
    switch (state) {
    case ActivityState::Continue:
        entry->state = ActivityState::Continue;
        return true;
    case ActivityState::Defer:
    case ActivityState::Done:
        finishRunLocked(name_, *entry, state);
        return true;
    default:
        return false;
    }
}

// Changing conditions do not stop a run by themselves. A long handler has to poll this and then
// set Defer, for example when power is unplugged and its criteria disallow battery.
bool Activity::shouldDefer() const {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    Entry *entry = currentLocked(s, name_, generation_);
    bool running = entry && (entry->state == ActivityState::Run || entry->state == ActivityState::Continue);
    return running && !criteriaHoldLocked(s, entry->criteria);
}

void Activities::registerActivity(const std::string &name, std::optional<Value> criteria, QueueRef queue,
                                  ActivityHandler handler) {
    if (!queue)
        queue = Queue::global();
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    // Registering a name again replaces the entry. Its alarm is cancelled first, and Activity
    // objects from the old registration then read as Done.
    auto old = s.entries.find(name);
    if (old != s.entries.end() && old->second.alarm)
        Clock::cancelAlarm(*old->second.alarm);
    Entry entry;
    entry.generation = s.nextGeneration++;
    entry.queue = queue;
    entry.handler = handler;
    std::optional<Date> launcherDue;
    if (criteria) {
        entry.criteria = *criteria;
    } else if (auto configured = s.configured.find(name); configured != s.configured.end()) {
        entry.criteria = configured->second;
        if (auto due = s.configuredDue.find(name); due != s.configuredDue.end())
            launcherDue = due->second;
    }
    if (auto last = readHistory()[name].asDate())
        entry.lastRun = *last;
    // The base is the last recorded run, even one from an earlier process. With interval 3600,
    // grace 600 and a last run 5000 seconds ago, the activity is already 2000 seconds overdue and
    // can run right after check-in.
    entry.due = Activities::dueAfter(entry.criteria, entry.lastRun.value_or(Clock::now()));
    // The launcher's date replaces the computed one but cannot create a schedule: without an
    // interval there is still no due date.
    if (entry.due && launcherDue)
        entry.due = launcherDue;
    auto &slot = s.entries[name] = std::move(entry);
    uint64_t generation = slot.generation;
    // The check-in call comes first; the schedule starts once it has run.
    queue->async([handler, name, generation] {
        handler(std::make_shared<Activity>(name, generation));
        auto &sched = scheduler();
        std::lock_guard inner(sched.mutex);
        Entry *current = currentLocked(sched, name, generation);
        if (!current || current->state != ActivityState::CheckIn)
            return;
        scheduleLocked(name, *current);
        // Starts an overdue activity at once instead of leaving it to the alarm, which then finds
        // it out of Wait and does nothing.
        evaluateLocked(sched);
    });
}

void Activities::unregisterActivity(const std::string &name) {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    auto it = s.entries.find(name);
    if (it == s.entries.end())
        return;
    if (it->second.alarm)
        Clock::cancelAlarm(*it->second.alarm);
    // A run in progress finds no entry when it ends, so it is neither recorded nor rescheduled.
    s.entries.erase(it);
}

std::vector<Activities::Registration> Activities::registrations() {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    std::vector<Registration> out;
    for (const auto &[name, entry] : s.entries)
        out.push_back(Registration{name, entry.criteria, entry.due, entry.lastRun, entry.state});
    return out;
}

void Activities::setOnBattery(bool onBattery) {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    s.onBattery = onBattery;
    evaluateLocked(s);
}

void Activities::setScreenAsleep(bool asleep) {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    s.screenAsleep = asleep;
    evaluateLocked(s);
}

void Activities::setConfiguredCriteria(const std::string &name, Value criteria) {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    s.configured[name] = std::move(criteria);
}

void Activities::setConfiguredDue(const std::string &name, Date due) {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    s.configuredDue[name] = due;
}

// Answers from the history file, so it also works for a name that is not registered.
std::optional<Date> Activities::lastRun(const std::string &name) { return readHistory()[name].asDate(); }

std::optional<Date> Activities::dueAfter(const Value &criteria, Date base) {
    if (!criteria.isDictionary() || !criteria.contains(XPC_ACTIVITY_INTERVAL))
        return std::nullopt;
    return base.addingSeconds(number(criteria, XPC_ACTIVITY_INTERVAL) -
                              number(criteria, XPC_ACTIVITY_GRACE_PERIOD));
}

// Starts a waiting activity ahead of its due date, but not against its criteria. True means the
// run was queued, not that it has finished.
bool Activities::fire(const std::string &name) {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    auto it = s.entries.find(name);
    if (it == s.entries.end() || it->second.state != ActivityState::Wait ||
        !criteriaHoldLocked(s, it->second.criteria))
        return false;
    runLocked(name, it->second);
    return true;
}

// The history file is kept, and the launch plan is not read again.
void Activities::reset() {
    auto &s = scheduler();
    std::lock_guard lock(s.mutex);
    for (auto &[name, entry] : s.entries)
        if (entry.alarm)
            Clock::cancelAlarm(*entry.alarm);
    s.entries.clear();
    s.configured.clear();
    s.configuredDue.clear();
    s.onBattery = false;
    s.screenAsleep = false;
}

} // namespace platform::xpc
