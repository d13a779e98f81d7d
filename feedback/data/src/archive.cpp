// The archive writer over libarchive: gzip filter, ustar format, output through our callback.
#include <PlumoraData/archive.h>

#include <PlumoraData/log.h>

#include <foundation/device_root.h>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<uint64_t> gFailAfterBytes{0};
std::atomic<int> gFailError{0};

constexpr size_t kChunk = 8192;

platform::Error archiveError(int code, const std::string &text) { return platform::Error::posix(code, text); }

} // namespace

struct PLRArchive::Handle {
    archive *writer = nullptr;
    int fd = -1;
    uint64_t written = 0;
    uint64_t failAfter = 0;
    int failError = 0;

    ~Handle() {
        if (writer)
            archive_write_free(writer);
        if (fd >= 0)
            ::close(fd);
    }

    static la_ssize_t write(archive *a, void *self, const void *buffer, size_t length) {
        auto *h = static_cast<Handle *>(self);
        const auto *bytes = static_cast<const uint8_t *>(buffer);
        size_t allowed = length;
        if (h->failAfter && h->written + length > h->failAfter)
            allowed = static_cast<size_t>(h->failAfter - std::min(h->failAfter, h->written));
        size_t done = 0;
        while (done < allowed) {
            ssize_t n = ::write(h->fd, bytes + done, allowed - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                archive_set_error(a, errno, "write failed");
                return -1;
            }
            done += static_cast<size_t>(n);
        }
        h->written += done;
        if (done < length) {
            archive_set_error(a, h->failError, "write failed");
            return -1;
        }
        return static_cast<la_ssize_t>(length);
    }
};

PLRArchive::PLRArchive(std::string path) : path_(std::move(path)), handle_(std::make_unique<Handle>()) {}

PLRArchive::~PLRArchive() {
    if (!closed_)
        (void)closeArchive();
}

void PLRArchive::failOutputAfter(uint64_t bytes, int error) {
    gFailError = error;
    gFailAfterBytes = bytes;
}

std::unique_ptr<PLRArchive> PLRArchive::initWithPath(const std::string &path) {
    std::unique_ptr<PLRArchive> out(new PLRArchive(path));
    Handle &h = *out->handle_;
    int result = ARCHIVE_FATAL;
    if (auto host = platform::device::hostPath(path); host.ok()) {
        h.fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        h.writer = archive_write_new();
        h.failAfter = gFailAfterBytes.load();
        h.failError = gFailError.load();
        if (h.fd >= 0 && h.writer && archive_write_add_filter_gzip(h.writer) == ARCHIVE_OK &&
            archive_write_set_format_ustar(h.writer) == ARCHIVE_OK) {
            (void)archive_write_set_filter_option(h.writer, "gzip", "compression-level", "6");
            // The tar layer pads the stream to whole blocks itself; the last block needs no padding.
            (void)archive_write_set_bytes_in_last_block(h.writer, 1);
            result = archive_write_open2(h.writer, &h, nullptr, &Handle::write, nullptr, nullptr);
        }
    }
    if (result != ARCHIVE_OK) {
        PLRLog::logError(PLR_CALLER("-[PLRArchive initWithPath:]"), "Error creating archive at path %@ %d",
                         path, static_cast<int64_t>(result));
        if (h.fd >= 0)
            if (auto host = platform::device::hostPath(path); host.ok())
                ::unlink(host->c_str());
        out->closed_ = true;
        return nullptr;
    }
    return out;
}

void PLRArchive::fail(platform::Error error) {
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
    int fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        PLRLog::logError(PLR_CALLER("-[PLRArchive addFileToArchive:withFileName:]"),
                         "Error opening file %@:%d", path, static_cast<int64_t>(error));
        fail(archiveError(error, path));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        PLRLog::logError(PLR_CALLER("-[PLRArchive addFileToArchive:withFileName:]"),
                         "Skipping %@ (not a regular file)", path);
        return;
    }
    archive_entry *entry = archive_entry_new();
    archive_entry_copy_stat(entry, &st);
    archive_entry_set_pathname(entry, fileName.c_str());
    Handle &h = *handle_;
    if (archive_write_header(h.writer, entry) != ARCHIVE_OK) {
        fail(archiveError(archive_errno(h.writer) ? archive_errno(h.writer) : EINVAL,
                          fileName + ": " +
                              (archive_error_string(h.writer) ? archive_error_string(h.writer) : "header")));
    } else {
        std::vector<uint8_t> buffer(kChunk);
        off_t left = st.st_size;
        while (left > 0 && !failure_) {
            ssize_t got = ::read(fd, buffer.data(), std::min<off_t>(left, static_cast<off_t>(buffer.size())));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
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

void PLRArchive::addDirectoryToArchive(const std::string &path, const std::string &dirName) {
    if (closed_ || failure_)
        return;
    auto host = platform::device::hostPath(path, platform::device::FollowLast::No);
    if (!host.ok())
        return;
    DIR *dir = ::opendir(host->c_str());
    if (!dir)
        return; // a listing error gives no items
    std::vector<std::string> names;
    while (dirent *item = ::readdir(dir))
        if (std::string_view(item->d_name) != "." && std::string_view(item->d_name) != "..")
            names.emplace_back(item->d_name);
    ::closedir(dir);
    for (const auto &name : names) {
        std::string child = path + "/" + name;
        std::string relative = dirName.empty() ? name : dirName + "/" + name;
        struct stat st {};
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
    if (closed_)
        return failure_ ? platform::Status(*failure_) : platform::Status();
    closed_ = true;
    Handle &h = *handle_;
    if (archive_write_close(h.writer) != ARCHIVE_OK)
        fail(archiveError(archive_errno(h.writer) ? archive_errno(h.writer) : EIO, "closing the archive"));
    if (h.fd >= 0 && ::close(h.fd) != 0)
        fail(archiveError(errno, "closing the archive"));
    h.fd = -1;
    if (failure_) {
        if (auto host = platform::device::hostPath(path_); host.ok())
            ::unlink(host->c_str());
        PLRLog::logError(PLR_CALLER("-[PLRArchive closeArchive]"), "Archive %@ failed: %@", path_,
                         failure_->localizedDescription());
        return *failure_;
    }
    return {};
}
