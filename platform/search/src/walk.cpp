// Walking a scope's folder.
#include "walk.h"

#include <foundation/device_root.h>
#include <foundation/directory_reader.h>

#include <unistd.h>
#include <vector>

namespace search::detail {

bool walkFiles(const std::string &devicePath,
               const std::function<void(const std::string &, const std::string &)> &visit,
               const std::function<bool()> &stopped) {
    std::vector<std::string> folders{devicePath};
    std::vector<platform::files::DirectoryEntry> batch;
    while (!folders.empty()) {
        if (stopped())
            return false;
        std::string folder = std::move(folders.back());
        folders.pop_back();
        auto pathFd = platform::device::openNoFollow(folder);
        if (!pathFd.ok())
            continue;
        auto fd = platform::files::openFolderAt(*pathFd);
        ::close(*pathFd);
        if (!fd.ok())
            continue;
        platform::files::DirectoryReader reader(*fd, folder, platform::files::EntryStatus::None);
        while (reader.next(batch).ok() && !batch.empty())
            for (auto &entry : batch) {
                if (entry.name.empty() || entry.name[0] == '.')
                    continue;
                std::string path = folder + "/" + entry.name;
                if (entry.type == platform::files::FileType::Folder)
                    folders.push_back(std::move(path));
                else if (entry.type == platform::files::FileType::Regular)
                    visit(entry.name, path);
            }
    }
    return true;
}

} // namespace search::detail
