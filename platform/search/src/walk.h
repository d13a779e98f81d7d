// The walk behind a metadata query: every regular file below a folder, by descriptors, no link
// followed.
#pragma once

#include <functional>
#include <string>

namespace search::detail {

// Calls `visit(name, devicePath)` for each regular file below `devicePath` (in any order); answers
// false when a stop was asked (`stopped` answered true between folders).
bool walkFiles(const std::string &devicePath,
               const std::function<void(const std::string &, const std::string &)> &visit,
               const std::function<bool()> &stopped);

} // namespace search::detail
