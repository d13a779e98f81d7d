// Property lists: XML (version 1.0) and binary (format "bplist00"), read and write, with format
// detection. Hostile input gives an Error, never an out-of-bounds read.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

namespace platform::plist {

enum class Format { XML, Binary };

struct ReadResult {
    Value value;
    Format format;
};

// Detects the format. Errors: kGeneralErrorDomain, kPropertyListReadCorruptError (3840).
Result<ReadResult> read(const Data &bytes);
Result<Value> readValue(const Data &bytes);

struct WriteOptions {
    // Binary only: write every unsigned value as a 16-byte integer so its kind survives a round trip
    // (the messaging wire format relies on this).
    bool unsignedAs128 = false;
};

// Errors: kGeneralErrorDomain, kPropertyListWriteInvalidError (3851), e.g. text with characters XML 1.0
// forbids, or null (which property lists cannot hold).
Result<Data> write(const Value &value, Format format, WriteOptions options = {});
Result<std::string> writeXML(const Value &value);

} // namespace platform::plist
