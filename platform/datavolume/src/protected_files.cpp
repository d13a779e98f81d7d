// Files with a protection class, each read through its folder's descriptor, so no path is resolved
// again while the walk runs.
#include <datavolume/protected_files.h>
#include <datavolume/statistics.h>

#include "walk.h"

#include <foundation/file_protection.h>

namespace datavolume {

using namespace platform;

Result<std::vector<ProtectedFile>> protectedFiles(std::optional<files::ProtectionClass> protection) {
    std::vector<ProtectedFile> out;
    PLATFORM_TRY(detail::walk(kDataVolumePath, [&](int folderFd, const files::DirectoryEntry &e) {
        if (e.type != files::FileType::Regular)
            return;
        auto kept = files::protectionAt(folderFd, e.name);
        if (!kept)
            return;
        if (protection ? *kept == *protection : *kept != files::ProtectionClass::None)
            out.push_back({e.fileID, *kept});
    }));
    return out;
}

} // namespace datavolume
