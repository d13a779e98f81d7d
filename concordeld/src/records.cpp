/*
 * Reads and writes keyed-archive records on disk and picks typed fields out of them. readRecord
 * loads a file and hands the bytes to decodeRecord, which unarchives them against a root class and
 * a set of allowed classes. A failure in either step comes back as an empty optional, without its
 * error, while writeRecord returns a status.
 */
#include <concordeld/records.h>

#include <foundation/files.h>
#include <foundation/keyed_archive.h>

namespace concordeld {

std::optional<platform::Value> decodeRecord(const platform::Data &bytes, const std::string &className,
                                            const std::set<std::string> &allowed) {
    auto coded = platform::archive::unarchive(bytes, {className, allowed});
    if (!coded.ok())
        return std::nullopt;
    return std::move(coded).value();
}

std::optional<platform::Value> readRecord(const std::string &path, const std::string &className,
                                          const std::set<std::string> &allowed) {
    auto bytes = platform::files::readFile(path);
    if (!bytes.ok())
        return std::nullopt;
    return decodeRecord(*bytes, className, allowed);
}

platform::Status writeRecord(const std::string &path, const platform::Value &coded) {
    // Encoding comes first, so a value that cannot be archived leaves the earlier file untouched.
    auto bytes = platform::archive::archive(coded);
    if (!bytes.ok())
        return bytes.error();
    return platform::files::writeAtomically(path, *bytes, 0644, platform::files::ProtectionClass::None);
}

std::optional<uint64_t> unsignedField(const platform::Value &coded, const char *key) {
    const platform::Value *field = coded.find(key);
    // An empty result differs from a stored 0, so the caller picks the fallback.
    if (!field || !field->isInteger())
        return std::nullopt;
    return field->asUInt64();
}

std::optional<std::string> urlField(const platform::Value &coded, const char *key) {
    const platform::Value *field = coded.find(key);
    if (!field)
        return std::nullopt;
    if (const std::string *url = platform::archive::urlFromObject(*field))
        return *url;
    return std::nullopt;
}

} // namespace concordeld
