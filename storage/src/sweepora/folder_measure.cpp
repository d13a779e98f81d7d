// Measuring (see folder_measure.h). The work list holds the folders' paths below the measured one,
// each opened from the measured folder's descriptor through no link and on no other mount, so a
// folder swapped for a link since it was listed is never gone through.
#include <SweeporaSystemFiles/folder_measure.h>

#include <SweeporaSystemFiles/file_system_names.h>
#include <SweeporaSystemFiles/service_log.h>

#include <foundation/device_root.h>
#include <foundation/directory_reader.h>

#include <cstring>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace SweeporaSystemFiles {

using namespace platform;
using log::Level;

namespace {

constexpr const char *kRoutine = "sweepora_measure_folder";

struct Pending {
    std::string path;
    std::string relative;
};

std::string cleaned(std::string_view path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

struct Measure {
    ServiceLog &log = ServiceLog::shared("com.corvane.sweepora");
    FilesList *files;
    uint64_t total = 0;
    std::unordered_set<uint64_t> linkedSeen;
    std::deque<Pending> work;

    void entry(const Pending &folder, const files::DirectoryEntry &e, uint64_t number) {
        if (e.error) {
            log.log(Level::Error, kRoutine, "Got error %s while processing entry %llu in %@",
                    std::strerror(e.error), static_cast<unsigned long long>(number),
                    displayName(folder.path));
            return;
        }
        auto relative = [&] { return folder.relative.empty() ? e.name : folder.relative + "/" + e.name; };
        if (e.type == files::FileType::Folder) {
            if (e.name.empty()) {
                log.log(Level::Error, kRoutine,
                        "Failed to get name for directory item %llu in %@; not counting its children",
                        static_cast<unsigned long long>(number), displayName(folder.path));
                return;
            }
            std::string child = appendingComponent(folder.path, e.name);
            if (!isServiceLogFolder(child))
                work.push_back({std::move(child), relative()});
            return;
        }
        if (e.linkCount == 1) {
            total += e.allocatedBytes;
            if (files)
                (*files)[relative()] = e.allocatedBytes;
            return;
        }
        if (linkedSeen.insert(e.fileID).second) {
            total += e.allocatedBytes;
            return;
        }
        if (log.enabled(Level::Debug))
            log.write(Level::Debug, kRoutine,
                      format("Skipping hardlinked file at %@/%s", displayName(folder.path),
                             displayName(e.name).c_str()));
    }

    void folder(const Pending &p, int fd) {
        files::DirectoryReader reader(fd, p.path);
        std::vector<files::DirectoryEntry> batch;
        uint64_t number = 0;
        for (;;) {
            if (Status read = reader.next(batch); !read.ok()) {
                log.log(Level::Error, kRoutine, "getattrlistbulk on entry %llu in %@ returned error %s",
                        static_cast<unsigned long long>(number), displayName(p.path),
                        std::strerror(static_cast<int>(read.error().code())));
                return;
            }
            if (batch.empty())
                return;
            for (const auto &e : batch)
                entry(p, e, number++);
        }
    }

    int top = -1; // the measured folder, once it is one

    void item(const Pending &p) {
        auto opened = top < 0 ? device::openNoFollow(p.path) : files::openBeneath(top, p.relative, p.path);
        if (!opened.ok()) {
            log.log(Level::Error, kRoutine, "Failed to open directory %@ : %s", displayName(p.path),
                    std::strerror(static_cast<int>(opened.error().code())));
            return;
        }
        struct stat st {};
        if (::fstat(*opened, &st) != 0) {
            log.log(Level::Error, kRoutine, "fstat failed for %@ : %s", displayName(p.path),
                    std::strerror(errno));
            ::close(*opened);
            return;
        }
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_blocks) * 512;
        } else if (!S_ISDIR(st.st_mode)) {
            log.log(Level::Notice, kRoutine, "%@ is not a file, link or directory, skipping.",
                    displayName(p.path));
        } else if (auto fd = files::openFolderAt(*opened); !fd.ok()) {
            log.log(Level::Error, kRoutine, "Failed to open directory %@ : %s", displayName(p.path),
                    std::strerror(static_cast<int>(fd.error().code())));
        } else {
            if (top < 0)
                top = ::dup(*fd);
            folder(p, *fd);
        }
        ::close(*opened);
    }
};

} // namespace

bool isServiceLogFolder(std::string_view devicePath) { return cleaned(devicePath) == cleaned(kLogFolder); }

uint64_t measureFolder(std::optional<std::string_view> path, FilesList *files) {
    Measure m;
    if (!path) {
        m.log.write(Level::Error, kRoutine, "path is nil");
        return 0;
    }
    m.files = files;
    if (!isServiceLogFolder(*path))
        m.work.push_back({std::string(*path), ""});
    while (!m.work.empty()) {
        Pending p = std::move(m.work.front());
        m.work.pop_front();
        m.item(p);
    }
    if (m.top >= 0)
        ::close(m.top);
    m.log.log(Level::Notice, kRoutine, "result: %llu", static_cast<unsigned long long>(m.total));
    return m.total;
}

} // namespace SweeporaSystemFiles
