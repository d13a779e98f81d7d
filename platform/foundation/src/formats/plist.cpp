// Property-list entry points: format detection and dispatch to the XML or binary format.
//
// Invariants: detection looks only at the leading bytes: "bplist" is binary (any other version than
// "00" is refused rather than misread), anything else is tried as XML.
#include <foundation/plist.h>

#include "format_errors.h"
#include "plist_binary.h"
#include "plist_xml.h"

#include <cstring>

namespace platform::plist {

namespace {

Result<ReadResult> withFormat(Result<Value> value, Format format) {
    if (!value)
        return std::move(value).error();
    return ReadResult{std::move(value).value(), format};
}

} // namespace

Result<ReadResult> read(const Data &bytes) {
    constexpr const char *kBinaryFamily = "bplist";
    if (bytes.size() >= 6 && std::memcmp(bytes.data(), kBinaryFamily, 6) == 0) {
        if (bytes.size() < binary::kMagicSize ||
            std::memcmp(bytes.data(), binary::kMagic, binary::kMagicSize) != 0)
            return formats::readError("binary property list of an unknown version");
        return withFormat(binary::read(bytes), Format::Binary);
    }
    return withFormat(xml::read(bytes), Format::XML);
}

Result<Value> readValue(const Data &bytes) {
    if (bytes.size() >= binary::kMagicSize &&
        std::memcmp(bytes.data(), binary::kMagic, binary::kMagicSize) == 0)
        return binary::read(bytes);
    Result<ReadResult> result = read(bytes);
    if (!result)
        return std::move(result).error();
    return std::move(result.value().value);
}

Result<Value> readValueHolding(Data &body, HeldData held) {
    if (held.at > body.size() || held.bytes.size() > body.size() - held.at)
        return formats::readError("held bytes lie outside the property list");
    if (held.bytes.empty())
        return readValue(body);
    size_t heldSize = held.bytes.size();
    if (held.at >= binary::kMagicSize && std::memcmp(body.data(), binary::kMagic, binary::kMagicSize) == 0) {
        if (std::optional<Result<Value>> value = binary::readHolding(body, held.bytes, held.at))
            return std::move(*value);
        // The reader hands the buffer back whenever it stops; were it lost, the copy below would
        // read a wrong value rather than fail.
        if (held.bytes.size() != heldSize)
            return formats::readError("held bytes of a property list were lost");
    }
    std::memcpy(body.data() + held.at, held.bytes.data(), heldSize);
    return readValue(body);
}

size_t GatheredBinary::size() const {
    size_t total = bytes.size();
    for (const Piece &piece : pieces)
        total += piece.bytes.size();
    return total;
}

Result<GatheredBinary> writeBinaryGathered(const Value &value, WriteOptions options) {
    return binary::writeGathered(value, options);
}

Result<Data> write(const Value &value, Format format, WriteOptions options) {
    if (format == Format::Binary)
        return binary::write(value, options);
    PLATFORM_TRY_ASSIGN(std::string text, xml::write(value));
    return Data(text.begin(), text.end());
}

Result<std::string> writeXML(const Value &value) { return xml::write(value); }

} // namespace platform::plist
