// The walk behind a metadata query: every regular file below a folder, by descriptors, no link
// followed.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace search::detail {

// One regular file met by the walk: its name, its folder's device path, and the open descriptor of
// its folder (valid during the visit only).
struct WalkedFile {
    const std::string &name;
    const std::string &folder;
    int folderFd;
    std::string devicePath() const { return folder + "/" + name; }
};

// Calls `visit` for each regular file below `devicePath` (in any order); answers false when a stop
// was asked (`stopped` answered true between folders).
bool walkFiles(const std::string &devicePath, const std::function<void(const WalkedFile &)> &visit,
               const std::function<bool()> &stopped);

// An extended attribute of a walked file ("user." + name), read through its folder's descriptor so
// nothing above it is resolved again and the file itself is taken as it is (a link not followed).
std::optional<std::string> walkedAttribute(const WalkedFile &file, const char *name);

} // namespace search::detail
