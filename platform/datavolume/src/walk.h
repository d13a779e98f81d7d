// A walk of a folder tree by descriptors: each folder is read in bulk and entered by name from its
// parent's descriptor, never through a link and never onto another mount.
#pragma once

#include <foundation/directory_reader.h>
#include <foundation/result.h>

#include <functional>
#include <string_view>

namespace datavolume::detail {

// `visit` sees every entry below `devicePath` with the descriptor of the folder holding it; folders
// that cannot be entered or read are passed over. Fails only when `devicePath` is not a folder.
platform::Status
walk(std::string_view devicePath,
     const std::function<void(int folderFd, const platform::files::DirectoryEntry &)> &visit);

} // namespace datavolume::detail
