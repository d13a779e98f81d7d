// The modes and the pass. Completion ends the process from the roll queue; passes already queued
// find the daemon finished and do nothing.
#include <TrevadShared/daemon.h>

#include <TrevadShared/certificates.h>
#include <TrevadShared/class_keys.h>
#include <TrevadShared/collection.h>
#include <TrevadShared/erase.h>
#include <TrevadShared/file_roll.h>
#include <TrevadShared/logging.h>
#include <TrevadShared/paths.h>
#include <TrevadShared/registry_access.h>
#include <TrevadShared/volume.h>

#include <Dormath/key_bag.h>
#include <Gantrey/lock_screen.h>
#include <Tamsk/profile_connection.h>
#include <Tessivo/power_source.h>
#include <datavolume/protected_volume.h>
#include <datavolume/statistics.h>

#include <xpc/activity.h>
#include <xpc/notify.h>
#include <xpc/service.h>

#include <dispatch/run_loop.h>
#include <foundation/clock.h>
#include <foundation/log.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace trevad {

using namespace platform;
namespace notify = xpc::notify;

// Drives the rolling work in two modes. At mount time the collection and the trim erase run once,
// in line, and the result becomes the exit status. At run time the daemon sets up its queues,
// subscriptions and control server, and lock, power and screen events each queue a pass on the
// serial roll queue, so passes do not overlap. A pass reads the bits of the shared status word to
// choose its steps, so work left undone is taken up by a later pass. Once the run is complete, the
// cleanup removes the work files and calls end, which reports the exit once.
TrevadDaemon::TrevadDaemon(std::function<void(int)> exit) : exit_(std::move(exit)) {}

// The handlers capture this, so the subscriptions are cancelled before the members go away.
TrevadDaemon::~TrevadDaemon() {
    for (int token : tokens_)
        (void)notify::cancel(token);
    server_.reset();
}

void TrevadDaemon::end(int status) {
    // exchange returns the old value, so only the first caller reaches exit_. With a null exit_,
    // as at mount time, the flag is set and control returns to the caller.
    if (!finished_.exchange(true) && exit_)
        exit_(status);
}

// The return value is the process's exit status: 1 when the folder is refused or the collection
// fails, otherwise 0. Failing to create the folder or the work file is only logged.
int TrevadDaemon::mountTime() {
    _TVDLog(kLogDebug, "=================MOUNT TIME================================");
    std::string why;
    if (trevadFolderRefused(&why)) {
        _TVDLog(kLogError, "%s is %s; not touching it", kTrevadFolder, why.c_str());
        return 1;
    }
    // Opened only so that the folder gets created; the descriptor is closed at once.
    if (auto folder = openTrevadFolder(true); !folder.ok())
        _TVDLog(kLogError, "Could not create trevad db dir: %s", folder.error().description().c_str());
    else
        ::close(*folder);
    status_ = std::make_unique<StatusStore>();
    context_ = std::make_unique<TrevadContext>(*status_);
    if (StatusStore::exists()) {
        // A separate store is used for the look at bit 0, so status_ is loaded only when there is
        // work to go on with.
        StatusStore probe;
        probe.load();
        if (bit(probe.word(), 0)) {
            _TVDLog(kLogDebug, "Trevad has already completed, Mount time, clearing nvram and exiting..");
            clearBootFlag();
            (void)removePrivateFile(kWorkFileName);
            return 0;
        }
    }
    status_->load();
    // An existing work file is left as it is on later boots, because finalCleanup measures the
    // run's duration from its change time and trevadMigrateFS takes its presence as the sign of a
    // run in progress. Bit 1 is set only on the boot that finds the file missing.
    if (!privateFileExists(kWorkFileName)) {
        if (auto made = createPrivateFile(kWorkFileName); !made.ok())
            _TVDLog(kLogError, "could not create rolling status file: %s",
                    made.error().description().c_str());
        status_->update([](TrevadStatus &s) { setBit(s.word, 1); });
    }
    if (auto collected = mountTimeCollection(*status_); !collected.ok())
        return 1; // bit 5 stays set: the next boot collects again
    trimErase();
    // The trim may have been the last thing outstanding, so the run can end here without a
    // run-time pass. exit_ is null in this mode, so finalCleanup returns and the status 0 below is
    // what ends the process.
    if (runComplete(status_->word())) {
        _TVDLog(kLogDebug, "Trevad Chores Done, Marking completion");
        status_->mark(Mark::RunCompleted);
        setMetric(completionMetric(status_->word()), 1);
        clearBootFlag();
        finalCleanup(true);
    }
    return 0;
}

// Returns false when there is nothing to run. With the callback trevadMain passes, end does not
// come back, so the false matters only for a callback that returns.
bool TrevadDaemon::runTimeStart() {
    (void)migrationSemaphore();
    _TVDLog(kLogDebug, "==================RUN TIME=================================");
    std::string why;
    if (trevadFolderRefused(&why)) {
        _TVDLog(kLogError, "%s is %s; not touching it", kTrevadFolder, why.c_str());
        end(1);
        return false;
    }
    rollQueue_ = Queue::serial("com.corvane.trevad.roll");
    statusQueue_ = Queue::serial("com.corvane.trevad.status");
    status_ = std::make_unique<StatusStore>(statusQueue_);
    context_ = std::make_unique<TrevadContext>(*status_);
    if (!StatusStore::exists()) {
        _TVDLog(kLogDebug, "Trevad Runtime, No status file exiting..");
        clearBootFlag();
        finalCleanup(false);
        return false;
    }
    status_->load();
    if (bit(status_->word(), 0)) {
        _TVDLog(kLogDebug, "Trevad has already completed, Runtime, clearing nvram and exiting..");
        clearBootFlag();
        // No duration this time: the run that completed has already recorded it and removed the
        // work file, so measuring again would replace the value with -1.
        finalCleanup(false);
        return false;
    }
    notifyQueue_ = Queue::serial("com.corvane.trevad.notify");
    taskQueue_ = Queue::serial("com.corvane.trevad.task");
    handlerQueue_ = Queue::serial("com.corvane.trevad.xpchandler");
    // The context must be filled in before the notifications are registered and the first pass is
    // queued, since both lead to code that uses it.
    context_->rollQueue = rollQueue_;
    context_->statusQueue = statusQueue_;
    context_->startPass = [this] { startPass(); };
    addMetric("com.corvane.trevad.reboots", 1);
    _TVDLog(kLogDebug, "scheduling flags: %d", 0);
    logRewrapFlag(volumeRewrapped());
    if (auto stats = datavolume::statistics(); stats.ok())
        context_->volumeID = stats->fileSystemID;
    registerNotifications();
    _TVDLog(kLogDebug, "Notification Registration Complete");
    // The first pass waits for no event. It is queued before the server starts, so a pass
    // requested by a client runs after it.
    startPass();
    _TVDLog(kLogDebug, "XPC setup");
    server_ = std::make_unique<ControlServer>(*context_, handlerQueue_, taskQueue_);
    // Not fatal: passes still run on notifications, only without client commands.
    if (!server_->start().ok()) {
        _TVDLog(kLogDebug, "Unable to start server");
        server_.reset();
    }
    _TVDLog(kLogDebug, "to dispatch main");
    return true;
}

// A missing or non-boolean property counts as running on battery.
void TrevadDaemon::refreshPower(bool atRegistration) {
    auto connected = Tessivo::powerSourceProperty(Tessivo::kPowerSourceExternalConnectedKey);
    const bool now = connected && connected->asBool().value_or(false);
    bool before = context_->externalPower.load();
    xpc::Activities::setOnBattery(!now);
    // Only the starting value is stored here; runTimeStart queues a pass right after registration
    // anyway.
    if (atRegistration) {
        context_->externalPower = now;
        return;
    }
    // Only a real change starts a pass. If the stored value is false and power is connected, the
    // exchange stores true and queues one; a second notification finds true on both sides and does
    // nothing.
    if (before != now && context_->externalPower.compare_exchange_strong(before, now)) {
        _TVDLog(kLogDebug, "NOTIFY: PowerSource state: %s", now ? "TRUE" : "FALSE");
        startPass();
    }
}

void TrevadDaemon::registerNotifications() {
    // Returns the token, or -1 on failure. Only valid tokens are kept for the destructor to
    // cancel, and one failed subscription does not stop the others.
    auto add = [this](const char *name, QueueRef queue, notify::Handler handler, const char *failure) {
        int token = -1;
        if (auto status = notify::registerDispatch(name, &token, std::move(queue), std::move(handler));
            status != notify::NOTIFY_STATUS_OK) {
            _TVDLog(kLogError, "%s: %u", failure, static_cast<unsigned>(status));
            return -1;
        }
        tokens_.push_back(token);
        return token;
    };
    add(
        Dormath::kDMHLockStatusNotification, notifyQueue_,
        [this](int) {
            _TVDLog(kLogDebug, "lockstate change notification");
            // Stored at once and not left to the pass, which may wait behind others: a running
            // erase reads this value before each write and has to stop when the device is
            // unlocked.
            context_->lockState = Dormath::DMHGetDeviceLockState();
            startPass();
        },
        "notify_register_dispatch(com.corvane.mobile.fendled.lock_status) failed");
    add(
        Tamsk::kTamskTrevadNotification, rollQueue_, [this](int) { startPass(); },
        "notify_register_dispatch(com.corvane.tamsk.trevad) failed");
    auto lockScreen = [this](uint64_t state) {
        if (state) {
            _TVDLog(kLogDebug, "Device In LockScreen");
            context_->onLockScreen = true;
        } else {
            _TVDLog(kLogDebug, "Device Not in LockScreen");
            context_->onLockScreen = false;
        }
        // The activity scheduler of this process learns the screen from the lock screen.
        xpc::Activities::setScreenAsleep(state != 0);
    };
    const int screenToken = add(
        Gantrey::kGNTLockStateNotification, notifyQueue_,
        [lockScreen, this](int token) {
            uint64_t state = 0;
            (void)notify::getState(token, &state);
            lockScreen(state);
            startPass();
        },
        "notify_register_dispatch(com.corvane.gantrey.lockstate) failed");
    // Notifications report changes only, so the present state is read once here. It is skipped
    // when registration failed, because no later event would correct the value.
    if (screenToken >= 0)
        lockScreen(Gantrey::lockScreenShown() ? 1 : 0);
    refreshPower(true);
    add(
        Tessivo::kPowerSourceChangedNotification, notifyQueue_, [this](int) { refreshPower(false); },
        "Failed to register for power notification");
    const uint32_t lowDisk = datavolume::kVolumeLowDiskEvent | datavolume::kVolumeVeryLowDiskEvent;
    // Runs on a concurrent queue, so the flag is set atomically. No pass is started; the erase
    // loop polls the flag and ends by itself.
    datavolume::registerLowDiskEvents(lowDisk, Queue::global(QoS::UserInteractive), [this](uint32_t) {
        _TVDLog(kLogError, "Low disk space; canceling background restore engines");
        bool expected = false;
        context_->lowDisk.compare_exchange_strong(expected, true);
        _TVDLog(kLogDebug, "NOTIFY: Lowdisk state: %s", "TRUE");
    });
}

// Returns before the pass has run. Several quick events queue several passes, and the later ones
// skip whatever the earlier ones finished.
void TrevadDaemon::startPass() {
    rollQueue_->async([this] { trevad_roll(); });
}

// One pass, on the roll queue. The status word is read again between steps because a step may set
// the bits that open the next one: a device certificate rolled here lets both certificate steps
// after it run in the same pass.
void TrevadDaemon::trevad_roll() {
    if (finished_)
        return;
    TrevadContext &c = *context_;
    _TVDLog(kLogDebug, "Starting a new pass of trevad_roll()");
    // Read again here because the pass may have waited in the queue since the event that asked for
    // it.
    c.lockState = Dormath::DMHGetDeviceLockState();
    c.unlockedSinceBoot = Dormath::DMHDeviceUnlockedSinceBoot();
    _TVDLog(kLogDebug, "Lockstate %d, UnLockedSinceBoot:%d", c.lockState.load(), c.unlockedSinceBoot.load());
    if (!bit(status_->word(), 18)) {
        _TVDLog(kLogDebug, "Rolling Class Keys needed, starting the roll");
        rollClassKeys(c);
    }
    uint64_t w = status_->word();
    // Class keys come before everything else. While bit 18 is clear the pass ends here and a later
    // event tries again.
    if (!bit(w, 18))
        return;
    if (!bit(w, 22)) {
        _TVDLog(kLogDebug, "Rolling Dev ID");
        rollDeviceCertificate(c);
    }
    w = status_->word();
    if (bit(w, 22) && !bit(w, 38)) {
        _TVDLog(kLogDebug, "Rolling Tellis Cert ID");
        roll_TellisCert(c);
    }
    w = status_->word();
    if (bit(w, 22) && !bit(w, 42)) {
        _TVDLog(kLogDebug, "Rolling Tellis Cert ID");
        rollAccountCertificates(c);
    }
    if (!bit(status_->word(), 26)) {
        _TVDLog(kLogDebug, "Checking Pairing Keys roll completion");
        rollPairingKeys(c);
    }
    _TVDLog(kLogDebug, "Checking for all file key roll, rewrap to be done");
    w = status_->word();
    // Any one of bits 29, 45 and 49 sends the pass to the file keys; the keychain is tried only
    // with those clear and all five bits below set. With bits 30, 46, 50 and 56 set but 57 clear,
    // neither branch runs.
    if (bit(w, 29) || bit(w, 45) || bit(w, 49)) {
        _TVDLog(kLogDebug, "File key rolling or rewrap needed, starting the roll");
        Roll_File_keys(c);
    } else if (bit(w, 30) && bit(w, 46) && bit(w, 50) && bit(w, 56) && bit(w, 57)) {
        _TVDLog(kLogDebug, "All FKE roll done, checking keychain");
        if (roll_keychain(c)) {
            _TVDLog(kLogDebug, "roll_keychain() returned Success");
            // As the file-key step does once the keychain is rolled: the stage ends here too.
            setAutomaticKeyRoll(false);
            status_->mark(Mark::FileKeyStageFinished);
            (void)removePrivateFile(kRollingMarkerName);
        } else {
            _TVDLog(kLogDebug, "roll_keychain() returned false");
        }
    }
    w = status_->word();
    // This only registers the activity. The erase runs later on another queue and asks for a new
    // pass when it is done, and that pass can then find the run complete.
    if (bit(w, 30) && bit(w, 32) && bit(w, 46) && bit(w, 50) && !bit(w, 34)) {
        _TVDLog(kLogDebug, "Rolling File Keys Done, Erasing Free Space");
        registerEraseActivity(c);
    }
    const auto s = status_->snapshot();
    setMetric("com.corvane.trevad.filetotal", static_cast<int64_t>(s.totalFiles));
    setMetric("com.corvane.trevad.filecount", static_cast<int64_t>(s.filesRolled));
    _TVDLog(kLogDebug, "Checking for all roll complete");
    if (completionTest())
        return;
    _TVDLog(kLogDebug, "Completed trevad_roll() pass");
}

bool TrevadDaemon::completionTest() {
    if (!runComplete(status_->word()))
        return false;
    _TVDLog(kLogDebug, "Trevad Chores Done, Marking completion");
    // Marked before the cleanup because finalCleanup ends the process through end, and nothing
    // placed after it would run.
    status_->mark(Mark::RunCompleted);
    setMetric(completionMetric(status_->word()), 1);
    clearBootFlag();
    finalCleanup(true);
    return true;
}

void TrevadDaemon::finalCleanup(bool durationMetric) {
    if (durationMetric) {
        // The change time has to be read before the file is removed below.
        auto changed = privateFileChangeTime(kWorkFileName);
        if (changed.ok()) {
            // Whole seconds, rounded down: 5.9 gives 5. If the clock was set back, a negative
            // difference becomes 0, which keeps -1 for a time that could not be read.
            const double elapsed = Clock::now().unixSeconds() - *changed;
            setMetric("com.corvane.trevad.duration",
                      static_cast<int64_t>(std::max(0.0, std::floor(elapsed))));
        } else {
            _TVDLog(kLogError, "stat(workfile) returned: %s",
                    std::strerror(static_cast<int>(changed.error().code())));
            setMetric("com.corvane.trevad.duration", -1);
        }
    }
    // A work file that is already gone is fine; other failures are logged and the cleanup goes on.
    if (auto removed = removePrivateFile(kWorkFileName); !removed.ok() && removed.error().code() != ENOENT)
        _TVDLog(kLogError, "unlink failed: %s", std::strerror(static_cast<int>(removed.error().code())));
    (void)removePrivateFile(kRollingMarkerName);
    xpc::Activities::unregisterActivity(kEraseActivity);
    xpc::Activities::unregisterActivity(kDailyActivity);
    xpc::Activities::unregisterActivity(kRetryActivity);
    _TVDLog(kLogDebug, "Final Cleanup complete");
    end(0);
}

// Any argument at all selects the mount-time mode; its text is not looked at.
int trevadMain(int argc, char **argv) {
    (void)argv;
    initialize_logging("com.corvane.trevad");
    // _exit runs no exit handlers or static destructors and flushes no stdio buffers, so both logs
    // and streams are flushed by hand first.
    auto quit = [](int status) {
        log::flushSystemLog();
        std::fflush(nullptr);
        ::_exit(status);
    };
    if (argc > 1) {
        // No exit callback: mountTime returns its status, and a cleanup inside it must not end the
        // process first.
        TrevadDaemon daemon(nullptr);
        const int status = daemon.mountTime();
        quit(status);
    }
    platform::xpc::Service::checkIn();
    static TrevadDaemon *daemon = new TrevadDaemon(quit); // lives until the process ends
    if (!daemon->runTimeStart())
        quit(0);
    RunLoop::main().run();
    return 0;
}

} // namespace trevad
