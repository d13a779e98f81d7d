// Chunk files written exclusively and read memory-mapped from their folder's descriptor.
#include <TrevadShared/chunks.h>

#include <TrevadShared/logging.h>
#include <TrevadShared/paths.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trevad {

using namespace platform;

// Stores file identifiers as numbered chunk files and reads them back, working relative to an open
// folder descriptor. ChunkWriter splits a batch into full chunks plus one shorter chunk at the end
// of a listing; listChunks returns the names in the order they were written, and readChunk decodes
// one of them. The byte order is fixed by writeChunk and readChunk together, so a change to one
// needs the same change in the other.
const char *chunkFolderName(int type) {
    static constexpr const char *kNames[] = {"A_chunks",  "B_chunks",  "C_chunks",
                                             "RA_chunks", "RB_chunks", "RC_chunks"};
    const int cls = type % 3;
    // Types 0 to 2 and 3 to 5 share the first three folders, and types from 6 on use the R
    // folders. Type 4 gives index 1, B_chunks; type 7 gives 3 + 1, RB_chunks.
    return kNames[(type >= 6 ? 3 : 0) + cls];
}

bool ChunkWriter::writeChunk(const uint32_t *ids, size_t count) {
    const std::string name = std::to_string(next_++);
    // A chunk left by an earlier run under this number is replaced, never written through.
    ::unlinkat(folderFd_, name.c_str(), 0);
    int fd = ::openat(folderFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        _TVDLog(kLogError, "failed to open %s: %s", name.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> bytes(count * 4);
    // Least significant byte first, whatever the machine: 0x01020304 is stored as 04 03 02 01.
    for (size_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<uint8_t>(ids[i] >> (8 * b));
    // An empty chunk skips the write and counts as success, leaving a file of length zero.
    ssize_t n = bytes.empty() ? 0 : ::write(fd, bytes.data(), bytes.size());
    // Saved at once, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size())) {
        // A short write sets no errno, so it is reported as EIO.
        _TVDLog(kLogError, "short chunk write: %s (%s)", name.c_str(), std::strerror(n < 0 ? error : EIO));
        return false;
    }
    _TVDLog(kLogDebug, "completed chunk write: %s size %zu", name.c_str(), bytes.size());
    return true;
}

// A batch that isn't full ends with one more chunk, even an empty one: two chunks' worth plus 5
// identifiers gives two full chunks and one of 5. A full batch must divide exactly into
// kChunksPerBatch chunks, because nothing left after the loop is written for it.
bool ChunkWriter::writeBatch(const uint32_t *ids, size_t count, bool fullBatch) {
    size_t at = 0;
    for (size_t chunk = 0; chunk < kChunksPerBatch && count - at >= kChunkIdentifiers; ++chunk) {
        if (!writeChunk(ids + at, kChunkIdentifiers))
            return false;
        at += kChunkIdentifiers;
    }
    if (!fullBatch)
        return writeChunk(ids + at, count - at);
    return true;
}

Result<std::vector<uint32_t>> readChunk(int folderFd, const std::string &name) {
    int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, name);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error::posix(EACCES, name);
    }
    std::vector<uint32_t> ids;
    // Bytes beyond one chunk's worth are ignored. Files under 4 bytes hold no identifier and give
    // an empty list; they also skip mmap, which rejects a length of zero.
    const size_t size = std::min<size_t>(static_cast<size_t>(st.st_size), kChunkIdentifiers * 4);
    if (size >= 4) {
        void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            int e = errno;
            ::close(fd);
            return Error::posix(e, name);
        }
        const auto *bytes = static_cast<const uint8_t *>(map);
        // A trailing partial identifier is dropped: 10 bytes give two identifiers. The end value
        // stops the loop early and is not returned.
        for (size_t i = 0; i + 4 <= size; i += 4) {
            const uint32_t id = static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                                static_cast<uint32_t>(bytes[i + 2]) << 16 |
                                static_cast<uint32_t>(bytes[i + 3]) << 24;
            if (id == kChunkEnd)
                break;
            ids.push_back(id);
        }
        ::munmap(map, size);
    }
    ::close(fd);
    return ids;
}

namespace {

template <typename F> Status eachEntry(int folderFd, const std::string &path, F &&f) {
    // Opening "." gives a separate descriptor with its own read position, which closedir can close
    // without touching the caller's folderFd.
    int fd = ::openat(folderFd, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        int e = errno;
        // fdopendir takes the descriptor over only when it succeeds, so after a failure it still
        // has to be closed here.
        if (fd >= 0)
            ::close(fd);
        _TVDLog(kLogError, "opendir(%s) failed: %s", path.c_str(), std::strerror(e));
        return Error::posix(e, path);
    }
    while (dirent *e = ::readdir(dir))
        if (e->d_name[0] != '.')
            f(std::string(e->d_name));
    if (::closedir(dir) != 0)
        _TVDLog(kLogError, "closedir(%s) failed: %s", path.c_str(), std::strerror(errno));
    return {};
}

} // namespace

Result<std::vector<std::string>> listChunks(int folderFd) {
    std::vector<std::string> names;
    PLATFORM_TRY(
        eachEntry(folderFd, "chunk folder", [&](std::string name) { names.push_back(std::move(name)); }));
    // Shorter names first, then by text, which is numeric order for numbers without leading zeros:
    // 9 comes before 10.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

Status emptyChunkFolder(int folderFd, const std::string &path) {
    // Names are gathered before anything is removed, because unlinking during readdir can affect
    // what it returns.
    std::vector<std::string> names;
    PLATFORM_TRY(eachEntry(folderFd, path, [&](std::string name) { names.push_back(std::move(name)); }));
    // Each name is tried as a file, then as an empty directory. What can't be removed is logged
    // and the call still succeeds; names starting with a dot are not listed at all.
    for (const auto &name : names)
        if (::unlinkat(folderFd, name.c_str(), 0) != 0 &&
            ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0)
            _TVDLog(kLogError, "could not unlink %s: %s", name.c_str(), std::strerror(errno));
    return {};
}

} // namespace trevad
