// The server-version dictionary, read as the system-version one is.
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/process.h>

namespace platform::process {

std::optional<Value> serverVersionDictionary() {
    auto bytes = files::readFile(kServerVersionPath);
    if (!bytes.ok())
        return std::nullopt;
    auto value = plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    return std::move(*value);
}

} // namespace platform::process
