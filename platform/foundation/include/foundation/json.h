// JSON reading straight into Value (no intermediate tree) and compact or pretty writing.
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
    bool pretty = false; // two-space indent, "key" : value
    bool sortedKeys = true;
};

// NaN, infinities, data and dates cannot be written: an Error (kGeneralErrorDomain, 3851).
Result<std::string> write(const Value &value, WriteOptions options = {});

} // namespace platform::json
