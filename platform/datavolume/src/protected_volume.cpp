// The controls of the protected data volume, answered from the model's table.
#include <datavolume/protected_volume.h>
#include <datavolume/statistics.h>

#include "volume_model.h"

#include <foundation/device_root.h>

#include <cerrno>
#include <cstring>

namespace datavolume {

using namespace platform;
using detail::LockedModel;
using detail::ModelHeader;
using detail::ModelRecord;

namespace {

// Turns classes 1, 2, 3 into bits 1, 2, 4; another class gives 0 and so is never selected.
uint32_t classBit(uint8_t protectionClass) {
    return protectionClass >= 1 && protectionClass <= 3 ? 1u << (protectionClass - 1) : 0;
}

// The class bit has to match first. The key-version test then wins over the rewrap test if both
// are asked, and with neither the class alone decides: 1026 (1024 + 2) picks class B files below
// the bound.
bool selected(const ModelRecord &r, uint32_t selection, uint32_t bound) {
    if ((classBit(r.protectionClass) & selection) == 0)
        return false;
    if (selection & kListSelectKeyOSVersion)
        return r.keyVersion < bound;
    if (selection & kListSelectRewrap)
        return r.needsRewrap != 0;
    return true;
}

// The cursor is an index into the table, not a file identifier. In a table of three matching files
// with room for 2, the first call writes 2 and leaves the cursor at 2; the next writes 1 and
// leaves it at 3. `count` is overwritten with the number written, so the caller sets the room
// again before each call.
int listIDs(CPListIDsRequest &request) {
    if (request.version != 1 || (request.count > 0 && request.buffer == nullptr))
        return EINVAL;
    auto model = LockedModel::open(false);
    if (!model.ok())
        return EIO;
    // Faults are taken from the model, so it has to be open first; failing here leaves cursor and
    // count unchanged.
    if (int e = (*model)->takeFault(VolumeCall::ListIDs))
        return e;
    uint32_t written = 0;
    uint64_t at = request.cursor;
    if (ModelHeader *h = (*model)->header()) {
        const ModelRecord *records = (*model)->records();
        for (; at < h->fileCount && written < request.count; ++at)
            if (selected(records[at], request.selection, request.keyOSVersionBound))
                request.buffer[written++] = records[at].fileID;
    }
    request.cursor = at;
    request.count = written;
    return 0;
}

// 1 sets the flag and -1 asks for it, the answer 1 or 0 replacing the -1; `setOnly` refuses the
// question. A query that finds no header reads as clear.
int flagControl(VolumeCall call, VolumeFlag flag, int32_t *inout, bool setOnly) {
    if (!inout)
        return EINVAL;
    const bool set = *inout == 1;
    if (!set && (*inout != -1 || setOnly))
        return EINVAL;
    auto model = LockedModel::open(set);
    if (!model.ok())
        return EIO;
    if (int e = (*model)->takeFault(call))
        return e;
    ModelHeader *h = (*model)->header();
    if (set)
        h->flags |= static_cast<uint32_t>(flag);
    else
        *inout = h && (h->flags & static_cast<uint32_t>(flag)) ? 1 : 0;
    return 0;
}

int autoRoll(const uint8_t *request) {
    uint16_t version = static_cast<uint16_t>(request[0] | request[1] << 8);
    if (version != 1)
        return EINVAL;
    uint32_t bound = 0;
    std::memcpy(&bound, request + 12, 4);
    auto model = LockedModel::open(true);
    if (!model.ok())
        return EIO;
    if (int e = (*model)->takeFault(VolumeCall::AutoRoll))
        return e;
    // Only whether the bound is zero matters here; its value is not stored.
    if (bound != 0)
        (*model)->header()->flags |= static_cast<uint32_t>(VolumeFlag::AutomaticKeyRoll);
    else
        (*model)->header()->flags &= ~static_cast<uint32_t>(VolumeFlag::AutomaticKeyRoll);
    return 0;
}

int forceRewrap(const uint32_t *fileID) {
    if (!fileID)
        return EINVAL;
    auto model = LockedModel::open(false);
    if (!model.ok())
        return EIO;
    if (int e = (*model)->takeFault(VolumeCall::ForceRewrap))
        return e;
    ModelRecord *r = (*model)->find(*fileID);
    if (!r || !r->exists)
        return ENOENT;
    ++r->rewrapCalls;
    // Clearing the mark takes the file out of later listings that select by rewrap.
    r->needsRewrap = 0;
    return 0;
}

} // namespace

std::array<uint8_t, 16> autoRollSetRequest() {
    std::array<uint8_t, 16> r{};
    r[0] = 1;
    std::memcpy(r.data() + 12, &kKeyOSVersionBound, 4);
    return r;
}

// The bound stays zero, which `autoRoll` takes as the order to clear the flag.
std::array<uint8_t, 16> autoRollClearRequest() {
    std::array<uint8_t, 16> r{};
    r[0] = 1;
    return r;
}

int volumeControl(std::string_view devicePath, unsigned long command, void *data) {
    if (devicePath != kDataVolumePath && devicePath != std::string(kDataVolumePath) + "/")
        return EINVAL;
    switch (command) {
    case HFSIOC_CP_LIST_IDS:
        return data ? listIDs(*static_cast<CPListIDsRequest *>(data)) : EINVAL;
    case HFSIOC_OP_CPFORCEREWRAP:
        return forceRewrap(static_cast<const uint32_t *>(data));
    case HFSIOC_OP_CPREWRAPPED:
        return flagControl(VolumeCall::Rewrapped, VolumeFlag::Rewrapped, static_cast<int32_t *>(data), false);
    // This control only asks, so a 1 is refused; setting goes through HFSIOC_OP_CPTRIM. Both take
    // faults of the same kind.
    case HFS_QUERY_CPFLAG: {
        auto *v = static_cast<int32_t *>(data);
        if (!v || *v != -1)
            return EINVAL;
        return flagControl(VolumeCall::TrimFlag, VolumeFlag::TrimmedErased, v, false);
    }
    case HFSIOC_OP_CPTRIM:
        return flagControl(VolumeCall::TrimFlag, VolumeFlag::TrimmedErased, static_cast<int32_t *>(data),
                           true);
    case HFSIOC_SET_KEY_AUTO_ROLL:
        return data ? autoRoll(static_cast<const uint8_t *>(data)) : EINVAL;
    default:
        return ENOTTY;
    }
}

OpenByIDResult openByID(uint64_t volumeID, uint32_t fileID) {
    auto stats = statistics();
    if (!stats.ok() || stats->fileSystemID != volumeID)
        return {nullptr, ENXIO};
    auto model = LockedModel::open(false);
    if (!model.ok())
        return {nullptr, EIO};
    if (int e = (*model)->takeFault(VolumeCall::OpenByID))
        return {nullptr, e};
    ModelRecord *r = (*model)->find(fileID);
    if (!r || !r->exists)
        return {nullptr, ENOENT};
    if (r->directory)
        return {nullptr, EISDIR};
    if (r->answerErrno)
        return {nullptr, r->answerErrno};
    // Counted last, so a refused open leaves nothing for a handle to take back.
    ++r->openHandles;
    return {std::make_unique<VolumeFileHandle>(volumeID, fileID), 0};
}

VolumeFileHandle::~VolumeFileHandle() {
    auto model = LockedModel::open(false);
    if (!model.ok())
        return;
    // The record may have been replaced since the open, so a missing one is tolerated, and a zero
    // count is left alone because lowering it would wrap.
    if (ModelRecord *r = (*model)->find(fileID_); r && r->openHandles > 0)
        --r->openHandles;
}

// Request: version (u16, 0), operation (u32, 4: 2 start), flags (u8, 8: 1 start, 2 step); answer:
// start needed (u32, 12), progress (i64, 16; -1 done).
int VolumeFileHandle::keyRoll(KeyRollRequest &request) const {
    (void)volumeID_;
    if ((request[0] | request[1] << 8) != 1)
        return EINVAL;
    uint32_t operation = 0;
    std::memcpy(&operation, request.data() + 4, 4);
    const uint8_t flags = request[8];
    int64_t progress = -1;
    {
        auto model = LockedModel::open(false);
        if (!model.ok())
            return EIO;
        if (int e = (*model)->takeFault(VolumeCall::KeyRoll))
            return e;
        ModelRecord *r = (*model)->find(fileID_);
        if (!r || !r->exists)
            return ENOENT;
        ++r->keyRollCalls;
        const bool needsRoll = r->keyVersion < kKeyOSVersionBound;
        uint32_t startNeeded = 0;
        // Starting again resets the steps; a file already at the bound ignores the start.
        if (operation == 2 && flags == 1) {
            if (needsRoll) {
                r->rollStarted = 1;
                r->stepsDone = 0;
            }
        } else if (flags == 2) {
            if (needsRoll && !r->rollStarted)
                return EINVAL; // a step before the start
            // With `steps` 2, the start gives progress 0, the first step 1, and the second reaches
            // 2, sets the version to the bound and gives -1. For a file at the bound with no roll
            // begun, a step changes nothing.
            if (r->rollStarted && ++r->stepsDone >= r->steps) {
                r->rollStarted = 0;
                r->keyVersion = kKeyOSVersionBound;
            }
        } else {
            // Any other request is a question, answered 1 only if a roll is due and not begun.
            startNeeded = needsRoll && !r->rollStarted ? 1 : 0;
        }
        const bool stillNeeded = r->keyVersion < kKeyOSVersionBound;
        progress = r->rollStarted || stillNeeded ? static_cast<int64_t>(r->stepsDone) : -1;
        std::memcpy(request.data() + 12, &startNeeded, 4);
        std::memcpy(request.data() + 16, &progress, 8);
    }
    // Runs after the block above has released the model, so the hook can open it itself, and gets
    // the same progress that was written to the request.
    if (flags == 2)
        detail::runStepHook(fileID_, progress);
    return 0;
}

} // namespace datavolume
