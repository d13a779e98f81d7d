// checkForHangs: the main thread's check every run-loop threshold: the budget's refill, then every
// watched entry until one has hung, which is handed to the capture thread.
#include <stallmond/converter.h>
#include <stallmond/daemon.h>
#include <stallmond/log.h>

#include <kernel/debug_trace.h>

#include <xpc/notify.h>

#include <foundation/clock.h>

namespace stallmond {

namespace {
constexpr uint32_t kTraceCheckStart = 0x24222215;
constexpr uint32_t kTraceCheckEnd = 0x24222216;
} // namespace

// Must be called without mutex_, which the getters used here take themselves. Checked means that
// the list was walked, whether or not a hang turned up. The three early outcomes also skip the
// forced preference refresh at the end.
CheckOutcome Daemon::checkForHangs() {
    const uint64_t now = platform::Clock::absoluteTime();
    kernel::kdebug_trace(kTraceCheckStart);
    applyThreadPriority();
    // The exits go through this helper, so that each start trace gets its end trace, with the
    // outcome as argument.
    auto end = [](CheckOutcome outcome) {
        kernel::kdebug_trace(kTraceCheckEnd, static_cast<uint64_t>(outcome));
        return outcome;
    };
    uint64_t last = settings.lastFrostframeTime;
    uint64_t period = settings.reportPeriod;
    uint64_t ok = settings.reportsOk;
    // Adds at most one token per check, once a kMaxReports-th of the period has gone by since the
    // last capture or refill. Were the period 1000 ticks and kMaxReports 4, 250 ticks would add
    // nothing and 251 would add one; 600 would also add just one, because the clock restarts at
    // now. Standing before the disabled test, it lets the budget fill up while checks are off.
    if (now - last > period / kMaxReports && ok < kMaxReports) {
        logAlways(textf("Replenish tokens from %llu to %llu - now/last_frostframe_time: %llx - %llx = %llx "
                        "report_period=%llx max_reports=%llx",
                        static_cast<unsigned long long>(ok), static_cast<unsigned long long>(ok + 1),
                        static_cast<unsigned long long>(now), static_cast<unsigned long long>(last),
                        static_cast<unsigned long long>(now - last), static_cast<unsigned long long>(period),
                        static_cast<unsigned long long>(kMaxReports)));
        settings.reportsOk = ok + 1;
        settings.lastFrostframeTime = now;
    }
    if (settings.disabled) {
        logAt(3, "Not enabled, so suppress taking frostframes and measurements.");
        return end(CheckOutcome::Disabled);
    }
    // Tested after the refill, so a token gained in this pass can be spent in it.
    if (settings.reportsOk == 0) {
        // Ticks become seconds here, so 720000000 ticks give 30. The remainder test thins out the
        // log: a line appears only when a check falls in second 0, 30, 60 and so on.
        uint64_t seconds = (now - settings.lastFrostframeTime) / 24000000;
        if (logLevel() >= 3 && seconds % 30 == 0)
            logAt(
                3,
                textf(
                    "Skipping because it's too soon - hit rate limit %llu seconds ago [rate limited message]",
                    static_cast<unsigned long long>(seconds)));
        return end(CheckOutcome::BudgetEmpty);
    }
    // hangDuration, hangIndex and launchHang hold one hang at a time, so a new one must not
    // overwrite them while the capture thread is still at work.
    if (settings.taking != 0) {
        logAt(2, "Timer fired while still taking previous frostframe - ignore this period.");
        return end(CheckOutcome::CaptureBusy);
    }
    // Every watched entry is examined (a copy, newest first), so a ninth app is watched too.
    std::vector<size_t> watched = watchedList();
    // Read once, so a preference change during the pass cannot measure two apps by different
    // limits.
    const double launchThreshold = settings.launchThreshold;
    const double runLoopThreshold = settings.runLoopThreshold;
    for (size_t index : watched) {
        Entry e = entry(index);
        std::string name = e.nameText();
        if (e.pid == -1)
            logAt(1,
                  textf("BUG: checkForHangs: We are watching an INVALID_PID: %s(%d)", name.c_str(), e.pid));
        std::optional<double> hung;
        bool launch = false;
        if (e.state == kLaunching) {
            if (now < e.startTime)
                logAlways(textf("BUG: checkForHangs2: time shouldn't move backwards %llx %llx",
                                static_cast<unsigned long long>(now),
                                static_cast<unsigned long long>(e.startTime)));
            double elapsed = static_cast<double>(now - e.startTime) * kMsPerTick;
            // A launch hangs when the app has not offered its shared memory within the threshold.
            // With a limit of 5000 ms, 5000 passes and 5001 is a hang; above 15000 an extra line
            // marks the figure as doubtful, but it still counts.
            if (elapsed > launchThreshold) {
                if (elapsed > 3 * launchThreshold)
                    logAlways(textf(
                        "BUG? checkForHangs: Launch hang on %s(%d) indicates >3x the timeout.  %f vs. %f",
                        name.c_str(), e.pid, elapsed, launchThreshold));
                logAt(
                    1,
                    textf(
                        "checkForHangs - Launch hang detected: %s(%d) msSinceLastCheckin: %f (%f), index: %d",
                        name.c_str(), e.pid, elapsed, launchThreshold, static_cast<int>(index)));
                hung = elapsed;
                launch = true;
            }
        } else {
            auto words = wordsOf(index);
            if (!words) {
                logAt(2, textf("checkForHangs: appState = %d, %s(%d) shmem @ %p (%p)",
                               static_cast<int>(e.state), name.c_str(), e.pid, nullptr, nullptr));
                continue;
            }
            // A time of all ones is the mark of a process on its way out. It is no time stamp, so
            // the entry is passed over.
            if (words->time == kAllOnes) {
                logAt(1, textf("checkForHangs: Process has begun to exit: %s(%d) shmem contents: %llx %llx "
                               "%llx mapped "
                               "at %llx",
                               name.c_str(), e.pid, static_cast<unsigned long long>(words->time),
                               static_cast<unsigned long long>(words->activity),
                               static_cast<unsigned long long>(words->third), 1ull));
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                // e is a copy, so the words have to be stored through the live entry, under the
                // lock that writeBack relies on.
                Entry &live = entries_[index];
                live.startTime = words->time;
                live.activityCopy = words->activity;
                live.thirdWordCopy = words->third;
                writeBack(index);
            }
            // The app may write while it is being checked. This second look catches an exit that
            // began after the first read: its time is then all ones, and the test below reports no
            // hang. If the mapping is gone, the first words stand in.
            auto again = wordsOf(index).value_or(*words);
            if (again.time < words->time)
                logAlways(textf(
                    "BUG: checkForHangs: time shouldn't move backwards %llx %llx (%llx %llx %llx) at %llx",
                    static_cast<unsigned long long>(now), static_cast<unsigned long long>(words->time),
                    static_cast<unsigned long long>(again.time),
                    static_cast<unsigned long long>(again.activity),
                    static_cast<unsigned long long>(again.third), 1ull));
            // The app can check in after now was read. Its stamp is then the later one, and an
            // unsigned difference would wrap to a huge value, so the elapsed time is taken as 0.
            double elapsed = now < words->time ? 0 : static_cast<double>(now - words->time) * kMsPerTick;
            // An old stamp alone is no hang, since a run loop about to sleep has nothing to do.
            // With a limit of 500 ms, a stamp 800 ms old counts as a hang of 800, but not if the
            // activity is kBeforeWaiting.
            if (elapsed > runLoopThreshold && words->activity != kBeforeWaiting && again.time != kAllOnes) {
                logAlways(textf("checkForHangs: Run loop hang: %s(%d) msSinceLastCheckin %f (%f)",
                                name.c_str(), e.pid, elapsed, runLoopThreshold));
                logAlways(textf(
                    "checkForHangs: Debug:  shmem: %llx %llx %llx (at %llx)  mat=%llx  Delta %.1fs",
                    static_cast<unsigned long long>(words->time),
                    static_cast<unsigned long long>(words->activity),
                    static_cast<unsigned long long>(words->third), 1ull,
                    static_cast<unsigned long long>(platform::Clock::absoluteTime()), elapsed / 1000.0));
                hung = elapsed;
            }
        }
        // The details must be in place before the release, which wakes the capture thread to read
        // them. Each hang costs one token and restarts the refill interval. The break leaves the
        // remaining apps to a later pass, as there is room for one hang only.
        if (hung) {
            hangDuration = *hung;
            hangIndex = static_cast<int64_t>(index);
            launchHang = launch;
            settings.taking += 1;
            settings.reportsOk -= 1;
            settings.lastFrostframeTime = now;
            wake_.release();
            break;
        }
    }
    // 1000 ms over kMsPerTick gives the ticks in a second, so the limit is 14400 seconds, or four
    // hours. The time is stored before the post, so the next passes do not post again.
    const uint64_t ticks = static_cast<uint64_t>(1000.0 / kMsPerTick);
    uint64_t lastForced = settings.lastForcedRefresh;
    if (now - lastForced > 14400 * ticks) {
        logAt(2, textf("force refresh preferences! %llx %llx %llx", static_cast<unsigned long long>(now),
                       static_cast<unsigned long long>(lastForced), static_cast<unsigned long long>(ticks)));
        settings.lastForcedRefresh = now;
        (void)platform::xpc::notify::post(kPreferencesChangedNotification);
    }
    return end(CheckOutcome::Checked);
}

} // namespace stallmond
