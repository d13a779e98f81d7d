/*
 * Weaves the first twelve characters of a serial into the text of a UUID and takes them out again.
 * Both directions split on "-" and read the same chunk table, so a change to that table changes
 * what is written and what can be read back together. Input that fails a check yields nullopt
 * rather than a partial result.
 */
#include "VKRDeviceIdentifier.h"

#include <foundation/text.h>

#include <array>
#include <vector>

namespace Diagnostics {
namespace {

// The serial chunk (0-based) that follows each of the first four UUID groups.
constexpr std::array<size_t, 4> kChunkAfterGroup = {1, 3, 0, 2};
constexpr size_t kChunkLength = 3;
constexpr std::array<size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};

bool isASCIIAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The fields are views into text, which must outlive them. Empty fields are kept: "a--b" gives
// three fields and an empty text gives one.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string_view::npos; from = at + 1)
        fields.push_back(text.substr(from, at - from));
    fields.push_back(text.substr(from));
    return fields;
}

} // namespace

std::optional<std::string> VKRDeviceIdentifierForSerial(std::string_view serial) {
    return VKRDeviceIdentifierForSerial(serial, platform::UUID::random());
}

std::optional<std::string> VKRDeviceIdentifierForSerial(std::string_view serial, const platform::UUID &uuid) {
    if (platform::utf16Length(serial) < kVKRDeviceIdentifierSerialLength)
        return std::nullopt;
    // Twelve ASCII characters are twelve bytes and twelve UTF-16 units alike.
    const std::string_view head = serial.substr(0, kVKRDeviceIdentifierSerialLength);
    for (char c : head)
        if (!isASCIIAlphanumeric(c))
            return std::nullopt;
    // Held in a named string because the views in groups point into it until the identifier is
    // built.
    const std::string text = uuid.uuidString();
    const auto groups = split(text, '-');
    if (groups.size() != kGroupLengths.size())
        return std::nullopt;
    std::string identifier;
    identifier.reserve(kVKRDeviceIdentifierLength);
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g > 0)
            identifier += '-';
        identifier += groups[g];
        if (g < kChunkAfterGroup.size()) {
            identifier += '-';
            // With the serial "ABCDEFGHIJKL", group 1 is followed by chunk 1, head.substr(3, 3) =
            // "DEF"; the later gaps take "JKL", "ABC" and "GHI".
            identifier += head.substr(kChunkAfterGroup[g] * kChunkLength, kChunkLength);
        }
    }
    return identifier;
}

std::optional<std::string> VKRSerialFromDeviceIdentifier(std::string_view identifier) {
    const auto fields = split(identifier, '-');
    // Nine fields are five groups at the even indexes and four chunks at the odd ones; the 2 * g
    // and 2 * g + 1 below rely on this count.
    if (identifier.size() != kVKRDeviceIdentifierLength || fields.size() != 9)
        return std::nullopt;
    std::array<std::string_view, 4> chunks;
    for (size_t g = 0; g < kGroupLengths.size(); ++g) {
        const auto group = fields[2 * g];
        if (group.size() != kGroupLengths[g])
            return std::nullopt;
        for (char c : group)
            if (!isHexDigit(c))
                return std::nullopt;
        if (g < kChunkAfterGroup.size()) {
            const auto chunk = fields[2 * g + 1];
            if (chunk.size() != kChunkLength)
                return std::nullopt;
            for (char c : chunk)
                if (!isASCIIAlphanumeric(c))
                    return std::nullopt;
            // Undoes the placement: fields 1, 3, 5 and 7 go to chunks 1, 3, 0 and 2, so joining
            // the chunks in order restores the serial.
            chunks[kChunkAfterGroup[g]] = chunk;
        }
    }
    std::string serial;
    for (auto chunk : chunks)
        serial += chunk;
    return serial;
}

} // namespace Diagnostics
