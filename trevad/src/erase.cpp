// The erase: trimmed blocks through the controller, free space through an unnamed file in the
// daemon's own folder (its blocks return to the volume when it closes, or the process dies).
#include <TrevadShared/erase.h>

#include <TrevadShared/logging.h>
#include <TrevadShared/paths.h>
#include <TrevadShared/registry_access.h>

#include <datavolume/protected_volume.h>

#include <foundation/clock.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace trevad {

using namespace platform;

namespace {

// Clears what deleted data may have left on the volume, in two stages. The mount-time stage has
// the storage controller erase its trimmed blocks and sets a volume flag, so that later boots skip
// it. The run-time stage is an activity that fills the free space with zeros down to a floor,
// testing before each write whether it must stop. When it finishes, it marks the status and
// requests a pass, which can then complete the run; when interrupted, it defers and later starts
// over from the free space measured then.
void setTrimFlag() {
    int32_t flag = 1;
    int e = datavolume::volumeControl(kDataVolume, datavolume::HFSIOC_OP_CPTRIM, &flag);
    if (e && e != EEXIST)
        _TVDLog(kLogError, "set fsctl(HFSIOC_OP_CPTRIM) failed: %s", std::strerror(e));
}

// Power is not tested here; the activity's own criteria cover it. The values change from other
// queues, so the erase asks again before each write.
bool criteriaMet(const TrevadContext &c) {
    return c.unlockedSinceBoot != 0 && c.onLockScreen && c.lockState != 0;
}

void eraseCompleted(TrevadContext &c) {
    _TVDLog(kLogDebug, "Erase completed");
    c.status.mark(Mark::EraseDone);
    xpc::Activities::unregisterActivity(kEraseActivity);
}

} // namespace

// Rounds up: one byte above the floor needs 1 write, exactly one write size also 1, and one byte
// more needs 2. The early return keeps the unsigned subtraction from wrapping.
uint64_t eraseWriteCount(uint64_t freeSpace) {
    if (freeSpace <= kFreeSpaceFloor)
        return 0;
    return (freeSpace - kFreeSpaceFloor + kEraseWriteSize - 1) / kEraseWriteSize;
}

void trimErase() {
    int32_t flag = -1;
    // A failed query does not skip the erase; only a successful one that gives a nonzero flag
    // does.
    if (int e = datavolume::volumeControl(kDataVolume, datavolume::HFS_QUERY_CPFLAG, &flag))
        _TVDLog(kLogError, "fsctl(HFS_QUERY_CPFLAG) failed: %s", std::strerror(e));
    else if (flag != 0) {
        _TVDLog(kLogDebug, "trim erase not needed");
        return;
    }
    auto instances = trimControllerInstances();
    // No list means the lookup failed, so the flag stays clear and the next boot tries again. An
    // empty list means there is no such controller, and the flag is set to end the search for
    // good.
    if (!instances) {
        _TVDLog(kLogError, "IOServiceMatching failed for %s", "QXTBlockStorage");
        return;
    }
    if (instances->empty()) {
        _TVDLog(kLogDebug, "QXTBlockStorage instance not found");
        setTrimFlag();
        return;
    }
    // Polls up to ten times, a second apart. Only "Done" sets the flag, so after a timeout the
    // next boot asks the controller again. A failed read uses up one poll, while a missing
    // property ends the polling at once.
    auto pollInstance = [](uint32_t instance) {
        for (int poll = 0; poll < 10; ++poll) {
            if (auto properties = trimControllerProperties(instance)) {
                const Value &status = (*properties)["Erase Trimmed Data Status"];
                if (status.isNull()) {
                    _TVDLog(kLogDebug, "Unable to find clear trim data status property");
                    return;
                }
                if (status.asText() && *status.asText() == "Done") {
                    _TVDLog(kLogDebug, "Trim data cleared");
                    setTrimFlag();
                    return;
                }
                _TVDLog(kLogDebug, "Trim data clearing status: %@", status);
            }
            Clock::sleepFor(seconds(1));
        }
        _TVDLog(kLogError, "Trim data clearing didn't finish");
    };
    // Only the first instance that accepts the request is polled. If it refuses, the next is
    // tried; each entry is released either way.
    bool polled = false;
    for (uint32_t instance : *instances) {
        if (!polled) {
            if (int kr = setEraseTrimmedData(instance)) {
                _TVDLog(kLogError, "Unable to set erase trimmed content property. err = 0x%08x occurred\n",
                        kr);
            } else {
                pollInstance(instance);
                polled = true;
            }
        }
        releaseEntry(instance);
    }
}

// The handler holds c by reference, so the context must outlive the activity. It runs on a global
// queue, alongside the passes on the roll queue.
void registerEraseActivity(TrevadContext &c) {
    // Interval 0: due from registration on, run whenever the power and screen criteria hold.
    Value criteria = Value::dictionary({{xpc::XPC_ACTIVITY_INTERVAL, 0},
                                        {xpc::XPC_ACTIVITY_ALLOW_BATTERY, false},
                                        {xpc::XPC_ACTIVITY_REQUIRE_SCREEN_SLEEP, true}});
    xpc::Activities::registerActivity(kEraseActivity, criteria, Queue::global(),
                                      [&c](const xpc::ActivityRef &activity) {
                                          if (activity->state() == xpc::ActivityState::Run)
                                              eraseActivityHandler(c, activity);
                                      });
}

void eraseActivityHandler(TrevadContext &c, const xpc::ActivityRef &activity) {
    _TVDLog(kLogDebug, "In Erase XPC Activity callback");
    _TVDLog(kLogDebug, "Frespace erasure block");
    auto finishDone = [&] { activity->setState(xpc::ActivityState::Done); };
    // The erase was already finished, so a repeated run only tidies up and does not write again.
    if (bit(c.status.word(), 34)) {
        eraseCompleted(c);
        finishDone();
        c.requestPass();
        return;
    }
    // Tested before the started mark, so a run that is put off at once leaves the status as it
    // was.
    if (!criteriaMet(c)) {
        _TVDLog(kLogDebug, "Cannot erase files as Run Criteria failed");
        activity->setState(xpc::ActivityState::Defer);
        return;
    }
    c.status.mark(Mark::EraseStarted);
    uint64_t written = 0;
    // Leaves the erase unfinished for a later run. The capture is by reference, so the log shows
    // the bytes written up to that point.
    auto bail = [&] {
        _TVDLog(kLogDebug, "Bailing cleanup: %lld bytes: %lld Kbyte", static_cast<long long>(written),
                static_cast<long long>(written / 1024));
        activity->setState(xpc::ActivityState::Defer);
    };
    auto complete = [&] {
        eraseCompleted(c);
        finishDone();
        c.requestPass();
    };
    auto free = datavolume::freeSpaceBytes();
    if (!free.ok())
        return bail();
    if (*free <= kFreeSpaceFloor) {
        _TVDLog(kLogDebug, "FreeSpace beneath threshhold, freespace erasure Completed");
        return complete();
    }
    const uint64_t toWrite = *free - kFreeSpaceFloor;
    const uint64_t count = eraseWriteCount(*free);
    _TVDLog(kLogDebug, "Number of bytes to write :%llu Kbytes, write count needed: %llu",
            static_cast<unsigned long long>(toWrite / 1024), static_cast<unsigned long long>(count));
    std::vector<uint8_t> zeros(kEraseWriteSize);
    auto file = datavolume::EraseFile::open(kTrevadFolder);
    if (!file.ok()) {
        // No room even for the file means there is no free space to overwrite, so this counts as
        // finished and not as a failure.
        if (file.error().code() == ENOSPC)
            return complete();
        return bail();
    }
    _TVDLog(kLogDebug, "FS Erasure: Ready for writing");
    addMetric("com.corvane.trevad.fsecount", 1);
    bool done = false;
    // count is fixed at the start, but other programs use the disk too, so the free space is
    // measured again before each write.
    for (uint64_t j = 0; j < count; ++j) {
        // Low disk ends the erase as complete and not as deferred, so the space goes back to the
        // volume and the fill is not repeated.
        if (c.lowDisk) {
            _TVDLog(kLogDebug, "Lowdisk notified, completing erasure");
            done = true;
            break;
        }
        auto now = datavolume::freeSpaceBytes();
        // A failed measurement does not stop the loop; the write count and ENOSPC still bound it.
        if (!now.ok()) {
            _TVDLog(kLogDebug, "check_NOFreeSpace: failed, try running FSE anyway");
        } else if (*now <= kFreeSpaceFloor) {
            _TVDLog(kLogDebug,
                    "check_NOFreeSpace: FreeSpace beneath threshhold, freespace erasure Completed %lld",
                    static_cast<long long>(*now));
            done = true;
            break;
        }
        if (!criteriaMet(c)) {
            _TVDLog(kLogDebug, "FS: cannot do erase as criteria not met ; write iteration:%llu",
                    static_cast<unsigned long long>(j));
            // Closed before deferring, so the filled space is given back while the activity waits.
            file->reset();
            return bail();
        }
        if (activity->shouldDefer()) {
            file->reset();
            return bail();
        }
        if (int e = (*file)->write(zeros.data(), zeros.size())) {
            // A full volume is the goal here, so ENOSPC is success; other errors defer.
            if (e == ENOSPC) {
                _TVDLog(kLogDebug, "FS: Done with Fresspace as ENOSPC ");
                done = true;
                break;
            }
            file->reset();
            return bail();
        }
        written += kEraseWriteSize;
        if (j % 800 == 0)
            _TVDLog(kLogDebug, "Number of writes: %llu, target: %llu, written KBytes:%llu",
                    static_cast<unsigned long long>(j), static_cast<unsigned long long>(count),
                    static_cast<unsigned long long>(written / 1024));
    }
    if (!done)
        _TVDLog(kLogDebug, "FS: Done with Fresspace Writes completed");
    // Closed before complete, which requests a pass that may end the process.
    file->reset();
    complete();
}

} // namespace trevad
