// The figures file, read on every call: a test in one process writes it, the programs it started
// read it.
#include <datavolume/statistics.h>

#include <foundation/files.h>
#include <foundation/plist.h>

namespace datavolume {

std::optional<platform::Value> figures() {
    auto bytes = platform::files::readFile(kFiguresPath);
    if (!bytes.ok())
        return std::nullopt;
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    return std::move(value).value();
}

} // namespace datavolume
