// Walking a scope's folder.
#include "walk.h"

#include <foundation/device_root.h>
#include <foundation/directory_reader.h>

#include <cerrno>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace search::detail {

// Gathers regular files depth first from an explicit stack of folders and lets a visitor read
// their attributes. walkFiles hands out each file with its folder's open descriptor, and
// walkedAttribute goes through that descriptor, by way of /proc/self/fd, to reach the file. It
// must therefore be called inside the visit.
std::optional<std::string> walkedAttribute(const WalkedFile &file, const char *name) {
    const std::string path = "/proc/self/fd/" + std::to_string(file.folderFd) + "/" + file.name;
    const std::string attribute = std::string("user.") + name;
    char small[256];
    ssize_t n = ::lgetxattr(path.c_str(), attribute.c_str(), small, sizeof small);
    if (n >= 0)
        return std::string(small, static_cast<size_t>(n));
    if (errno != ERANGE)
        return std::nullopt;
    // ERANGE means the value exceeds the 256-byte buffer: for 300 bytes this null-buffer call
    // answers 300, and the next call fills a string of that size.
    n = ::lgetxattr(path.c_str(), attribute.c_str(), nullptr, 0);
    if (n < 0)
        return std::nullopt;
    std::string value(static_cast<size_t>(n), '\0');
    n = ::lgetxattr(path.c_str(), attribute.c_str(), value.data(), value.size());
    if (n < 0)
        return std::nullopt;
    value.resize(static_cast<size_t>(n));
    return value;
}

bool walkFiles(const std::string &devicePath, const std::function<void(const WalkedFile &)> &visit,
               const std::function<bool()> &stopped) {
    std::vector<std::string> folders{devicePath};
    std::vector<platform::files::DirectoryEntry> batch;
    while (!folders.empty()) {
        // Asked once per folder, so a folder already begun is still visited to its end, and a stop
        // raised during the last one still answers true.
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
                // Tested before the type, so a dot folder drops its whole subtree.
                if (entry.name.empty() || entry.name[0] == '.')
                    continue;
                if (entry.type == platform::files::FileType::Folder)
                    folders.push_back(folder + "/" + entry.name);
                else if (entry.type == platform::files::FileType::Regular)
                    visit(WalkedFile{entry.name, folder, reader.descriptor()});
            }
    }
    return true;
}

} // namespace search::detail
