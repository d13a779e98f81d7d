// The model's table: a header of volume flags and call faults, then one record per file in
// file-identifier order, mapped shared and held under an exclusive lock for one call.
#pragma once

#include <datavolume/protected_volume.h>

#include <cstdint>
#include <memory>

namespace datavolume::detail {

using platform::Result;
using platform::Status;

struct CallFault {
    int32_t error = 0;
    uint32_t count = 0;
    uint32_t skip = 0;
    uint32_t calls = 0;
};

struct ModelHeader {
    uint32_t magic = 0;
    uint32_t fileCount = 0;
    uint32_t flags = 0;
    uint32_t reserved = 0;
    CallFault faults[static_cast<size_t>(VolumeCall::Count)];
};

struct ModelRecord {
    uint32_t fileID;
    uint8_t protectionClass;
    uint8_t directory;
    uint8_t exists;
    uint8_t needsRewrap;
    uint32_t keyVersion;
    int32_t answerErrno;
    uint32_t steps;
    uint32_t stepsDone;
    uint8_t rollStarted;
    uint8_t pad[3];
    uint32_t keyRollCalls;
    uint32_t rewrapCalls;
    uint32_t openHandles;
};

inline constexpr uint32_t kModelMagic = 0x4c4f5650; // "PVOL"

// The table mapped and locked for the life of the object; an absent table reads as an empty volume
// (header() null) unless `create` makes it.
class LockedModel {
public:
    static Result<std::unique_ptr<LockedModel>> open(bool create);
    ~LockedModel();
    ModelHeader *header() const { return header_; }
    ModelRecord *records() const;
    ModelRecord *find(uint32_t fileID) const;
    // Replaces the table with `count` records (left zeroed for the caller to fill).
    Status resize(uint32_t count);
    // Counts the call and answers its scripted errno, if any.
    int takeFault(VolumeCall call) const;

private:
    LockedModel(int fd) : fd_(fd) {}
    Status map();
    int fd_;
    size_t size_ = 0;
    ModelHeader *header_ = nullptr;
};

ProtectedVolumeFile toFile(const ModelRecord &r);
void fromFile(const ProtectedVolumeFile &f, ModelRecord &r);

// In-process bytes held by erase files on a modelled volume.
uint64_t eraseBytesHeld();
void addEraseBytes(int64_t delta);

using StepHook = std::function<void(uint32_t, int64_t)>;
void setStepHook(StepHook hook);
void runStepHook(uint32_t fileID, int64_t progress);

} // namespace datavolume::detail
