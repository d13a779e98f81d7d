// JSON reading straight into Value (no intermediate tree) and compact or pretty writing.
//
// Reading: the top level must be an object or an array unless fragments are allowed; integers up to
// 2^63-1 are signed, up to 2^64-1 unsigned, larger ones real; duplicate keys: the last wins; nesting
// beyond maxDepth, text that is not UTF-8 and numbers that overflow to infinity are errors. Writing:
// compact has no white space, pretty indents by two spaces with "key" : value; keys always come in
// code-point order (Value keeps them so); "/" is not escaped.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <string>
#include <string_view>

namespace platform::json {

struct ReadOptions {
    bool allowFragments = false; // a bare scalar at the top level
    size_t maxDepth = 512;
};

// Errors are in kGeneralErrorDomain, code kPropertyListReadCorruptError (3840), with the byte offset
// in the description.
Result<Value> read(std::string_view text, ReadOptions options = {});
inline Result<Value> read(const Data &bytes, ReadOptions options = {}) {
    return read(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), options);
}

struct WriteOptions {
    bool pretty = false;    // two-space indent, "key" : value
    bool sortedKeys = true; // always in effect: Value dictionaries are ordered by key
};

// NaN, infinities, data and dates cannot be written: an Error (kGeneralErrorDomain, 3851).
Result<std::string> write(const Value &value, WriteOptions options = {});

} // namespace platform::json
