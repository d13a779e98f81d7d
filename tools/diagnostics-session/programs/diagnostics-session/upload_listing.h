// What the session prints of a file the server received: the entries of an archive (any format and
// compression the archive reader knows), one "path (size bytes)" each; none for a file that is no
// archive.
#pragma once

#include <string>
#include <vector>

namespace diagnostics_session {

struct ArchiveListing {
    bool isArchive = false;
    bool complete = false; // read to its end without an error
    std::vector<std::string> entries;
};

ArchiveListing listArchive(const std::string &hostPath);

} // namespace diagnostics_session
