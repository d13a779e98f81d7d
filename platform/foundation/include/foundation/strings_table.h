// String tables: the old-style "key" = "value"; text (UTF-8, or UTF-16 with a byte-order mark) with
// comments and escapes, or a property-list dictionary of texts.
//
// Invariants: parsing never reads outside the input; malformed input is an Error, never a partial
// table.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <map>
#include <string>

namespace platform {

using StringsTable = std::map<std::string, std::string, std::less<>>;

// Errors: kGeneralErrorDomain, kPropertyListReadCorruptError.
Result<StringsTable> parseStringsTable(const Data &bytes);

} // namespace platform
