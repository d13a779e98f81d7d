// The capture thread: woken by a detected hang, it writes block set 0 of a spool file, follows the
// hang for four more rounds (200, 400, 800 and 1800 ms), records its duration and ends by having
// the spool converted.
#include <stallmond/converter.h>
#include <stallmond/daemon.h>
#include <stallmond/log.h>

#include <Tallyhold/analytics.h>
#include <kernel/debug_trace.h>
#include <kernel/stack_snapshot.h>

#include <foundation/clock.h>

#include <sys/stat.h>
#include <unistd.h>

namespace stallmond {

namespace {

// Trace codes for the two ends of a capture. The second is sent by endCapture, so a wake that
// returns before the process list is built leaves just the first.
constexpr uint32_t kTraceCaptureWoken = 0x24222201;
constexpr uint32_t kTraceCaptureEnd = 0x24222202;
// Indexed by round number. Rounds 1 to 4 sleep 200 + 400 + 800 + 1800 = 3200 ms in total, so they
// start roughly 200, 600, 1400 and 3200 ms after the first report, plus the time spent writing.
constexpr int kFollowOnDelaysMs[] = {0, 200, 400, 800, 1800, 1800};

double msSince(platform::MonotonicTime start) {
    return std::chrono::duration<double, std::milli>(platform::Clock::monotonic() - start).count();
}

// The owner of a /proc entry is normally the process's effective user. A process that has exited
// has no entry, so it counts as not the same user and is left out of the frame targets.
bool sameUser(pid_t pid) {
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

} // namespace

// Call it once, after convert is set: assigning to a std::thread that is still running ends the
// program.
void Daemon::startCaptureThread() {
    captureThread_ = std::thread([this] { captureThreadMain(); });
}

// Sleeps on wake_ between captures. Stopping takes two steps in this order, setting stopping_ and
// then releasing wake_, because the flag is looked at only after a wake.
void Daemon::captureThreadMain() {
    applyThreadPriority();
    for (;;) {
        if (settings.taking != 0)
            logAlways(textf("frostframe main: BUG: about to semaphore wait with __taking_frostframe=%d",
                            settings.taking.load()));
        wake_.acquire();
        if (stopping_)
            return;
        capture();
    }
}

// Handles one detected hang. hangIndex, launchHang and hangDuration are handed over by the
// detection and belong to this capture while settings.taking is nonzero, so that flag is cleared
// last on each path that had a request.
void Daemon::capture() {
    kernel::kdebug_trace(kTraceCaptureWoken);
    const size_t hung = static_cast<size_t>(hangIndex.load());
    const bool launch = launchHang;
    const double duration = hangDuration;
    Entry hungEntry = entry(hung);
    logAt(1, textf("frostframe main: Frostframe fired! __taking_frostframe = %d, pid = %d, type=%s, RunLoop "
                   "t/s %llx "
                   "reports_ok %llu",
                   settings.taking.load(), hungEntry.pid, launch ? "Launch Hang" : "RunLoop Hang",
                   static_cast<unsigned long long>(hungEntry.startTime),
                   static_cast<unsigned long long>(settings.reportsOk.load())));
    // t0 is in the ticks used by the entries' start times and the shared-memory timestamps, so it
    // can be subtracted from them; a0 merely times the capture for the log.
    const uint64_t t0 = platform::Clock::absoluteTime();
    const platform::MonotonicTime a0 = platform::Clock::monotonic();
    if (settings.taking == 0) {
        logAlways("frostframe main: BUG: awakened without a request to take a frostframe.  Ignoring. (0)");
        return;
    }
    // The conversion is queued before the hand-over is free again, so whoever sees the capture
    // ended finds its conversion under way.
    auto endCapture = [this] {
        kernel::kdebug_trace(kTraceCaptureEnd);
        if (convert)
            convert();
        settings.taking = 0;
    };
    // A run-loop hang whose process is gone leaves nothing to describe. No spool file exists yet,
    // so the flag is cleared directly without queueing a conversion.
    if (!launch && hungEntry.pid != -1 && !nameExists(hungEntry.pid)) {
        logAlways("frostframe main: process exited before frostframe was collected.");
        settings.taking = 0;
        return;
    }

    // The process list, in table order, and the frame targets, the hung process first.
    std::vector<std::string> names;
    std::vector<pid_t> targets;
    if (hungEntry.pid > 0 && sameUser(hungEntry.pid))
        targets.push_back(hungEntry.pid);
    // Holds the latest measured delay. The follow-on rounds update it, and finishCapture receives
    // it as the hang's duration.
    double currentDelay = 0;
    int runLoopCount = 0;
    for (size_t i = 0; i < used(); ++i) {
        Entry e = entry(i);
        if (e.pid == -1)
            continue;
        auto words = wordsOf(i);
        // A timestamp of all ones marks a process that is exiting. It has no delay to measure, so
        // it is kept out of the names and the targets.
        if (e.state == kRunLoopWatched && words && words->time == kAllOnes)
            continue;
        std::string name = e.nameText();
        logAt(1, textf("frostframe main: check %s(%d)", name.c_str(), e.pid));
        names.push_back(name);
        // The hung process was added before the loop, so the limit on targets cannot push it out.
        if (targets.size() < kernel::kMaximumFrameTargets && e.pid != hungEntry.pid && sameUser(e.pid))
            targets.push_back(e.pid);
        {
            // The loop reads copies of the entries, but changes go to the table itself under
            // mutex_ and are written back before the lock is released.
            std::lock_guard lock(mutex_);
            entries_[i].snapshotCount += 1;
            entries_[i].lastSnapshotTime = t0;
            writeBack(i);
        }
        if (e.state == kRunLoopWatched)
            ++runLoopCount;
        // A launching process is measured from the entry's own start time; run-loop delays are
        // measured from the timestamp in shared memory.
        if (e.state == kLaunching) {
            currentDelay = static_cast<double>(t0 - e.startTime) * kMsPerTick;
            logAt(1, textf("watched process: %s(%d) - Launch delay is %.1fms", name.c_str(), e.pid,
                           currentDelay));
        } else if (!words) {
            logAlways("BUG: Hang with no shmem to consult!");
        } else if (words->time != kAllOnes) {
            // The run loop may have stamped a newer time since t0 was read. With t0 at 1000 and a
            // stamp of 1005 the unsigned difference would wrap to an enormous delay, so it counts
            // as 0.
            currentDelay = t0 < words->time ? 0 : static_cast<double>(t0 - words->time) * kMsPerTick;
            logAt(1, textf("watched process: %s(%d) - runloop hang delay is %.1f ms {%llx %llx %llx} at %llx",
                           name.c_str(), e.pid, currentDelay, static_cast<unsigned long long>(words->time),
                           static_cast<unsigned long long>(words->activity),
                           static_cast<unsigned long long>(words->third), 1ull));
        }
    }
    // Each name gets its own plus sign: two processes a and b give "+a+b". The same text goes into
    // the report titles and the analytics key, so changing its form changes the key.
    std::string list;
    for (const auto &name : names)
        list += "+" + name;
    logAt(1, "frostframe main: all watched apps: " + list);
    std::string fileName = std::string("stacks") + listForFileName(names) +
                           (launch ? "-launch-hang-" : "-hang-") + fileDate(platform::Clock::now()) +
                           ".arhang";
    lastSpoolName_ = fileName;
    const platform::MonotonicTime a1 = platform::Clock::monotonic();
    // Stays false when snapshots are turned off. The hang is then still followed and its duration
    // recorded, but no spool file is written or finished.
    bool wrote = false;
    // The detection took this capture's token: the last token writes its file too.
    if (settings.takeSnapshots) {
        spool_.writeSet(
            fileName, 0, headers_, launch,
            textf(launch ? "Stallmon launch timeout: %s %.0fms" : "Stallmon runloop timeout: %s %.0fms",
                  list.c_str(), duration),
            targets);
        wrote = true;
    }
    logAt(1, textf("frostframe main: acquire took %fms thread=%p time=%f processes watched: %s launched=%d",
                   msSince(a1), static_cast<const void *>(this), duration, list.c_str(), runLoopCount));

    // Is the hang still on?
    auto finishSpool = [&] {
        if (wrote)
            spool_.finish();
    };
    // Checks that the run loop is still stuck after the time spent writing. The missing-words case
    // must come first, since the later ones read through the pointer. If a reason is found, block
    // set 0 is still finished and converted, but no follow-on rounds run and no duration is
    // recorded.
    if (!launch) {
        Entry now = entry(hung);
        auto words = wordsOf(hung);
        const char *why = nullptr;
        if (!words)
            why = "Probably in trouble - process exited?";
        else if (words->time == kAllOnes)
            why = "Process is exiting, no hang to report.";
        else if (now.pid != -1 && !nameExists(now.pid))
            why = "Process exited before frostframe finished. Skipping.";
        else if (words->activity == kBeforeWaiting)
            why = "Run loop is in kCFRunLoopBeforeWaiting, no hang to report.";
        else if (words->time != now.startTime)
            why = "Timestamp on runloop has advanced, no hang to report.";
        if (why) {
            logAt(1, why);
            finishSpool();
            endCapture();
            return;
        }
    } else if (entry(hung).state == kRunLoopWatched) {
        logAt(1, "frostframe main: the launch hang had ended before the snapshot.");
    }
    logAt(1,
          textf("total frostframe time took %fms, getting description took %fms", msSince(a0), msSince(a1)));
    logAt(2, "frostframe main: Finished with initial report, ready to take another. Pausing for possible "
             "follow-on "
             "frostframes.");

    bool finished = false;
    // The recorded duration is the last one measured while the hang was still on. If round 0
    // measured 500 ms, the next rounds measure about 700, 1100 and 1900 ms; if the fourth then
    // finds a delay under the threshold, 1900 is recorded.
    for (uint64_t n = 1; n <= 4 && !finished; ++n) {
        platform::Clock::sleepFor(std::chrono::milliseconds(kFollowOnDelaysMs[n]));
        double previous = currentDelay;
        for (size_t i = 0; i < used() && !finished; ++i) {
            Entry e = entry(i);
            if (e.pid == -1)
                continue;
            uint64_t t = platform::Clock::absoluteTime();
            std::string name = e.nameText();
            // Applies when no run-loop-watched process was listed in round 0. The delay is taken
            // from the start time and needs no threshold to be written as a further block set.
            if (runLoopCount == 0 && e.state == kLaunching) {
                double delay = static_cast<double>(t - e.startTime) * kMsPerTick;
                if (wrote)
                    spool_.writeSet(fileName, n, headers_, launch,
                                    textf("Stallmon launch hang: %s %.0fms", list.c_str(), delay), targets);
                logAt(1, textf("Re-took launch check: watched process: %s(%d) - Launch delay is %.1fms "
                               "frostframeNum=%llu",
                               name.c_str(), e.pid, delay, static_cast<unsigned long long>(n)));
                currentDelay = delay;
            } else if (e.state != kRunLoopWatched) {
                logAt(1, textf("END HANG - process %s(%d) has checked in, now monitoring main run loop "
                               "delayInMs/final "
                               "%f/%f",
                               name.c_str(), e.pid, previous, currentDelay));
                // Entries handled earlier in this round may have changed currentDelay, so it goes
                // back to the value from before the round.
                currentDelay = previous;
                finished = true;
            } else if (auto words = wordsOf(i); !words) {
                logAlways("BUG: Hang with no shmem to consult!");
            } else {
                // If the timestamp has become all ones there is nothing left to subtract, so the
                // last known delay is kept for the log, and the test below then ends the hang.
                double delay = currentDelay;
                if (words->time != kAllOnes)
                    delay = t < words->time ? 0 : static_cast<double>(t - words->time) * kMsPerTick;
                else
                    logAt(2, textf("finalHangDuration = %f instead of 0 because shmem is now gone.",
                                   currentDelay));
                logAt(1, textf("Re-take hang check: watched process: %s(%d) - hang delay is %.1fms shmem "
                               "0x%llx 0x%llx "
                               "%llx at %llx",
                               name.c_str(), e.pid, delay, static_cast<unsigned long long>(words->time),
                               static_cast<unsigned long long>(words->activity),
                               static_cast<unsigned long long>(words->third), 1ull));
                // A delay equal to the threshold counts as ended. That branch leaves currentDelay
                // alone, so the small delay of the fresh turn does not replace the hang's length.
                if (delay > settings.runLoopThreshold && words->time != kAllOnes) {
                    if (wrote)
                        spool_.writeSet(fileName, n, headers_, launch,
                                        textf(launch ? "Stallmon Launch->Runloop continued hang: %s %.0fms"
                                                     : "Stallmon Runloop continued hang: %s %.0fms",
                                              list.c_str(), delay),
                                        targets);
                    currentDelay = delay;
                } else {
                    logAt(1,
                          textf("END HANG - run loop turned in %f ms beating deadline of %f, reports_ok:%lld",
                                delay, settings.runLoopThreshold.load(),
                                static_cast<long long>(settings.reportsOk.load())));
                    finished = true;
                }
            }
        }
    }
    // Reached when the hang outlasted all four rounds. A launch is waited for further; a run-loop
    // hang goes straight to having its start time reset.
    if (!finished) {
        Entry e = entry(hung);
        logAlways(textf("END HANG - loop exhausted - original pid %lld - reset launch time. reports_ok: "
                        "%llu. launched=%u",
                        static_cast<long long>(hung),
                        static_cast<unsigned long long>(settings.reportsOk.load()), e.state));
        if (e.state == kLaunching) {
            logAlways("Extended launch hang. Wait for resolution.");
            // Polls every 100 ms until the entry leaves the launching state, its process
            // disappears or 8000 ms have passed since its start. currentDelay is not updated here,
            // so the recorded duration remains that of the last round.
            for (;;) {
                e = entry(hung);
                if (e.state != kLaunching) {
                    logAlways("Launched at last!");
                    break;
                }
                // A process that died while launching ends the capture without recording a
                // duration. finishSpool and convert run with mutex_ held here, so neither may wait
                // for that lock.
                if (e.pid != -1 && !nameExists(e.pid)) {
                    std::lock_guard lock(mutex_);
                    entries_[hung].state = kIdle;
                    writeBack(hung);
                    finishSpool();
                    endCapture();
                    return;
                }
                if (static_cast<double>(platform::Clock::absoluteTime() - e.startTime) * kMsPerTick > 8000) {
                    logAt(1, "Launch has taken too long. It deserves to die.");
                    // This lock is released by the break, before the one below takes mutex_ again.
                    std::lock_guard lock(mutex_);
                    entries_[hung].state = kIdle;
                    writeBack(hung);
                    break;
                }
                platform::Clock::sleepFor(std::chrono::milliseconds(100));
            }
        }
        // Read again because the wait may have changed the state. A watched run loop takes over
        // the timestamp now in shared memory; an entry in another state, such as one just made
        // idle, starts from the present.
        e = entry(hung);
        auto words = wordsOf(hung);
        std::lock_guard lock(mutex_);
        if (e.state == kRunLoopWatched && words)
            entries_[hung].startTime = words->time;
        else if (e.state == kRunLoopWatched)
            logAt(2, "shmem not valid even though we're running. Racing in XPC path");
        else
            entries_[hung].startTime = platform::Clock::absoluteTime();
        writeBack(hung);
    }
    // The order matters: the spool file must be complete before its conversion is queued, and
    // finishCapture still reads launchHang, which may be overwritten once endCapture clears the
    // flag.
    finishSpool();
    finishCapture(currentDelay, list);
    endCapture();
}

// Records durations strictly between 0 and 20000 ms that also exceed the threshold for their kind.
// With a run-loop threshold of 500, 1900 is pushed and 300 is dropped silently, while 0 or 20000
// is logged as invalid.
void Daemon::finishCapture(double currentDelay, const std::string &list) {
    const bool launch = launchHang;
    if (currentDelay > 0 && currentDelay < 20000) {
        double threshold = launch ? settings.launchThreshold.load() : settings.runLoopThreshold.load();
        if (currentDelay > threshold)
            (void)TYDClientPushValueForDistributionKey(
                (launch ? "com.corvane.stallmon.launch." : "com.corvane.stallmon.runloop.") + list,
                currentDelay);
    } else {
        logAlways(textf("BUG: surely this is an invalid duration? %f", currentDelay));
    }
    // Shared memory of entries without a process is let go here, once the rounds have stopped
    // reading it. Captures that return early skip this, so such mappings stay until a later
    // capture gets this far.
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < used_; ++i)
        if (entries_[i].pid == -1 && mappings_[i].address()) {
            mappings_[i] = {};
            entries_[i].sharedMemory = 0;
            writeBack(i);
        }
}

} // namespace stallmond
