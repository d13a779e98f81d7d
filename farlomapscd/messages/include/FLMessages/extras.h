// How values go into arguments and back, and how an argument travels compressed: strings,
// numbers, booleans and bytes use their fields as they are; errors, arrays and dictionaries a keyed
// archive in `dataValue` (the object under "d"); plain dictionaries may be tuples; locations the
// embedded record.
//
// Invariants: expansion never holds more than the cap ("DeviceConnection.MaxExpandedArgumentSize",
// 16 MiB unless set) and a stream must end exactly where its bytes end; archives decode against one
// expected class and an allow list, and anything else reads as none.
#pragma once

#include <FLMessages/argument.h>

#include <foundation/error.h>
#include <location/location.h>

#include <optional>

namespace fl {

inline constexpr uint64_t kDefaultMaxExpandedArgumentSize = 16777216;
// The cap on one payload's expansions, read from the map-data framework's defaults.
size_t maxExpandedArgumentSize();

// The argument serialised and compressed with `compressionType` (ZLIB or BZIP2); none for another
// type or when the compressor yields nothing.
std::optional<FLCompressedArgument> compressedArgument(const FLArgument &argument, int32_t compressionType);
// The expanded argument, or none when the type is unknown, the bytes do not expand within `cap`
// (the default cap when none is given) or the expansion does not parse. `expandedSize` gets the
// bytes the expansion took.
std::optional<FLArgument> uncompressedArgument(const FLCompressedArgument &compressed,
                                               std::optional<size_t> cap = std::nullopt,
                                               size_t *expandedSize = nullptr);

// An argument carrying only `tag` and, when a value is given, its keyed archive.
FLArgument argumentWithSecureCodingValue(const std::optional<platform::Value> &value, int32_t tag);
FLArgument argumentWithArrayValue(const std::optional<platform::Value::Array> &value, int32_t tag);
FLArgument argumentWithDictionaryValue(const std::optional<platform::Value::Dictionary> &value, int32_t tag);
FLArgument argumentWithErrorValue(const std::optional<platform::Error> &error, int32_t tag);
// An argument whose location carries all sixteen members of `place` (zeros without one).
FLArgument argumentWithLocation(const location::Location *place, int32_t tag);

// The tuples as a dictionary (a later key replaces an earlier one), else the archived dictionary.
std::optional<platform::Value::Dictionary> dictionaryValue(const FLArgument &argument);
// The string list when not empty, else the archived array.
std::optional<platform::Value::Array> arrayValue(const FLArgument &argument);
std::optional<platform::Error> errorValue(const FLArgument &argument);
// The location, with course and course accuracy -1 when absent and every other absent member 0.
std::optional<location::Location> locationValue(const FLArgument &argument);

} // namespace fl
