// Compression of a rotated log file beside itself ("<file>.bz2"), removing the original only when
// the whole file went into the stream.
#pragma once

#include <string>

namespace trevad::detail {

// `folderFd` is the log folder, `name` the rotated file in it.
void compressLogFile(int folderFd, const std::string &name);

} // namespace trevad::detail
