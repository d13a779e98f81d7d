/*
 * Carries an error as keyed-archive bytes and reads it back; a failure to archive gives empty
 * bytes and a failure to unarchive gives nullopt.
 */
#include <ZQKFoundation/errors.h>

#include <foundation/keyed_archive.h>

namespace zqk {

platform::Data archivedError(const platform::Error &error) {
    auto bytes = platform::archive::archive(platform::archive::errorObject(error));
    return bytes.ok() ? std::move(bytes).value() : platform::Data{};
}

std::optional<platform::Error> errorFromArchive(const platform::Data &bytes) {
    auto value = platform::archive::unarchive(bytes, {"error", {}});
    if (!value.ok())
        return std::nullopt;
    return platform::archive::errorFromObject(*value);
}

} // namespace zqk
