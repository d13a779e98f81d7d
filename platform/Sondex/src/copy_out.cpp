// SDQUtils copyPath:toDestinationDir:zipped:, the archive written through descriptors that follow
// no link.
#include <Sondex/log.h>
#include <Sondex/utils.h>

#include <Pakrel/copier.h>
#include <foundation/device_root.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The source is depth 0. A folder reached at depth 64 is left out without failing the archive,
// while a regular file at that depth still goes in. The limit bounds both the recursion and the
// descriptors held open, since each level keeps a folder and its duplicate open.
constexpr int kMaximumDepth = 64;
// Numbering runs from 0 to this value inclusive, so up to 1001 names are tried.
constexpr int kMaximumNumbering = 1000;

// Failure is sticky: once ok_ is false, add does nothing and finish returns false, so callers need
// to check only finish. The descriptor written to stays the caller's to close.
class ArchiveWriter {
public:
    explicit ArchiveWriter(int fd) : writer_(archive_write_new()) {
        // The filter and format have to be chosen before the archive is opened, and the chain
        // stops at the first step that fails.
        ok_ = writer_ && archive_write_add_filter_gzip(writer_) == ARCHIVE_OK &&
              archive_write_set_format_ustar(writer_) == ARCHIVE_OK &&
              archive_write_open_fd(writer_, fd) == ARCHIVE_OK;
    }
    ~ArchiveWriter() {
        if (writer_)
            archive_write_free(writer_);
    }
    bool ok() const { return ok_; }

    // `fd` (opened without following a link) under `name`; folders go in with what they hold.
    void add(int fd, const std::string &name, int depth) {
        struct stat st {};
        // A file whose status cannot be read is skipped without failing the archive.
        if (!ok_ || ::fstat(fd, &st) != 0)
            return;
        // The kind comes from the open descriptor, so it describes the very file that will be
        // read, even if the name has since been given to something else.
        if (S_ISREG(st.st_mode))
            addFile(fd, st, name);
        else if (S_ISDIR(st.st_mode) && depth < kMaximumDepth)
            addFolder(fd, st, name, depth);
    }

    bool finish() {
        // Closing writes the remaining compressed data and the archive's end, so a full disk may
        // show up only here.
        if (ok_ && archive_write_close(writer_) != ARCHIVE_OK)
            ok_ = false;
        return ok_;
    }

private:
    void header(const struct stat &st, const std::string &name) {
        archive_entry *entry = archive_entry_new();
        // The copied size tells readers how many data bytes follow this header, which addFile then
        // has to supply.
        archive_entry_copy_stat(entry, &st);
        archive_entry_set_pathname(entry, name.c_str());
        if (archive_write_header(writer_, entry) != ARCHIVE_OK)
            ok_ = false;
        archive_entry_free(entry);
    }

    void addFile(int fd, const struct stat &st, const std::string &name) {
        header(st, name);
        std::vector<char> buffer(64 * 1024);
        // Reading is bounded by the size in the header. A file that grows meanwhile is cut at that
        // size; one that shrinks gives an early end of file and fails the whole archive.
        off_t left = st.st_size;
        while (ok_ && left > 0) {
            ssize_t got = ::read(fd, buffer.data(), std::min<off_t>(left, static_cast<off_t>(buffer.size())));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || archive_write_data(writer_, buffer.data(), static_cast<size_t>(got)) != got)
                ok_ = false;
            left -= got;
        }
    }

    void addFolder(int fd, const struct stat &st, const std::string &name, int depth) {
        header(st, name + "/");
        // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate
        // is used and the caller can still close its own.
        int copy = ::dup(fd);
        DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!dir) {
            if (copy >= 0)
                ::close(copy);
            return;
        }
        // Names are gathered and sorted first, so the order of entries does not depend on how the
        // file system lists the folder.
        std::vector<std::string> children;
        while (dirent *entry = ::readdir(dir)) {
            std::string child = entry->d_name;
            if (child != "." && child != "..")
                children.push_back(std::move(child));
        }
        std::sort(children.begin(), children.end());
        for (const auto &child : children) {
            // O_NONBLOCK keeps a named pipe without a writer from hanging the open; add then
            // leaves the pipe out because it is neither a file nor a folder. Opening relative to
            // the folder's descriptor keeps the walk in that folder even if it is renamed.
            int childFd =
                ::openat(::dirfd(dir), child.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (childFd < 0)
                continue; // a link, or something gone meanwhile
            add(childFd, name + "/" + child, depth + 1);
            ::close(childFd);
        }
        ::closedir(dir);
    }

    archive *writer_;
    bool ok_ = false;
};

std::optional<platform::URL> zippedCopy(const std::string &source, const std::string &destination) {
    auto from = platform::device::openFile(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!from.ok()) {
        SDQLog(kSDQLogFailure, "Cannot archive %@: %@", source, from.error().localizedDescription());
        return std::nullopt;
    }
    auto folder = platform::device::openFile(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folder.ok()) {
        ::close(*from);
        SDQLog(kSDQLogFailure, "Cannot archive into %@: %@", destination,
               folder.error().localizedDescription());
        return std::nullopt;
    }
    std::string name = platform::URL::fileURL(source).lastPathComponent();
    std::string archiveName;
    int out = -1;
    // For "a.log" the names are "a.log.tar.gz", "a.log-1.tar.gz" and so on. O_EXCL makes the check
    // and the creation one step, so two copies at once cannot share a file. Only a taken name
    // moves on to the next number; any other error gives up.
    for (int n = 0; n <= kMaximumNumbering && out < 0; ++n) {
        archiveName = name + (n ? "-" + std::to_string(n) : std::string()) + ".tar.gz";
        out = ::openat(*folder, archiveName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0644);
        if (out < 0 && errno != EEXIST)
            break;
    }
    bool written = false;
    if (out >= 0) {
        ArchiveWriter writer(out);
        writer.add(*from, name, 0);
        // This has to come before the descriptor is closed, as finishing can still write to it.
        written = writer.finish();
        ::close(out);
        if (!written)
            ::unlinkat(*folder, archiveName.c_str(), 0);
    }
    ::close(*from);
    ::close(*folder);
    if (!written) {
        SDQLog(kSDQLogFailure, "Cannot archive %@ into %@", source, destination);
        return std::nullopt;
    }
    // A destination of "/" becomes empty here, so the result is "/name" and not "//name".
    std::string base = destination == "/" ? std::string() : destination;
    return platform::URL::fileURL(base + "/" + archiveName);
}

} // namespace

std::optional<platform::URL> SDQUtils::copyPath(const platform::URL &source,
                                                const platform::URL &destinationDir, bool zipped) {
    std::string from = source.path();
    std::string to = destinationDir.path();
    if (from.empty() || to.empty())
        return std::nullopt;
    if (zipped)
        return zippedCopy(from, to);
    auto copier = Pakrel::Copier::create();
    if (!copier)
        return std::nullopt;
    std::string target = (to == "/" ? std::string() : to) + "/" + source.lastPathComponent();
    // The copier reports success as zero; any other result is logged and gives no URL.
    if (int result = copier->copy(from, target); result != 0) {
        SDQLog(kSDQLogFailure, "Cannot copy %@ to %@: error %d", from, target, static_cast<int64_t>(result));
        return std::nullopt;
    }
    return platform::URL::fileURL(target);
}
