// Property lists: XML (version 1.0) and binary (format "bplist00"), read and write, with format
// detection. Hostile input gives an Error, never an out-of-bounds read.
//
// XML: written with the XML declaration and <plist version="1.0"> (no document-type line), tab indent,
// dates as "yyyy-MM-ddTHH:mm:ssZ" in UTC (whole seconds), reals in shortest round-trip form, integers
// in decimal (unsigned values above 2^63-1 exact), data as unbroken Base64; the output still parses to
// the same value with every LF and TAB removed. Read: a document-type line is ignored, only predefined
// and character entities are expanded, nothing external is loaded, <data> may be wrapped.
// Binary: 1, 2, 4 and 8-byte integers and 16-byte unsigned, 4/8-byte reals, ASCII or UTF-16 text,
// dates in seconds since 2001; every offset, count and reference is checked, cycles are refused.
// Both: nesting beyond 512 levels is refused; a set in a binary file reads as an array.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <span>
#include <vector>

namespace platform::plist {

enum class Format { XML, Binary };

struct ReadResult {
    Value value;
    Format format;
};

// Detects the format. Errors: kGeneralErrorDomain, kPropertyListReadCorruptError (3840).
Result<ReadResult> read(const Data &bytes);
Result<Value> readValue(const Data &bytes);

// Bytes [at, at + bytes.size()) of a binary property list kept apart from the rest of it.
struct HeldData {
    size_t at = 0;
    Data bytes;
};
// Reads a property list whose bytes from `held.at` on are not in `body` but in `held.bytes` (what
// `body` holds there is ignored); `body.size()` is the whole list's length. The data object of exactly
// those bytes takes them over without a copy; should anything else reach into them (a guess of where
// they lie that was wrong, a second reference to that object, an offset pointing inside), they are
// copied into `body` and the whole is read as usual, so the result never differs from readValue() of
// the complete bytes. A range past the end of `body` is a read error; an empty one holds nothing.
Result<Value> readValueHolding(Data &body, HeldData held);

struct WriteOptions {
    // Binary only: write every unsigned value as a 16-byte integer so its kind survives a round trip
    // (the messaging wire format relies on this).
    bool unsignedAs128 = false;
};

// Errors: kGeneralErrorDomain, kPropertyListWriteInvalidError (3851), e.g. text with characters XML 1.0
// forbids, or null (which property lists cannot hold).
Result<Data> write(const Value &value, Format format, WriteOptions options = {});

// A binary property list for a writer that gathers its output (writev, sendmsg): the bytes of every
// large data or ASCII text value stay in the value and are named by `pieces`, each going after the
// first `at` bytes of `bytes`. The pieces point into the value, which must outlive them.
struct GatheredBinary {
    struct Piece {
        size_t at;
        std::span<const uint8_t> bytes;
    };
    Data bytes;
    std::vector<Piece> pieces; // in order of `at`
    size_t size() const;
};
Result<GatheredBinary> writeBinaryGathered(const Value &value, WriteOptions options = {});
Result<std::string> writeXML(const Value &value);

} // namespace platform::plist
