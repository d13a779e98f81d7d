// The archive writer over libarchive: ustar format, its stream compressed by the parallel gzip
// writer on the way to our output.
#include <PlumoraData/archive.h>

#include <Pakrel/parallel_gzip.h>
#include <PlumoraData/log.h>

#include "testing_hooks.h"

#include <foundation/clock.h>
#include <foundation/device_root.h>
#include <foundation/path.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes a gzip-compressed tar under a partial name and gives it its final name once everything is
// written out. Entries go to libarchive, whose stream runs through Handle::write into the gzip
// writer and from there through output() to the descriptor. The first failure is kept; after it
// the add methods do nothing, and closeArchive() reports it and removes the partial file. Callers
// open with initWithPath(), add entries and then call closeArchive() to learn the result.
constexpr size_t kChunk = 8192;

platform::Error archiveError(int code, const std::string &text) { return platform::Error::posix(code, text); }

} // namespace

// libarchive and the gzip callback both keep this object's address, so it must not move;
// PLRArchive holds it through a unique_ptr.
struct PLRArchive::Handle {
    archive *writer = nullptr;
    int fd = -1;
    // Counts compressed bytes that reached the file, not tar bytes; failAfter and passing are
    // measured against it.
    uint64_t written = 0;
    uint64_t failAfter = 0;
    int failError = 0;
    uint64_t passing = 0;
    std::function<void()> onPassing;
    int outputError = 0; // why the output refused bytes
    Pakrel::ParallelGzipWriter gzip{
        [this](const uint8_t *bytes, size_t length) { return output(bytes, length); }};

    ~Handle() {
        // Freeing a writer that is still open can flush through write() and output(), so it comes
        // before the descriptor is closed.
        if (writer)
            archive_write_free(writer);
        if (fd >= 0)
            ::close(fd);
    }

    // The tar stream, from libarchive.
    static la_ssize_t write(archive *a, void *self, const void *buffer, size_t length) {
        auto *h = static_cast<Handle *>(self);
        if (!h->gzip.write(buffer, length)) {
            // The error number set by output() is passed on where there is one, so the caller sees
            // the cause, such as a full disk, rather than a plain EIO.
            archive_set_error(a, h->outputError ? h->outputError : EIO, "write failed");
            return -1;
        }
        return static_cast<la_ssize_t>(length);
    }

    // The compressed stream, to the file.
    bool output(const uint8_t *bytes, size_t length) {
        size_t allowed = length;
        // Zero turns the limit off. With failAfter 100, written 80 and length 50, allowed becomes
        // 20: those 20 bytes are written and the call then fails with failError.
        if (failAfter && written + length > failAfter)
            allowed = static_cast<size_t>(failAfter - std::min(failAfter, written));
        size_t done = 0;
        while (done < allowed) {
            ssize_t n = ::write(fd, bytes + done, allowed - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                outputError = errno;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        written += done;
        // The hook is emptied before it is called, so it runs once however many writes follow.
        if (onPassing && written > passing)
            std::exchange(onPassing, nullptr)();
        // Reached with bytes left over only when the limit cut the write short, since a failed
        // write has already returned.
        if (done < length) {
            outputError = failError;
            return false;
        }
        return true;
    }
};

PLRArchive::PLRArchive(std::string path) : path_(std::move(path)), handle_(std::make_unique<Handle>()) {}

PLRArchive::~PLRArchive() {
    // An archive left open is finished here and, if nothing failed, takes its final name. The
    // status is lost, so a caller that needs it must close first.
    if (!closed_)
        (void)closeArchive();
}

namespace PlumoraData::detail {

ArchiveOutputHooks &archiveOutputHooks() {
    static ArchiveOutputHooks hooks;
    return hooks;
}

} // namespace PlumoraData::detail

std::unique_ptr<PLRArchive> PLRArchive::initWithPath(const std::string &path) {
    std::unique_ptr<PLRArchive> out(new PLRArchive(path));
    Handle &h = *out->handle_;
    int result = ARCHIVE_FATAL;
    if (auto host = platform::device::hostPath(partialPath(path)); host.ok()) {
        // O_TRUNC empties a partial file left by an earlier attempt, and O_NOFOLLOW makes the open
        // fail if the last path component is a symbolic link.
        h.fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        h.writer = archive_write_new();
        {
            auto &hooks = PlumoraData::detail::archiveOutputHooks();
            // The hook values are copied once at opening, so a later change affects only archives
            // opened after it.
            std::lock_guard lock(hooks.mutex);
            h.failAfter = hooks.failAfterBytes;
            h.failError = hooks.failError;
            h.passing = hooks.passingBytes;
            h.onPassing = hooks.onPassing;
        }
        if (h.fd >= 0 && h.writer && archive_write_set_format_ustar(h.writer) == ARCHIVE_OK) {
            // The tar layer pads the stream to whole blocks itself; the last block needs no padding.
            (void)archive_write_set_bytes_in_last_block(h.writer, 1);
            // There is no close callback: ending the gzip stream and closing the descriptor are
            // left to closeArchive().
            result = archive_write_open2(h.writer, &h, nullptr, &Handle::write, nullptr, nullptr);
        }
    }
    if (result != ARCHIVE_OK) {
        PLRLog::logError(PLR_CALLER("-[PLRArchive initWithPath:]"), "Error creating archive at path %@ %d",
                         path, static_cast<int64_t>(result));
        // The file is unlinked only if this call opened it.
        if (h.fd >= 0)
            if (auto host = platform::device::hostPath(partialPath(path)); host.ok())
                ::unlink(host->c_str());
        // Marked closed so that the destructor does not run closeArchive() on a half-built handle.
        out->closed_ = true;
        return nullptr;
    }
    return out;
}

void PLRArchive::fail(platform::Error error) {
    // The first error is kept, because later ones may merely follow from it.
    if (!failure_)
        failure_ = std::move(error);
}

void PLRArchive::addFileToArchive(const std::string &path, const std::string &fileName) {
    if (closed_ || failure_)
        return;
    auto host = platform::device::hostPath(path, platform::device::FollowLast::No);
    if (!host.ok()) {
        fail(host.error());
        return;
    }
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the type check below
    // then skips it. A symbolic link is refused here and fails the archive.
    int fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        PLRLog::logError(PLR_CALLER("-[PLRArchive addFileToArchive:withFileName:]"),
                         "Error opening file %@:%d", path, static_cast<int64_t>(error));
        fail(archiveError(error, path));
        return;
    }
    struct stat st {};
    // The check uses the open descriptor, not the path, so type and size belong to the very file
    // that is read. Anything but a regular file is skipped without failing the archive.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        PLRLog::logError(PLR_CALLER("-[PLRArchive addFileToArchive:withFileName:]"),
                         "Skipping %@ (not a regular file)", path);
        return;
    }
    archive_entry *entry = archive_entry_new();
    archive_entry_copy_stat(entry, &st);
    auto renamed = renamed_.find(fileName);
    // The replacement is looked up as the header is written, so renameEntry() must come before the
    // file is added. addDataToArchive() does not consult the map.
    archive_entry_set_pathname(entry, (renamed == renamed_.end() ? fileName : renamed->second).c_str());
    Handle &h = *handle_;
    if (archive_write_header(h.writer, entry) != ARCHIVE_OK) {
        fail(archiveError(archive_errno(h.writer) ? archive_errno(h.writer) : EINVAL,
                          fileName + ": " +
                              (archive_error_string(h.writer) ? archive_error_string(h.writer) : "header")));
    } else {
        std::vector<uint8_t> buffer(kChunk);
        // The header has promised st_size bytes, so no more than that are read: growth after fstat
        // is left out and an early end fails the archive. A 20000-byte file takes reads of up to
        // 8192, 8192 and 3616 bytes.
        off_t left = st.st_size;
        while (left > 0 && !failure_) {
            ssize_t got = ::read(fd, buffer.data(), std::min<off_t>(left, static_cast<off_t>(buffer.size())));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // An end of file before the promised size sets no errno, hence EIO.
                int error = got < 0 ? errno : EIO;
                PLRLog::logError(PLR_CALLER("-[PLRArchive addFileToArchive:withFileName:]"),
                                 "Error reading file %@:%d", path, static_cast<int64_t>(error));
                fail(archiveError(error, path + ": shorter than its size"));
                break;
            }
            if (archive_write_data(h.writer, buffer.data(), static_cast<size_t>(got)) != got) {
                fail(archiveError(archive_errno(h.writer) ? archive_errno(h.writer) : EIO,
                                  fileName + ": data"));
                break;
            }
            left -= got;
        }
    }
    archive_entry_free(entry);
    ::close(fd);
}

void PLRArchive::renameEntry(const std::string &entryName, const std::string &replacement) {
    renamed_[entryName] = replacement;
}

void PLRArchive::addDataToArchive(const std::string &bytes, const std::string &entryName) {
    if (closed_ || failure_)
        return;
    Handle &h = *handle_;
    // There is no file to take a stat from, so type, mode, owner, size and time are set by hand;
    // the size must match the bytes written after the header.
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, entryName.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry, static_cast<time_t>(platform::Clock::now().unixSeconds()), 0);
    if (archive_write_header(h.writer, entry) != ARCHIVE_OK ||
        archive_write_data(h.writer, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size()))
        fail(archiveError(archive_errno(h.writer) ? archive_errno(h.writer) : EIO, entryName + ": data"));
    archive_entry_free(entry);
}

void PLRArchive::addDirectoryToArchive(const std::string &path, const std::string &dirName) {
    if (closed_ || failure_)
        return;
    auto host = platform::device::hostPath(path, platform::device::FollowLast::No);
    if (!host.ok())
        return;
    DIR *dir = ::opendir(host->c_str());
    if (!dir)
        return; // a listing error gives no items
    // Names are collected and the folder closed before the recursion, so nested folders do not
    // hold one open descriptor per level. Folders get no entry of their own, so an empty one
    // leaves no trace.
    std::vector<std::string> names;
    while (dirent *item = ::readdir(dir))
        if (std::string_view(item->d_name) != "." && std::string_view(item->d_name) != "..")
            names.emplace_back(item->d_name);
    ::closedir(dir);
    for (const auto &name : names) {
        std::string child = path + "/" + name;
        std::string relative = dirName.empty() ? name : dirName + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link counts as neither folder nor file and is
        // skipped; links therefore cannot lead the walk in a circle.
        if (::lstat((*host + "/" + name).c_str(), &st) != 0)
            continue; // vanished since it was listed
        if (S_ISDIR(st.st_mode))
            addDirectoryToArchive(child, relative);
        else if (S_ISREG(st.st_mode))
            addFileToArchive(child, relative);
        else
            PLRLog::logError(PLR_CALLER("-[PLRArchive addDirectoryToArchive:withDirName:]"),
                             "Skipping %@ (not a regular file)", child);
        if (failure_)
            return;
    }
}

platform::Status PLRArchive::closeArchive() {
    // A second call repeats the first result and touches nothing.
    if (closed_)
        return failure_ ? platform::Status(*failure_) : platform::Status();
    closed_ = true;
    Handle &h = *handle_;
    // The order matters: closing the tar pushes its last blocks into gzip, finish() pushes the
    // compressed rest to the file, then come fsync, close and rename. Because the rename is last,
    // the final name appears only on an archive that was completely written.
    if (archive_write_close(h.writer) != ARCHIVE_OK)
        fail(archiveError(archive_errno(h.writer) ? archive_errno(h.writer) : EIO, "closing the archive"));
    else if (!failure_ && !h.gzip.finish())
        fail(archiveError(h.outputError ? h.outputError : EIO, "closing the archive"));
    if (h.fd >= 0 && !failure_ && ::fsync(h.fd) != 0)
        fail(archiveError(errno, "writing the archive out"));
    if (h.fd >= 0 && ::close(h.fd) != 0)
        fail(archiveError(errno, "closing the archive"));
    // Keeps ~Handle from closing the same number again, which may by then belong to another file.
    h.fd = -1;
    auto partial = platform::device::hostPath(partialPath(path_));
    auto final = platform::device::hostPath(path_);
    if (!failure_ && (!partial.ok() || !final.ok() || ::rename(partial->c_str(), final->c_str()) != 0))
        fail(archiveError(errno ? errno : EIO, "naming the archive"));
    if (failure_) {
        if (partial.ok())
            ::unlink(partial->c_str());
        PLRLog::logError(PLR_CALLER("-[PLRArchive closeArchive]"), "Archive %@ failed: %@", path_,
                         failure_->localizedDescription());
        return *failure_;
    }
    return {};
}

std::string PLRArchive::folderOfArchive(const std::string &archivePath) {
    // Two extensions are removed, so "x/a.tar.gz" gives "x/a".
    return platform::deletingPathExtension(platform::deletingPathExtension(archivePath));
}

bool PLRArchive::isCompleteArchive(const std::string &path) {
    auto host = platform::device::hostPath(path);
    if (!host.ok())
        return false;
    archive *reader = archive_read_new();
    if (!reader)
        return false;
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_tar(reader);
    int result = archive_read_open_filename(reader, host->c_str(), 64 * 1024);
    archive_entry *entry = nullptr;
    // Skipping the data still decompresses it, so a truncated stream stops with an error instead
    // of ARCHIVE_EOF.
    while (result == ARCHIVE_OK && (result = archive_read_next_header(reader, &entry)) == ARCHIVE_OK)
        result = archive_read_data_skip(reader);
    // A plain tar has a filter count of 1 and is refused even if it reads to its end. This is
    // asked before the reader is freed.
    const bool gzip =
        archive_filter_count(reader) > 1 && archive_filter_code(reader, 0) == ARCHIVE_FILTER_GZIP;
    archive_read_free(reader);
    return result == ARCHIVE_EOF && gzip;
}
