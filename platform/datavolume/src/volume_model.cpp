// The model's table under the device root, mapped shared and locked with flock for each call, so
// processes of one root change it one at a time.
#include "volume_model.h"

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/path.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace datavolume::detail {

using namespace platform;

// Keeps the table in a file that is locked, mapped and checked by open(), then changed in place
// through pointers into the mapping. Those pointers last until resize() or the destructor unmaps
// the table, and the lock lasts as long as the object. The erase byte count and the step hook live
// apart from the table, in this process alone, so other processes of the same root do not see
// them.
Result<std::unique_ptr<LockedModel>> LockedModel::open(bool create) {
    if (create)
        PLATFORM_TRY(files::createFolder(deletingLastPathComponent(kProtectedVolumePath)));
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(kProtectedVolumePath));
    int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        if (errno == ENOENT && !create)
            return std::unique_ptr<LockedModel>(new LockedModel(-1));
        return Error::posix(errno, kProtectedVolumePath);
    }
    // From here the object owns the descriptor, so each early return below closes it.
    std::unique_ptr<LockedModel> model(new LockedModel(fd));
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return Error::posix(errno, kProtectedVolumePath);
    // The size is read only under the lock; before that, another process could be between the two
    // truncations in resize().
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Error::posix(errno, kProtectedVolumePath);
    if (static_cast<size_t>(st.st_size) < sizeof(ModelHeader)) {
        if (!create)
            return model; // an empty volume
        PLATFORM_TRY(model->resize(0));
        return model;
    }
    model->size_ = static_cast<size_t>(st.st_size);
    PLATFORM_TRY(model->map());
    // A record is 40 bytes, so a fileCount of 9 needs 360 bytes after the header. Without this
    // check a short file would let records() reach past its end.
    if (model->header_->magic != kModelMagic ||
        model->size_ < sizeof(ModelHeader) + sizeof(ModelRecord) * model->header_->fileCount)
        return Error::posix(EINVAL, kProtectedVolumePath);
    return model;
}

LockedModel::~LockedModel() {
    if (header_)
        ::munmap(header_, size_);
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

Status LockedModel::map() {
    void *at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (at == MAP_FAILED)
        return Error::posix(errno, kProtectedVolumePath);
    header_ = static_cast<ModelHeader *>(at);
    return {};
}

ModelRecord *LockedModel::records() const {
    return header_
               ? reinterpret_cast<ModelRecord *>(reinterpret_cast<uint8_t *>(header_) + sizeof(ModelHeader))
               : nullptr;
}

// Binary search, so records must be in ascending fileID order. An empty table gives begin == end
// and thus null; of duplicates, the first is found.
ModelRecord *LockedModel::find(uint32_t fileID) const {
    if (!header_)
        return nullptr;
    ModelRecord *begin = records(), *end = begin + header_->fileCount;
    ModelRecord *at =
        std::lower_bound(begin, end, fileID, [](const ModelRecord &r, uint32_t id) { return r.fileID < id; });
    return at != end && at->fileID == fileID ? at : nullptr;
}

Status LockedModel::resize(uint32_t count) {
    ModelHeader kept{};
    if (header_) {
        // The header is copied out before unmapping, so flags and faults outlive the change of
        // size. Pointers taken earlier are invalid from here on.
        kept = *header_;
        ::munmap(header_, size_);
        header_ = nullptr;
    }
    kept.magic = kModelMagic;
    kept.fileCount = count;
    size_ = sizeof(ModelHeader) + sizeof(ModelRecord) * count;
    // Cutting to 0 first drops the old records; growing the file again then yields zeroed bytes.
    if (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, static_cast<off_t>(size_)) != 0)
        return Error::posix(errno, kProtectedVolumePath);
    PLATFORM_TRY(map());
    *header_ = kept;
    return {};
}

// The call is counted whether or not it fails. With error EIO, count 1 and skip 1, the first call
// answers 0 and lowers skip, the second answers EIO and lowers count, and the third answers 0.
// While count is 0, skip is left alone.
int LockedModel::takeFault(VolumeCall call) const {
    if (!header_)
        return 0;
    CallFault &f = header_->faults[static_cast<size_t>(call)];
    ++f.calls;
    if (f.count == 0)
        return 0;
    if (f.skip > 0) {
        --f.skip;
        return 0;
    }
    --f.count;
    return f.error;
}

ProtectedVolumeFile toFile(const ModelRecord &r) {
    ProtectedVolumeFile f;
    f.fileID = r.fileID;
    f.protectionClass = r.protectionClass;
    f.keyVersion = r.keyVersion;
    f.needsRewrap = r.needsRewrap != 0;
    f.directory = r.directory != 0;
    f.exists = r.exists != 0;
    f.answerErrno = r.answerErrno;
    f.steps = r.steps;
    f.stepsDone = r.stepsDone;
    f.rollStarted = r.rollStarted != 0;
    f.keyRollCalls = r.keyRollCalls;
    f.rewrapCalls = r.rewrapCalls;
    f.openHandles = r.openHandles;
    return f;
}

void fromFile(const ProtectedVolumeFile &f, ModelRecord &r) {
    // Clears the padding too. The protection class is kept in one byte, so only 0 to 255 reads
    // back unchanged.
    std::memset(&r, 0, sizeof r);
    r.fileID = f.fileID;
    r.protectionClass = static_cast<uint8_t>(f.protectionClass);
    r.keyVersion = f.keyVersion;
    r.needsRewrap = f.needsRewrap;
    r.directory = f.directory;
    r.exists = f.exists;
    r.answerErrno = f.answerErrno;
    r.steps = f.steps;
    r.stepsDone = f.stepsDone;
    r.rollStarted = f.rollStarted;
    r.keyRollCalls = f.keyRollCalls;
    r.rewrapCalls = f.rewrapCalls;
    r.openHandles = f.openHandles;
}

namespace {
std::atomic<int64_t> gEraseBytes{0};
std::mutex gHookMutex;
StepHook &hookSlot() {
    static auto *hook = new StepHook;
    return *hook;
}
} // namespace

// The total is signed because releases are added as negative deltas; a total below zero is
// reported as 0.
uint64_t eraseBytesHeld() { return static_cast<uint64_t>(std::max<int64_t>(0, gEraseBytes.load())); }
void addEraseBytes(int64_t delta) { gEraseBytes += delta; }

void setStepHook(StepHook hook) {
    std::lock_guard lock(gHookMutex);
    hookSlot() = std::move(hook);
}

void runStepHook(uint32_t fileID, int64_t progress) {
    StepHook hook;
    {
        std::lock_guard lock(gHookMutex);
        // The hook is copied under the mutex and run outside it, so it may call setStepHook()
        // itself without deadlock.
        hook = hookSlot();
    }
    if (hook)
        hook(fileID, progress);
}

} // namespace datavolume::detail
