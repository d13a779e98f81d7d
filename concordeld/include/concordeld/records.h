// The daemon's record files: keyed archives written atomically without file protection (so they
// read before the first unlock), read back with the one class each file holds and an allow-list.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <set>
#include <string>

namespace concordeld {

// The coded root of the file, or none when it is missing, damaged or of another class.
std::optional<platform::Value> readRecord(const std::string &path, const std::string &className,
                                          const std::set<std::string> &allowed);
std::optional<platform::Value> decodeRecord(const platform::Data &bytes, const std::string &className,
                                            const std::set<std::string> &allowed);
platform::Status writeRecord(const std::string &path, const platform::Value &coded);

// Field readers of coded objects: a field of another kind reads as absent.
std::optional<uint64_t> unsignedField(const platform::Value &coded, const char *key);
std::optional<std::string> urlField(const platform::Value &coded, const char *key);

} // namespace concordeld
