// The data volume's flags and automatic key roll.
#include <TrevadShared/volume.h>

#include <TrevadShared/logging.h>
#include <TrevadShared/paths.h>

#include <datavolume/protected_volume.h>

#include <cerrno>
#include <cstring>

namespace trevad {

// Asks the data volume for its rewrapped flag, sets that flag, and turns automatic key roll on or
// off, each through one volumeControl call that returns 0 or an errno value. A failed query reads
// as not rewrapped, so callers cannot tell it from a clear flag. setAutomaticKeyRoll reports its
// outcome in the log alone.
bool volumeRewrapped() {
    int32_t flag = -1;
    if (int e = datavolume::volumeControl(kDataVolume, datavolume::HFSIOC_OP_CPREWRAPPED, &flag)) {
        _TVDLog(kLogError, "query fsctl(HFSIOC_OP_CPREWRAPPED) failed: %s", std::strerror(e));
        return false;
    }
    return flag != 0;
}

int setVolumeRewrapped() {
    int32_t flag = 1;
    int e = datavolume::volumeControl(kDataVolume, datavolume::HFSIOC_OP_CPREWRAPPED, &flag);
    // EEXIST counts as success, so setting the flag a second time is harmless: it is not logged
    // and the caller gets 0.
    if (e && e != EEXIST)
        _TVDLog(kLogError, "set fsctl(HFSIOC_OP_CPREWRAPPED) failed: %s", std::strerror(e));
    return e == EEXIST ? 0 : e;
}

void logRewrapFlag(bool rewrapped) {
    if (rewrapped)
        _TVDLog(kLogDebug, "Rewrap bit is Set on Data Partition");
    else
        _TVDLog(kLogDebug, "Rewrap bit is NOT Set on Data Partition\n");
}

void setAutomaticKeyRoll(bool on) {
    // The request is a local that owns the bytes, so it has to outlive the call that takes its
    // data pointer.
    auto request = on ? datavolume::autoRollSetRequest() : datavolume::autoRollClearRequest();
    int e = datavolume::volumeControl(kDataVolume, datavolume::HFSIOC_SET_KEY_AUTO_ROLL, request.data());
    if (on) {
        if (e)
            _TVDLog(kLogError, "setting Auto Roll failed with error:%s", std::strerror(e));
        else
            _TVDLog(kLogDebug, "Auto Roll SET on the Data Parition");
    } else {
        if (e)
            _TVDLog(kLogError, "Clearing Auto Roll failed with error:%s", std::strerror(e));
        else
            _TVDLog(kLogDebug, "Auto Roll CLEARED on the Data Parition");
    }
}

} // namespace trevad
