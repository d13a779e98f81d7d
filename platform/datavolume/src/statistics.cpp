// Volume statistics and counts, from the figures or from the host's file system under the root.
#include <datavolume/statistics.h>

#include "walk.h"

#include <foundation/device_root.h>

#include <cerrno>
#include <sys/statvfs.h>

namespace datavolume {

using namespace platform;

namespace {

// Answers volume figures and entry counts from the figures file when it holds the deciding keys,
// and otherwise from the host. Those keys are blockSize for statistics(), and files and folders
// together for counts(); a further key that is absent or not a number reads as 0.
uint64_t figure(const Value &figures, std::string_view key) { return figures[key].asUInt64().value_or(0); }

} // namespace

Result<VolumeStatistics> statistics() {
    if (auto f = figures(); f && f->contains("blockSize")) {
        return VolumeStatistics{figure(*f, "fileSystemID"), figure(*f, "blockSize"),
                                figure(*f, "totalBlocks"), figure(*f, "freeBlocks"),
                                figure(*f, "availableBlocks")};
    }
    PLATFORM_TRY_ASSIGN(std::string host, device::hostPath(kDataVolumePath));
    struct statvfs st {};
    if (::statvfs(host.c_str(), &st) != 0)
        return Error::posix(errno, kDataVolumePath);
    // statvfs counts blocks in units of f_frsize; f_bsize serves only where that is 0.
    return VolumeStatistics{st.f_fsid, st.f_frsize ? st.f_frsize : st.f_bsize, st.f_blocks, st.f_bfree,
                            st.f_bavail};
}

Result<VolumeCounts> counts() {
    if (auto f = figures(); f && f->contains("files") && f->contains("folders"))
        return VolumeCounts{figure(*f, "files"), figure(*f, "folders")};
    VolumeCounts out;
    // The top folder itself is not counted, and whatever is not a folder, a link included, counts
    // as a file.
    PLATFORM_TRY(detail::walk(kDataVolumePath, [&](int, const files::DirectoryEntry &e) {
        if (e.type == files::FileType::Folder)
            ++out.folders;
        else
            ++out.files;
    }));
    return out;
}

} // namespace datavolume
