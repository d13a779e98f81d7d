/*
 * Reads the server version property list from the device root, telling a missing file, which is a
 * normal empty result, from one that is unreadable or malformed, which is an error.
 */
#include <foundation/server_version.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>

#include <cerrno>
#include <sys/stat.h>

namespace platform::process {

Result<std::optional<Value>> serverVersionDictionary() {
    auto host = device::hostPath(kServerVersionPath);
    struct stat st {};
    // Only ENOENT means "no server version"; other failures fall through to readFile, which
    // reports them.
    if (host.ok() && ::stat(host->c_str(), &st) != 0 && errno == ENOENT)
        return std::optional<Value>();
    PLATFORM_TRY_ASSIGN(Data bytes, files::readFile(kServerVersionPath));
    PLATFORM_TRY_ASSIGN(Value v, plist::readValue(bytes));
    if (!v.isDictionary())
        return Error::make(kGeneralErrorDomain, kPropertyListReadCorruptError,
                           "ServerVersion.plist is not a dictionary");
    return std::optional<Value>(std::move(v));
}

} // namespace platform::process
