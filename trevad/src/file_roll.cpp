// Rolling chunk files: a failing file never stops its chunk, only a suspension stops the type, and
// a chunk is removed (and its files counted) only when every file in it rolled.
#include <TrevadShared/file_roll.h>

#include <TrevadShared/chunks.h>
#include <TrevadShared/class_keys.h>
#include <TrevadShared/logging.h>
#include <TrevadShared/paths.h>
#include <TrevadShared/volume.h>

#include <datavolume/protected_volume.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace trevad {

using namespace platform;

namespace {

bool lockAllows(const TrevadContext &c) { return c.unlockedNow() || isMigratorRun.load(); }
bool powerAllows(const TrevadContext &c) { return c.unlockedSinceBoot != 0 && c.externalPower; }

int64_t progressOf(const datavolume::KeyRollRequest &r) {
    int64_t v = 0;
    std::memcpy(&v, r.data() + 16, 8);
    return v;
}

void logRecord(const char *format, int type, const TrevadRollRecord &r) {
    _TVDLog(kLogDebug, format, type + 1, type % 3 + 1, static_cast<unsigned long long>(r.NumChunks),
            static_cast<unsigned long long>(r.NumRolled), static_cast<unsigned long long>(r.TotalFile));
}

enum class ChunkEnd { Finished, Failures, Suspended, Unreadable };

} // namespace

int roll_afile(TrevadContext &c, uint32_t fileID, int classIndex, bool rewrap) {
    _TVDLog(kLogDebug, "roll_afile %d", static_cast<int>(fileID));
    auto conditionMet = [&](const char *line) {
        if (classIndex <= 2 && !lockAllows(c)) {
            _TVDLog(kLogDebug, line, c.lockState.load());
            return false;
        }
        if (classIndex == 3 && !powerAllows(c)) {
            _TVDLog(kLogDebug, "roll_afile checkpower failed: %d", c.externalPower ? 1 : 0);
            return false;
        }
        return true;
    };
    if (!conditionMet("roll_afile checklockstate failed: %d"))
        return 1;
    auto opened = datavolume::openByID(c.volumeID, fileID);
    if (!opened.handle) {
        _TVDLog(kLogDebug, "roll_afile openbyid failed(err=%d) failed: %d", opened.error,
                static_cast<int>(fileID));
        return opened.error;
    }
    datavolume::KeyRollRequest request{};
    request[0] = 1;
    if (int e = opened.handle->keyRoll(request))
        return e;
    uint32_t startNeeded = 0;
    std::memcpy(&startNeeded, request.data() + 12, 4);
    if (startNeeded == 1) {
        const uint32_t start = 2;
        std::memcpy(request.data() + 4, &start, 4);
        request[8] = 1;
        if (int e = opened.handle->keyRoll(request)) {
            _TVDLog(kLogDebug, "roll_afile HFS_KR_OP_START failed(err=%d) failed: %d", e,
                    static_cast<int>(fileID));
            return e;
        }
    } else if (rewrap) {
        uint32_t id = fileID;
        if (int e = datavolume::volumeControl(kDataVolume, datavolume::HFSIOC_OP_CPFORCEREWRAP, &id)) {
            _TVDLog(kLogDebug, "roll_afile HFSIOC_OP_CPFORCEREWRAP failed(err=%d) failed: %d", e,
                    static_cast<int>(fileID));
            return e;
        }
        return 0;
    }
    std::memset(request.data() + 4, 0, 4);
    request[8] = 2;
    while (progressOf(request) != -1) {
        if (int e = opened.handle->keyRoll(request)) {
            _TVDLog(kLogDebug, "roll_afile HFSIOC_KEY_ROLL failed(err=%d) failed: %d", e,
                    static_cast<int>(fileID));
            return e;
        }
        if (!conditionMet("roll_afile checklockstate(1) failed: %d"))
            return 1;
    }
    return 0;
}

void rollTypes(TrevadContext &c, int from, int to, bool rewrap) {
    uint64_t rolledAny = 0;
    for (int type = from; type <= to; ++type) {
        const int classIndex = type % 3 + 1;
        if (classIndex <= 2 && !lockAllows(c))
            continue;
        TrevadRollRecord r = c.status.snapshot().records[type];
        logRecord("(Type:%d-Class %d)->chunks:%llu, rolled:%llu, total:%llu", type, r);
        c.status.update([&](TrevadStatus &s) { s.records[type].SUSPReason = 0; }, false);
        uint64_t rolled = 0;
        bool force = false;
        bool listed = false;
        std::vector<std::string> chunks;
        int folderFd = -1;
        if (r.NumChunks == 0) {
            if (r.TotalFile != 0)
                force = true;
            else
                _TVDLog(kLogDebug, "Nothing roll for protection type:%d-class:%d; %@", type + 1, classIndex,
                        chunkFolderName(type));
        } else if (r.finished()) {
            _TVDLog(kLogDebug, "Nothing roll for protection type:%d-class:%d; %@", type + 1, classIndex,
                    chunkFolderName(type));
        } else {
            auto top = openTrevadFolder(false);
            auto folder = top.ok() ? openPrivateSubfolder(*top, chunkFolderName(type), false) : top;
            if (top.ok())
                ::close(*top);
            auto names = folder.ok() ? listChunks(*folder) : Result<std::vector<std::string>>(folder.error());
            if (!names.ok()) {
                _TVDLog(kLogError, "could not get contents of %@: %@", chunkFolderName(type), names.error());
                if (folder.ok())
                    ::close(*folder);
                continue;
            }
            folderFd = *folder;
            chunks = std::move(names).value();
            listed = true;
            _TVDLog(kLogDebug, "found %lu chunk(s) in %@", static_cast<unsigned long>(chunks.size()),
                    chunkFolderName(type));
            if (chunks.empty() && r.TotalFile != 0)
                force = true;
        }
        if (force) {
            const uint64_t n = r.TotalFile >= r.NumRolled ? r.TotalFile - r.NumRolled : 0;
            _TVDLog(kLogDebug, "Nothing to roll since no chunks, updating count by %d for class:%d",
                    static_cast<int>(n), classIndex);
            c.status.mark(Mark::TypeForcedComplete, type);
            logRecord("Force complete: (Type:%d-Class %d)->chunks:%llu, rolled:%llu, total:%llu", type,
                      c.status.snapshot().records[type]);
            rolled = n;
        } else if (listed) {
            uint64_t failures = 0;
            for (const auto &name : chunks) {
                auto ids = readChunk(folderFd, name);
                if (!ids.ok()) {
                    _TVDLog(kLogError, "could not read %@: %@", name, ids.error());
                    break;
                }
                uint64_t successes = 0;
                bool failed = false;
                int suspend = 0;
                for (uint32_t id : *ids) {
                    const int result = roll_afile(c, id, classIndex, rewrap);
                    if (result == 0 || result == ENOENT || result == EISDIR) {
                        ++successes;
                        _TVDLog(kLogDebug,
                                result == 0 ? "roll_afile completed %d" : "roll_afile %d nonexisting",
                                static_cast<int>(id));
                        continue;
                    }
                    if (result == ENOSPC) {
                        suspend = 3;
                        _TVDLog(kLogDebug, "suspending file roll due to ENOSPC");
                    } else if (result == 1 && classIndex <= 2 && !lockAllows(c)) {
                        suspend = 1;
                        _TVDLog(kLogDebug, "suspending file roll due to lockstate failure");
                    } else if (result == 1 && classIndex == 3 && !powerAllows(c)) {
                        suspend = 2;
                        _TVDLog(kLogDebug, "suspending file roll due to powersrouce failure");
                    }
                    if (suspend)
                        break;
                    if (result != 1)
                        _TVDLog(kLogDebug, "fsctl failed: %s", std::strerror(result));
                    _TVDLog(kLogDebug, "roll_afile(1) returns error(%d):%s, continuing roll", result,
                            std::strerror(result));
                    c.status.mark(Mark::FileFailed, type);
                    ++failures;
                    failed = true;
                }
                if (suspend) {
                    c.status.update(
                        [&](TrevadStatus &s) { s.records[type].SUSPReason = static_cast<uint64_t>(suspend); },
                        false);
                    break;
                }
                if (failed) {
                    _TVDLog(kLogDebug, "Some failures for file key roll in the chunk, leaving the total "
                                       "numrolled unchanged for the chunk");
                    _TVDLog(kLogDebug, "%s chunk %@", "skipped", name);
                    continue;
                }
                if (::unlinkat(folderFd, name.c_str(), 0) == 0) {
                    _TVDLog(kLogDebug, "Chunk removed: succcount: %qd", static_cast<long long>(successes));
                    c.status.mark(Mark::ChunkFinished, type, successes);
                    const auto now = c.status.snapshot().records[type];
                    _TVDLog(kLogDebug,
                            "Chunk removed:Num chunks left:%llu, dps_numrolled:%qd,dps_numpending:%qd",
                            static_cast<unsigned long long>(now.NumChunks),
                            static_cast<long long>(now.NumRolled), static_cast<long long>(now.NumPending));
                    rolled += successes;
                } else {
                    _TVDLog(kLogError, "remove %@ failed: %@", name, std::string(std::strerror(errno)));
                }
                _TVDLog(kLogDebug, "%s chunk %@", "finished", name);
            }
            c.status.mark(Mark::Save);
            _TVDLog(kLogDebug, "(Class %d)rolled %qd files, %qd failures; %d total rolled", classIndex,
                    static_cast<long long>(rolled), static_cast<long long>(failures),
                    static_cast<int>(rolled));
        }
        if (folderFd >= 0)
            ::close(folderFd);
        c.status.update([&](TrevadStatus &s) { s.filesRolled += rolled; });
        rolledAny += rolled;
        const auto s = c.status.snapshot();
        _TVDLog(kLogDebug, "ROLLFILE(Type:%d-Class:%d): rolled:%llu :total:%llu rolled:%llu", type + 1,
                classIndex, static_cast<unsigned long long>(rolled),
                static_cast<unsigned long long>(s.totalFiles),
                static_cast<unsigned long long>(s.filesRolled));
        if (classIndex == 2 && isMigratorRun) {
            migrationSemaphore().signal();
            _TVDLog(kLogDebug, "migrationSemaphore Signal at class B end");
        }
    }
    if (rolledAny > 0) {
        const auto s = c.status.snapshot();
        setMetric("com.corvane.trevad.filetotal", static_cast<int64_t>(s.totalFiles));
        setMetric("com.corvane.trevad.filecount", static_cast<int64_t>(s.filesRolled));
    }
}

void Roll_File_keys(TrevadContext &c) {
    _TVDLog(kLogDebug, "scheduling flags: %d", 0);
    uint64_t w = c.status.word();
    if (bit(w, 29)) {
        rollTypes(c, kTypeA, kTypeC, false);
    } else {
        if (bit(w, 49))
            rollTypes(c, kTypeMA, kTypeMC, false);
        if (bit(c.status.word(), 45))
            rollTypes(c, kTypeRWA, kTypeRWC, true);
    }
    const auto s = c.status.snapshot();
    w = s.word;
    auto unfinished = [&](int first) {
        return !s.records[first].finished() || !s.records[first + 1].finished() ||
               !s.records[first + 2].finished();
    };
    if (bit(w, 30)) {
        if (bit(w, 49) && !bit(w, 50) && unfinished(kTypeMA))
            return;
        c.status.mark(Mark::MigratedContentFinished);
        if (bit(w, 45) && !bit(w, 46) && unfinished(kTypeRWA))
            return;
        c.status.mark(Mark::RewrapContentFinished);
    } else {
        if (unfinished(kTypeA))
            return;
        _TVDLog(kLogDebug, "File Key Roll done, now on to Migarted content and rewrap");
        c.status.mark(Mark::FirstFileKeyPassFinished);
        setMetric("com.corvane.trevad.fsrollphase1", 1);
        setMetric("com.corvane.trevad.filetotal-A", static_cast<int64_t>(s.records[kTypeA].TotalFile));
        setMetric("com.corvane.trevad.filetotal-B", static_cast<int64_t>(s.records[kTypeB].TotalFile));
        setMetric("com.corvane.trevad.filetotal-C", static_cast<int64_t>(s.records[kTypeC].TotalFile));
        if (bit(c.status.word(), 5))
            _TVDLog(kLogDebug, "Need to collect fileIDs again, waiting for reboot.");
    }
    w = c.status.word();
    if (bit(w, 30) && bit(w, 46) && bit(w, 50)) {
        _TVDLog(kLogDebug, "Filekey, migrated content and rewrap Completed, checking keychain class roll");
        if (roll_keychain(c)) {
            _TVDLog(kLogDebug, "Keychain roll  Completed");
            _TVDLog(kLogDebug, "All filekey, migrated content and rewrap, keychain roll Completed");
            _TVDLog(kLogDebug, "Rolling Filekeys completed, clearing autoroll");
            setAutomaticKeyRoll(false);
            c.status.mark(Mark::FileKeyStageFinished);
            (void)removePrivateFile(kRollingMarkerName);
        } else {
            _TVDLog(kLogDebug, "Keychain roll not complete yet");
        }
    }
}

} // namespace trevad
