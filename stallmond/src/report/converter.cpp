/*
 * Turns captured .arhang files from the spool folder into .ips text reports. convertSpoolFolder
 * gathers the names and hands each to emitFrostframe, which claims the file by renaming it, splits
 * it into block sets, and has reportText and writeReport make one report per set. The spool file
 * is deleted afterwards, unless a report could not be written; then it gets its old name back for
 * another try.
 */
#include <stallmond/converter.h>
#include <stallmond/log.h>

#include <Addrlore/shared_caches.h>
#include <kernel/debug_trace.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stallmond {

namespace {

constexpr uint32_t kTraceConvertStart = 0x24222205;
constexpr uint32_t kTraceConvertEnd = 0x24222206;
constexpr size_t kMaximumSpoolFile =
    kSpoolHeaderSize + 3 * kMaximumSetsInSequence * size_t{kMaximumBlockLength} + 64;

bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An empty string means that the path could not be resolved; callers must test for it before use.
std::string hostOf(const std::string &devicePath) {
    auto host = platform::device::hostPath(devicePath, platform::device::FollowLast::No);
    return host.ok() ? *host : std::string();
}

std::string uuidLower(const Addrlore::UUIDBytes &uuid) {
    std::string out;
    for (uint8_t b : uuid)
        out += textf("%02x", b);
    return out;
}

void appendGlobalImages(std::string &out, const SlideMap &slides) {
    for (const auto &cache : Addrlore::sharedCaches()) {
        out += textf("\nGlobal binary images %s:\n", cache.architecture.c_str());
        auto known = slides.find(Addrlore::uuidText(cache.uuid));
        int64_t slide = known == slides.end() ? 0 : known->second;
        for (const auto &image : cache.images) {
            // A cache that is not in slides is listed with slide 0. The cast lets a negative slide
            // wrap round, so base 0x1000 with slide -0x400 gives 0xc00.
            auto address = static_cast<unsigned long long>(image.base + static_cast<uint64_t>(slide));
            if (image.uuid) {
                out += textf("0x%llx\t<%s>\n", address, uuidLower(*image.uuid).c_str());
            } else {
                // Said and shown, but no reason to end the daemon over one image.
                logAlways("Error: Found library with no UUID");
                out += textf("0x%llx\t<           no uuid              >\n", address);
            }
        }
    }
}

// On failure, bytes keeps what was read so far, and emitFrostframe still converts the sets in it.
// A file that ends early is no failure; the buffer is just shortened. Anything past
// kMaximumSpoolFile is not read.
bool readWhole(int fd, std::vector<uint8_t> &bytes, std::string &error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    bytes.resize(std::min<size_t>(static_cast<size_t>(st.st_size), kMaximumSpoolFile));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            bytes.resize(got);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return true;
}

// Writes one report under a temporary name and renames it into place without replacing.
bool writeReport(const std::string &devicePath, const std::string &text) {
    std::string host = hostOf(devicePath);
    std::string folder = hostOf(kReportFolder);
    if (host.empty() || folder.empty())
        return false;
    (void)platform::files::createFolder(kReportFolder, true);
    // The temporary file lies in the report folder, so the rename stays within one file system.
    // The name is the same for each call in this process, so reports must be written one at a
    // time; a leftover is removed first because O_EXCL would refuse it.
    std::string temporary = folder + "/.stallmond-" + std::to_string(::getpid()) + ".tmp";
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0644);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands on the left so that it runs even after a short write, which counts as a
    // failure.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) != 0)
        ok = false;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

} // namespace

std::string reportText(const BlockSet &set) {
    std::string out;
    out.reserve(409600);
    out += set.strings;
    // Bytes beyond the last whole entry are dropped: with entries of 8 bytes, a list of 20 gives
    // 2. The copy into a typed vector avoids reading entries from unaligned bytes.
    size_t count = set.priorityList.size() / kernel::kPriorityEntrySize;
    std::vector<kernel::PriorityEntry> entries(count);
    if (count)
        std::memcpy(entries.data(), set.priorityList.data(), count * kernel::kPriorityEntrySize);
    for (const auto &entry : entries)
        if (isFrontmost(entry))
            out += textf("Frontmost process PID:    %d\n", entry.pid);
    out += textf("MachAbsoluteTimeSecs: %f\n", static_cast<double>(set.machTime) * kMsPerTick / 1000.0);
    SlideMap slides;
    // describeSnapshot has to run before appendGlobalImages, which looks up the slide of each
    // shared cache in the map passed here.
    describeSnapshot(out, set.snapshot.data(), set.snapshot.size(), entries.size(), entries.data(), slides);
    appendGlobalImages(out, slides);
    return out;
}

// Returns the device paths of the reports written by this call. The rename to .processing claims
// the file: of two conversions only one can succeed, and the other logs and returns an empty list.
std::vector<std::string> emitFrostframe(const std::string &devicePath) {
    std::vector<std::string> written;
    if (!endsWith(devicePath, ".arhang"))
        return written;
    std::string processing = devicePath + ".processing";
    std::string from = hostOf(devicePath), to = hostOf(processing);
    if (from.empty() || to.empty() ||
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        logAlways(textf("emitFrostframe: Failed to open %s. Skipping.", processing.c_str()));
        return written;
    }
    int fd = ::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        logAlways(textf("emitFrostframe: Failed to open %s. Skipping.", processing.c_str()));
        ::unlink(to.c_str());
        return written;
    }
    std::vector<uint8_t> bytes;
    std::string readError;
    bool whole = readWhole(fd, bytes, readError);
    ::close(fd);
    // Set only when a report cannot be written. A damaged file is deleted like a good one, after
    // its readable sets have been converted.
    bool keep = false;
    uint32_t magic = 0;
    if (bytes.size() < 4) {
        logAlways(textf("emitFrostframe: truncated artrace_file_header: %s - %s", processing.c_str(),
                        readError.empty() ? "end of file" : readError.c_str()));
    } else if (std::memcpy(&magic, bytes.data(), 4), magic != kSpoolMagic) {
        logAlways(textf("Wrong magic number in .arhang file: %s", processing.c_str()));
    } else {
        std::string damage;
        std::vector<BlockSet> sets;
        if (bytes.size() > kSpoolHeaderSize)
            sets = readBlockSets(bytes.data() + kSpoolHeaderSize, bytes.size() - kSpoolHeaderSize, &damage);
        if (!whole)
            damage = textf("Error reading file: %s - %s", processing.c_str(), readError.c_str());
        if (!damage.empty())
            logAlways(damage + " " + processing);
        std::string name = devicePath.substr(devicePath.rfind('/') + 1);
        // 7 is the length of ".arhang", so "x.arhang" gives the base "x" and the reports x-0.ips,
        // x-1.ips and so on. The number is the set's position, so a repeated conversion arrives at
        // the same names and can skip those already there.
        std::string base = name.substr(0, name.size() - 7);
        for (size_t n = 0; n < sets.size(); ++n) {
            std::string report = std::string(kReportFolder) + base + "-" + std::to_string(n) + ".ips";
            struct stat st {};
            std::string reportHost = hostOf(report);
            if (!reportHost.empty() && ::lstat(reportHost.c_str(), &st) == 0)
                continue; // written by an earlier conversion that failed later
            logAt(1, textf("Write frostframe to file: %s", report.c_str()));
            if (!writeReport(report, reportText(sets[n]))) {
                logAlways(textf("Cannot open new .ips file: %s", report.c_str()));
                keep = true;
                break;
            }
            written.push_back(report);
        }
    }
    if (keep)
        ::renameat2(AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE);
    else
        ::unlink(to.c_str());
    return written;
}

void convertSpoolFolder() {
    kernel::kdebug_trace(kTraceConvertStart);
    std::string folder = hostOf(kSpoolFolder);
    int dirFd = folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
    if (!dir) {
        // fdopendir takes the descriptor over on success, and closedir then closes it. Only when
        // it fails must it be closed here.
        if (dirFd >= 0)
            ::close(dirFd);
        logAlways("Error walking tree");
        kernel::kdebug_trace(kTraceConvertEnd);
        return;
    }
    // The names are gathered before any conversion, because emitFrostframe renames and deletes
    // files in the very folder being read. Files ending in .processing do not match the suffix.
    std::vector<std::string> names;
    while (dirent *entry = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            endsWith(entry->d_name, ".arhang"))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const auto &name : names)
        emitFrostframe(kSpoolFolder + name);
    kernel::kdebug_trace(kTraceConvertEnd);
}

} // namespace stallmond
