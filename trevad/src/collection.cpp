// Collection into chunk folders: listings of 262,144 identifiers a batch, spread over chunk files.
#include <TrevadShared/collection.h>

#include <TrevadShared/chunks.h>
#include <TrevadShared/logging.h>
#include <TrevadShared/paths.h>
#include <TrevadShared/volume.h>

#include <datavolume/protected_volume.h>

#include <foundation/files.h>
#include <foundation/log.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace trevad {

using namespace platform;

namespace {

// Lists the files that still need key work into chunk folders and moves the status word to match
// what was found. mountTimeCollection acts on bit 5: it handles either the file-key stage alone or
// the migrated and rewrap stages together, since file-key and migrated chunks share the same three
// folders. For each class, collectClass gathers the whole listing in memory, then writes it out
// and fills in that type's record. If the folders or a listing fail, the function returns with bit
// 5 still set, so the next run collects again.
constexpr const char *kBackupCaches[] = {
    "/private/var//keybags/backup_keys_cache.db",
    "/private/var//keybags/backup_keys_cache_old.db",
    "/private/var//keybags/backup/backup_keys_cache.db",
    "/private/var//keybags/backup/backup_keys_cache_old.db",
};

// Sole owner of a descriptor, with -1 for none, which lets the array of six start out empty.
// Declaring the moves rules out copies, so no descriptor is closed twice.
class Folder {
public:
    explicit Folder(int fd = -1) : fd_(fd) {}
    ~Folder() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Folder(Folder &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    // Swapping hands the old descriptor to the source, whose destructor closes it.
    Folder &operator=(Folder &&o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The six folders, made and emptied.
Result<std::array<Folder, 6>> prepareFolders() {
    auto top = openTrevadFolder(true);
    if (!top.ok()) {
        _TVDLog(kLogError, "Could not create trevad chunk dir: %s", top.error().description().c_str());
        return top.error();
    }
    // Takes over the raw descriptor, so the parent is closed on every return path; the subfolders
    // stay open on their own descriptors.
    Folder parent(*top);
    std::array<Folder, 6> out;
    for (int i = 0; i < 6; ++i) {
        // Indexes 0 to 5 stand for types 0, 1, 2, 6, 7 and 8, because types 3 to 5 reuse the first
        // three folders. Index 4 becomes type 7, RB_chunks.
        const char *name = chunkFolderName(i < 3 ? i : i + 3);
        auto fd = openPrivateSubfolder(parent.get(), name, true);
        if (!fd.ok()) {
            _TVDLog(kLogError, "Could not create trevad chunk dir: %s", fd.error().description().c_str());
            return fd.error();
        }
        out[i] = Folder(*fd);
        (void)emptyChunkFolder(out[i].get(), std::string(kTrevadFolder) + "/" + name);
    }
    return out;
}

// Classes A, B and C give 1, 2 and 4; type 7 is class B again and gives 2.
uint32_t classBit(int type) { return 1u << (type % 3); }

// One group of three types (A, B, C of the file-key, migrated or rewrap records).
Result<uint64_t> collectGroup(StatusStore &status, int firstType, const std::array<Folder, 6> &folders,
                              uint32_t selectionFlag, const char *line) {
    uint64_t overall = 0;
    for (int t = firstType; t < firstType + 3; ++t) {
        // Cleared before listing, so a failed listing can't leave an earlier run's counts behind.
        // It also resets NumRolled, which collectClass doesn't touch.
        status.update([&](TrevadStatus &s) { s.records[t] = {}; }, false);
        // Must match the order built by prepareFolders: the third rewrap type gives 3 + 2, index
        // 5, RC_chunks.
        const int folder = (firstType >= kTypeRWA ? 3 : 0) + t % 3;
        PLATFORM_TRY_ASSIGN(uint64_t total,
                            collectClass(status, t, folders[folder].get(), selectionFlag | classBit(t)));
        overall += total;
        // The caller's format string has to take an int and then two unsigned long long values, in
        // this order.
        _TVDLog(kLogDebug, line, t % 3 + 1, static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(overall));
    }
    return overall;
}

} // namespace

// Returns the number of identifiers listed, not the number written to chunks. The caller must have
// cleared the type's record and emptied the folder.
Result<uint64_t> collectClass(StatusStore &status, int type, int folderFd, uint32_t selection) {
    log::toStdout("In gather\n");
    const int cls = type % 3 + 1;
    std::vector<std::vector<uint32_t>> batches;
    uint64_t total = 0;
    datavolume::CPListIDsRequest request;
    request.selection = selection;
    // The version bound is passed only when the selection asks for it; otherwise it is 0.
    request.keyOSVersionBound =
        selection & datavolume::kListSelectKeyOSVersion ? datavolume::kKeyOSVersionBound : 0;
    for (;;) {
        std::vector<uint32_t> batch(kBatchIdentifiers);
        // The count goes in as the buffer's capacity and comes back as the number of identifiers
        // found, so it is set again for each call.
        request.count = static_cast<uint32_t>(kBatchIdentifiers);
        request.buffer = batch.data();
        if (int e = datavolume::volumeControl(kDataVolume, datavolume::HFSIOC_CP_LIST_IDS, &request)) {
            // An interrupted call is repeated with a new buffer; batches already gathered are
            // kept.
            if (e == EINTR) {
                _TVDLog(kLogDebug, "HFSIOC_CP_LIST_IDS failed with EINTR retrying");
                continue;
            }
            _TVDLog(kLogError, "HFSIOC_CP_LIST_IDS failed with error %s", std::strerror(e));
            log::toStderr(platform::format("fsctl() returned %d: %s\n", -1, std::strerror(e)));
            return Error::posix(e, "HFSIOC_CP_LIST_IDS");
        }
        // Reached when there is nothing to list or the total is an exact multiple of the batch
        // size: 524,288 identifiers come as two full batches and then an empty one.
        if (request.count == 0) {
            _TVDLog(kLogDebug, "no fileid list in batchcount:%zu, total:%llu", batches.size(),
                    static_cast<unsigned long long>(total));
            break;
        }
        const uint32_t n = request.count;
        batch.resize(n);
        batches.push_back(std::move(batch));
        total += n;
        _TVDLog(kLogDebug, "(%d)batch:%zu, count:%u, total:%llu", cls, batches.size(), n,
                static_cast<unsigned long long>(total));
        // A short batch is the last. 300,000 identifiers arrive as 262,144 and then 37,856, with
        // no third call.
        if (n != kBatchIdentifiers)
            break;
    }
    // With nothing to roll no chunk file is written, not even an empty one.
    if (total == 0) {
        status.update([&](TrevadStatus &s) { s.records[type] = {}; }, false);
        _TVDLog(kLogDebug, "No files to roll in clas %d", cls);
        return total;
    }
    _TVDLog(kLogDebug, "Total fileids to roll (class=%d) is %lld", cls, static_cast<long long>(total));
    status.update(
        [&](TrevadStatus &s) {
            auto &r = s.records[type];
            r.TotalFile = total;
            r.NumPending = total;
            r.NumFailed = 0;
            r.TotalBytes = 0;
        },
        false);
    _TVDLog(kLogDebug, "Dumping fileids");
    // One writer serves all batches, so chunk numbers run on from batch to batch instead of
    // starting over and replacing earlier files.
    ChunkWriter writer(folderFd);
    for (const auto &batch : batches)
        if (!writer.writeBatch(batch.data(), batch.size(), batch.size() == kBatchIdentifiers))
            break;
    _TVDLog(kLogDebug, "Wrote out %qd entries in %d chunk(s)", static_cast<long long>(total),
            writer.chunksWritten());
    status.update(
        [&](TrevadStatus &s) { s.records[type].NumChunks = static_cast<uint64_t>(writer.chunksWritten()); });
    const auto r = status.snapshot().records[type];
    _TVDLog(kLogDebug, "dpstat total=%llu,pending=%llu,chunks=%llu,numrolled=%llu",
            static_cast<unsigned long long>(r.TotalFile), static_cast<unsigned long long>(r.NumPending),
            static_cast<unsigned long long>(r.NumChunks), static_cast<unsigned long long>(r.NumRolled));
    return total;
}

Status mountTimeCollection(StatusStore &status) {
    const bool rewrapped = volumeRewrapped();
    // The volume already carries the rewrap flag although the status doesn't show class keys as
    // rolled. Those stages are closed before the word is read below, so the rewrap collection is
    // skipped too.
    if (!bit(status.word(), 18) && rewrapped) {
        _TVDLog(kLogDebug, "Rewrap bit set. Skipping class roll, rewrap, keychain roll");
        status.update([](TrevadStatus &s) {
            // The value is laid over the bit range from its low end: 0xC on bits 16 to 19 sets 18
            // and 19 and clears 16 and 17.
            setBits(s.word, 16, 19, 0xC);
            setBits(s.word, 44, 47, 0xC);
            setBits(s.word, 56, 59, 0xC);
        });
    }
    logRewrapFlag(rewrapped);
    if (!bit(status.word(), 5))
        return {};
    PLATFORM_TRY_ASSIGN(auto folders, prepareFolders());
    _TVDLog(kLogDebug, "Collecting fileIDS");
    // Read once, so the branches below are chosen from the state before any collection changed it.
    const uint64_t word = status.word();
    // Bit 28 asks for the file-key stage and bit 30 says it is over. This branch returns at its
    // end, so bit 5 has to be set again before migrated or rewrap files are collected.
    if (bit(word, 28) && !bit(word, 30)) {
        _TVDLog(kLogDebug, "Collecting fileIDS for File Key Roll");
        status.update([](TrevadStatus &s) { s.totalFiles = s.filesRolled = 0; }, false);
        uint64_t overall = 0;
        for (int t = kTypeA; t <= kTypeC; ++t) {
            status.update([&](TrevadStatus &s) { s.records[t] = {}; }, false);
            PLATFORM_TRY_ASSIGN(
                uint64_t total,
                collectClass(status, t, folders[t].get(), datavolume::kListSelectKeyOSVersion | classBit(t)));
            overall += total;
            status.update([&](TrevadStatus &s) { s.totalFiles += total; }, false);
            _TVDLog(kLogDebug, "Files(DPClass:%d) to roll:%llu; Overall total:%llu ", t + 1,
                    static_cast<unsigned long long>(total), static_cast<unsigned long long>(overall));
        }
        // Cleared only after all three classes are listed; a failure in the loop returns earlier
        // and keeps the request.
        status.update([](TrevadStatus &s) { clearBit(s.word, 5); });
        if (overall > 0) {
            _TVDLog(kLogDebug, "File Key roll Pending");
            _TVDLog(kLogDebug, "Trying to set Auto Roll");
            // Automatic rolling is requested before the status says that the roll is pending.
            setAutomaticKeyRoll(true);
            status.update([](TrevadStatus &s) {
                setBit(s.word, 6);
                setBit(s.word, 29);
                setBit(s.word, 53);
            });
            _TVDLog(kLogDebug, "Purging Backup keys Cache files");
            // A cache that can't be removed, for instance because it doesn't exist, doesn't stop
            // the others.
            for (const char *cache : kBackupCaches)
                (void)files::removeItem(cache);
            // The value 4 on bits 52 to 54 sets 54 and clears 52 and 53, so bit 53, set above,
            // stands only while the caches are being purged.
            status.update([](TrevadStatus &s) { setBits(s.word, 52, 54, 4); });
        } else {
            _TVDLog(kLogDebug, "No file to file key roll, completing the task");
            status.update([](TrevadStatus &s) {
                setBits(s.word, 28, 31, 0xC);
                setBits(s.word, 32, 35, 0xC);
                setBits(s.word, 48, 51, 0xC);
                setBits(s.word, 52, 55, 0xC);
                // With nothing to roll there is no rewrap and no keychain stage to wait for.
                setBits(s.word, 44, 47, 0xC);
                setBits(s.word, 56, 59, 0xC);
            });
            // The mark is made only if the flag was missing and setting it succeeded; a flag
            // already present needs no new mark here.
            if (!volumeRewrapped() && setVolumeRewrapped() == 0) {
                status.update([](TrevadStatus &s) { applyMark(s, Mark::VolumeRewrapped); });
            }
        }
        _TVDLog(kLogDebug, "Found %llu number of files to file key roll",
                static_cast<unsigned long long>(overall));
        return {};
    }
    if (bit(word, 48) && !bit(word, 50)) {
        _TVDLog(kLogDebug, "Collecting fileIDS for Migrated content");
        PLATFORM_TRY_ASSIGN(uint64_t found,
                            collectGroup(status, kTypeMA, folders, datavolume::kListSelectKeyOSVersion,
                                         "Migrated Files(DPClass:%d) to roll:%llu; Overall total:%llu "));
        // Works on the live word inside the update, so the file-key bits tested here are current,
        // not those of the earlier copy.
        status.update([&](TrevadStatus &s) {
            if (found > 0) {
                setBit(s.word, 49);
                return;
            }
            // Bit 31 is tested first because a stage closed with 0xC has both 30 and 31 set. If
            // bits 28 to 31 hold 0xC, the stage in bits 32 to 35 is closed as well; if they hold
            // 0x4, only bit 32 is set; with neither bit, that stage is left alone.
            if (bit(s.word, 31))
                setBits(s.word, 32, 35, 0xC);
            else if (bit(s.word, 30))
                setBit(s.word, 32);
            setBits(s.word, 48, 51, 0xC);
        });
        if (found == 0)
            _TVDLog(kLogDebug, "No Migrated content, completing the task");
        _TVDLog(kLogDebug, "Found %llu number of Migrated files to file key roll",
                static_cast<unsigned long long>(found));
    }
    // This can follow the migrated stage in the same run, because rewrap chunks go to the R
    // folders and don't mix with the others.
    if (bit(word, 44) && !bit(word, 46)) {
        _TVDLog(kLogDebug, "Collecting fileIDS for Rewrap content");
        PLATFORM_TRY_ASSIGN(uint64_t found,
                            collectGroup(status, kTypeRWA, folders, datavolume::kListSelectRewrap,
                                         "Rewrap Files(DPClass:%d) to roll:%llu; Overall total:%llu "));
        status.update([&](TrevadStatus &s) {
            if (found > 0)
                setBit(s.word, 45);
            else
                setBits(s.word, 44, 47, 0xC);
        });
        if (found == 0)
            _TVDLog(kLogDebug, "No Rewrap content, completing the task");
        _TVDLog(kLogDebug, "Found %llu number of rewrap files to cprewrap",
                static_cast<unsigned long long>(found));
    }
    // Also reached when neither stage applied, so a request with nothing to collect is not
    // repeated.
    status.update([](TrevadStatus &s) { clearBit(s.word, 5); });
    return {};
}

} // namespace trevad
