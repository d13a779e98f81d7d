// The device side of the protected data volume: the model's table written and read back directly.
#include <datavolume/protected_volume_control.h>

#include "volume_model.h"

#include <xpc/notify.h>

#include <algorithm>

namespace datavolume::control {

using namespace platform;
using detail::LockedModel;

// Seeds, reads and edits the table of modelled files, volume flags and call faults. Functions that
// touch the table open a LockedModel, work on the mapped memory and give up the lock when that
// object goes out of scope. Seeding and setting flags or faults create a missing table, while the
// readers treat it as an empty volume. Lookups rely on ascending file identifiers, which seeding
// sets up by sorting a copy and an update keeps.
Status seedProtectedVolume(const std::vector<ProtectedVolumeFile> &files, uint32_t flags) {
    std::vector<ProtectedVolumeFile> sorted = files;
    std::sort(sorted.begin(), sorted.end(), [](auto &a, auto &b) { return a.fileID < b.fileID; });
    PLATFORM_TRY_ASSIGN(auto model, LockedModel::open(true));
    *model->header() = detail::ModelHeader{};
    // The header blanked above is carried over by resize(), so old flags, faults and call counts
    // are gone. The table is mapped anew here, so header() and records() must be fetched again
    // afterwards.
    PLATFORM_TRY(model->resize(static_cast<uint32_t>(sorted.size())));
    model->header()->flags = flags;
    for (size_t i = 0; i < sorted.size(); ++i)
        detail::fromFile(sorted[i], model->records()[i]);
    return {};
}

std::vector<ProtectedVolumeFile> protectedFilesOfClasses(uint32_t firstID, uint32_t perClass,
                                                         std::vector<int> classes) {
    std::vector<ProtectedVolumeFile> out;
    // Identifiers run on across the classes: firstID 10, perClass 3 and classes {1, 2} give 10 to
    // 12 in class 1 and 13 to 15 in class 2.
    uint32_t id = firstID;
    for (int c : classes)
        for (uint32_t i = 0; i < perClass; ++i) {
            ProtectedVolumeFile f;
            f.fileID = id++;
            f.protectionClass = c;
            out.push_back(f);
        }
    return out;
}

std::vector<ProtectedVolumeFile> protectedVolumeFiles() {
    std::vector<ProtectedVolumeFile> out;
    auto model = LockedModel::open(false);
    if (!model.ok() || !(*model)->header())
        return out;
    for (uint32_t i = 0; i < (*model)->header()->fileCount; ++i)
        out.push_back(detail::toFile((*model)->records()[i]));
    return out;
}

std::optional<ProtectedVolumeFile> protectedVolumeFile(uint32_t fileID) {
    auto model = LockedModel::open(false);
    if (!model.ok())
        return std::nullopt;
    if (auto *r = (*model)->find(fileID))
        return detail::toFile(*r);
    return std::nullopt;
}

Status updateProtectedVolumeFile(uint32_t fileID, const std::function<void(ProtectedVolumeFile &)> &change) {
    PLATFORM_TRY_ASSIGN(auto model, LockedModel::open(false));
    auto *r = model->find(fileID);
    if (!r)
        return Error::posix(ENOENT, "file " + std::to_string(fileID));
    ProtectedVolumeFile f = detail::toFile(*r);
    // The callback edits a copy while the table is still locked. It must not call a function that
    // opens the table, since that second flock would wait for this one.
    change(f);
    f.fileID = fileID; // the order of the table stays
    detail::fromFile(f, *r);
    return {};
}

uint32_t protectedVolumeFlags() {
    auto model = LockedModel::open(false);
    return model.ok() && (*model)->header() ? (*model)->header()->flags : 0;
}

Status setProtectedVolumeFlags(uint32_t flags) {
    PLATFORM_TRY_ASSIGN(auto model, LockedModel::open(true));
    model->header()->flags = flags;
    return {};
}

Status failVolumeCall(VolumeCall call, int error, uint32_t count, uint32_t skip) {
    PLATFORM_TRY_ASSIGN(auto model, LockedModel::open(true));
    // Only the script is replaced; the running total in calls stays as it was.
    auto &f = model->header()->faults[static_cast<size_t>(call)];
    f.error = error;
    f.count = count;
    f.skip = skip;
    return {};
}

uint32_t volumeCallCount(VolumeCall call) {
    auto model = LockedModel::open(false);
    return model.ok() && (*model)->header() ? (*model)->header()->faults[static_cast<size_t>(call)].calls : 0;
}

uint32_t openVolumeHandles() {
    uint32_t n = 0;
    for (const auto &f : protectedVolumeFiles())
        n += f.openHandles;
    return n;
}

Status fireLowDisk(uint32_t mask) {
    namespace notify = xpc::notify;
    int token = 0;
    // Setting the state needs a token, hence a registration whose handler does nothing. The mask
    // is set before the post so that a woken listener can already read it.
    if (notify::registerDispatch(kLowDiskNotification, &token, Queue::global(), [](int) {}) !=
        notify::NOTIFY_STATUS_OK)
        return Error::posix(EIO, "low-disk registration");
    (void)notify::setState(token, mask);
    const auto posted = notify::post(kLowDiskNotification);
    (void)notify::cancel(token);
    if (posted != notify::NOTIFY_STATUS_OK)
        return Error::posix(EIO, "low-disk post");
    return {};
}

} // namespace datavolume::control
