// The walk (see walk.h): depth first, each folder read whole (and its reader's buffer let go) before
// its sub-folders are entered, so a deep tree holds one descriptor and one entry list per level.
#include "walk.h"

#include <foundation/device_root.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace datavolume::detail {

using namespace platform;

namespace {

using Visit = std::function<void(int folderFd, const files::DirectoryEntry &)>;

void walkFolder(int fd, const std::string &devicePath, dev_t device, const Visit &visit) {
    std::vector<files::DirectoryEntry> entries;
    if (int listing = ::dup(fd); listing >= 0) {
        files::DirectoryReader reader(listing, devicePath, files::EntryStatus::None);
        std::vector<files::DirectoryEntry> batch;
        while (reader.next(batch).ok() && !batch.empty())
            entries.insert(entries.end(), std::make_move_iterator(batch.begin()),
                           std::make_move_iterator(batch.end()));
    }
    for (const auto &entry : entries) {
        visit(fd, entry);
        if (entry.type != files::FileType::Folder)
            continue;
        int child = ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        struct stat st {};
        if (::fstat(child, &st) == 0 && st.st_dev == device)
            walkFolder(child, devicePath + "/" + entry.name, device, visit);
        ::close(child);
    }
}

} // namespace

Status walk(std::string_view devicePath, const Visit &visit) {
    PLATFORM_TRY_ASSIGN(int top, device::openNoFollow(devicePath));
    auto opened = files::openFolderAt(top);
    ::close(top);
    if (!opened.ok())
        return Error::posix(static_cast<int>(opened.error().code()), devicePath);
    struct stat st {};
    ::fstat(*opened, &st);
    walkFolder(*opened, std::string(devicePath), st.st_dev, visit);
    ::close(*opened);
    return {};
}

} // namespace datavolume::detail
