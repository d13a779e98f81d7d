// The archive form of a copy: the source tree walked through descriptors opened without following
// links, written by libarchive as CPIO "newc" straight into the target (gzip level 6 on request,
// compressed on a few threads: Pakrel/parallel_gzip.h).
#include <Pakrel/copy_options.h>
#include <Pakrel/parallel_gzip.h>

#include "descriptors.h"
#include "hooks.h"

#include <foundation/device_root.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Pakrel {

using detail::Fd;
using detail::listNames;

namespace {

struct ArchiveDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

constexpr int kArchiveGzipLevel = 6;
constexpr unsigned kArchiveGzipWorkers = 4;

// Where the archive's bytes go, with the failure the test seam may have planted.
struct Sink {
    int fd = -1;
    size_t written = 0;
    int failError = 0;
    size_t failAt = 0;
};

// Writes the bytes the seam allows; 0 or an errno (the seam's once it cut the write).
int writeSinkBytes(Sink &sink, const unsigned char *bytes, size_t length) {
    size_t allowed = length;
    if (sink.failAt != 0 && sink.written + length > sink.failAt)
        allowed = sink.failAt > sink.written ? sink.failAt - sink.written : 0;
    for (size_t put = 0; put < allowed;) {
        ssize_t n = ::write(sink.fd, bytes + put, allowed - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        put += static_cast<size_t>(n);
    }
    sink.written += allowed;
    return allowed < length ? sink.failError : 0;
}

// libarchive's bytes, into the sink as they are or through the compressor.
struct Output {
    Sink sink;
    std::unique_ptr<ParallelGzipWriter> gzip;
    int gzipError = 0; // the sink's errno that stopped the compressor

    // 0 or an errno: the sink's, or EIO when zlib failed.
    int compressed(bool ok) const { return ok ? 0 : gzipError ? gzipError : EIO; }
};

la_ssize_t writeToSink(archive *a, void *client, const void *buffer, size_t length) {
    auto *output = static_cast<Output *>(client);
    int error = output->gzip
                    ? output->compressed(output->gzip->write(buffer, length))
                    : writeSinkBytes(output->sink, static_cast<const unsigned char *>(buffer), length);
    if (error) {
        archive_set_error(a, error, "write failed");
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

int archiveError(archive *a) {
    int error = archive_errno(a);
    return error > 0 ? error : EIO;
}

class TreeWriter {
public:
    explicit TreeWriter(archive *a) : archive_(a), entry_(archive_entry_new()) {}

    int writeFolderContents(int folder, const std::string &prefix) {
        std::vector<std::string> names;
        if (int error = listNames(folder, names))
            return error;
        std::sort(names.begin(), names.end()); // bytewise: code-point order for UTF-8 names
        for (const auto &name : names) {
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // vanished since it was listed
            std::string path = prefix.empty() ? name : prefix + "/" + name;
            int error = 0;
            if (S_ISREG(st.st_mode))
                error = writeFile(folder, name, path);
            else if (S_ISDIR(st.st_mode))
                error = writeFolder(folder, name, path);
            if (error)
                return error;
        }
        return 0;
    }

    int writeFile(int folder, const std::string &name, const std::string &path) {
        Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0)
            return errno;
        struct stat st {};
        if (::fstat(file.get(), &st) != 0)
            return errno;
        if (!S_ISREG(st.st_mode))
            return 0; // swapped for something else since it was listed: skipped like any non-file
        if (int error = writeHeader(path, st))
            return error;
        char buffer[1 << 16];
        auto left = static_cast<size_t>(st.st_size);
        while (left > 0) {
            ssize_t got = ::read(file.get(), buffer, std::min(left, sizeof buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return errno;
            if (got == 0)
                break; // shrank while it was read: libarchive pads the entry to its announced size
            if (archive_write_data(archive_, buffer, static_cast<size_t>(got)) < 0)
                return archiveError(archive_);
            left -= static_cast<size_t>(got);
        }
        if (archive_write_finish_entry(archive_) != ARCHIVE_OK)
            return archiveError(archive_);
        return 0;
    }

    int writeFolder(int parent, const std::string &name, const std::string &path) {
        Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0)
            return errno;
        struct stat st {};
        if (::fstat(folder.get(), &st) != 0)
            return errno;
        if (int error = writeHeader(path, st))
            return error;
        return writeFolderContents(folder.get(), path);
    }

private:
    int writeHeader(const std::string &path, const struct stat &st) {
        archive_entry_clear(entry_.get());
        archive_entry_set_pathname(entry_.get(), path.c_str());
        archive_entry_set_mode(entry_.get(), st.st_mode);
        archive_entry_set_uid(entry_.get(), st.st_uid);
        archive_entry_set_gid(entry_.get(), st.st_gid);
        archive_entry_set_mtime(entry_.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        archive_entry_set_ino64(entry_.get(), static_cast<la_int64_t>(++inode_));
        archive_entry_set_nlink(entry_.get(), S_ISDIR(st.st_mode) ? 2 : 1);
        archive_entry_set_size(entry_.get(), S_ISREG(st.st_mode) ? st.st_size : 0);
        if (archive_write_header(archive_, entry_.get()) != ARCHIVE_OK)
            return archiveError(archive_);
        return 0;
    }

    archive *archive_;
    std::unique_ptr<archive_entry, EntryDeleter> entry_;
    // Numbered in archive order, so no two entries look like hard links of each other.
    uint64_t inode_ = 0;
};

// Opens the target: a new file, or the empty regular file of this user that the caller reserved.
int openTarget(const std::string &host, Fd &out) {
    out.reset(::open(host.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (out.get() < 0)
        return errno == ELOOP || errno == ENXIO ? EEXIST : errno; // a link, or a FIFO nobody reads
    struct stat st {};
    if (::fstat(out.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || st.st_size != 0 || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        out.reset(-1);
        return EEXIST;
    }
    (void)::fchmod(out.get(), 0600);
    (void)::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) & ~O_NONBLOCK);
    return 0;
}

// Removes the target only while its name still holds the file that was written.
void removeTarget(const std::string &host, int fd) {
    struct stat written {
    }, named{};
    (void)::ftruncate(fd, 0);
    if (::fstat(fd, &written) == 0 && ::lstat(host.c_str(), &named) == 0 && written.st_dev == named.st_dev &&
        written.st_ino == named.st_ino)
        (void)::unlink(host.c_str());
}

int writeArchive(const std::string &fromHost, int target, bool compress) {
    std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
    if (!a)
        return ENOMEM;
    if (archive_write_set_format_cpio_newc(a.get()) != ARCHIVE_OK)
        return archiveError(a.get());
    // Written as it comes, not in 10 KiB blocks padded at the end.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    Output output;
    output.sink.fd = target;
    {
        detail::Hooks &h = detail::hooks();
        std::lock_guard lock(h.mutex);
        output.sink.failError = h.byteError;
        output.sink.failAt = h.atByte;
        h.atByte = 0;
    }
    // gzip at level 6, deflated on a few threads: compression is nearly all of an archive's time.
    if (compress)
        output.gzip = std::make_unique<ParallelGzipWriter>(
            [&output](const uint8_t *bytes, size_t size) {
                output.gzipError = writeSinkBytes(output.sink, bytes, size);
                return output.gzipError == 0;
            },
            ParallelGzipWriter::Options{
                kArchiveGzipLevel, std::clamp(std::thread::hardware_concurrency(), 1u, kArchiveGzipWorkers)});
    if (archive_write_open(a.get(), &output, nullptr, &writeToSink, nullptr) != ARCHIVE_OK)
        return archiveError(a.get());

    Fd source(::open(fromHost.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0)
        return errno;
    struct stat st {};
    if (::fstat(source.get(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (int error = TreeWriter(a.get()).writeFolderContents(source.get(), ""))
        return error;
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return archiveError(a.get());
    if (output.gzip)
        if (int error = output.compressed(output.gzip->finish()))
            return error;
    if (::fsync(target) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

} // namespace

CopyOptions CopyOptions::fromDictionary(const platform::Value &options) {
    auto flag = [&](std::string_view key) {
        const platform::Value *value = options.find(key);
        return value && value->asBool().value_or(false);
    };
    return {flag("createCPIO"), flag("compressCPIO")};
}

int Copier::copy(std::string_view fromDevicePath, std::string_view toDevicePath, const CopyOptions &options) {
    if (!options.createCPIO)
        return copy(fromDevicePath, toDevicePath);
    auto fromHost = platform::device::hostPath(fromDevicePath, platform::device::FollowLast::No);
    auto toHost = platform::device::hostPath(toDevicePath, platform::device::FollowLast::No);
    if (!fromHost.ok())
        return static_cast<int>(fromHost.error().code());
    if (!toHost.ok())
        return static_cast<int>(toHost.error().code());
    struct stat source {};
    if (::lstat(fromHost->c_str(), &source) != 0)
        return errno;
    if (S_ISLNK(source.st_mode))
        return ELOOP;
    Fd target;
    if (int error = openTarget(*toHost, target))
        return error;
    int error = writeArchive(*fromHost, target.get(), options.compressCPIO);
    if (error)
        removeTarget(*toHost, target.get());
    return error;
}

} // namespace Pakrel

int PakrelCopierCopyWithOptions(Pakrel::Copier *copier, const char *fromDevicePath, const char *toDevicePath,
                                const platform::Value &options) {
    if (!copier || !fromDevicePath || !toDevicePath)
        return EINVAL;
    return copier->copy(fromDevicePath, toDevicePath, Pakrel::CopyOptions::fromDictionary(options));
}
