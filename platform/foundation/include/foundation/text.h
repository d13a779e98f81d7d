// Text as the platform counts and reads it. Text is held as UTF-8 (std::string); lengths, indexes
// and ranges are counted in UTF-16 code units, as the platform's string type counts characters.
//
// Invariants: every function accepts any bytes without reading out of bounds; invalid UTF-8 input is
// counted as if each bad byte were U+FFFD (one unit). A cut that splits a surrogate pair yields
// U+FFFD for the orphaned half, since UTF-8 cannot hold a lone surrogate. Reading numbers never
// wraps: integers saturate at their type's limits.
#pragma once

#include <foundation/value.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A range in UTF-16 units. location == kNotFound means "no range".
struct TextRange {
    static constexpr size_t kNotFound = static_cast<size_t>(-1);
    size_t location = kNotFound;
    size_t length = 0;

    bool found() const { return location != kNotFound; }
    size_t end() const { return location + length; }
    bool operator==(const TextRange &) const = default;
};

// --- Encoding -----------------------------------------------------------------------------------

bool isValidUTF8(std::string_view bytes);
// The text of UTF-8 bytes, or none when they are not valid UTF-8.
std::optional<std::string> textFromUTF8(std::span<const uint8_t> bytes);
Data utf8Data(std::string_view text);
std::u16string toUTF16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string fromUTF16(std::u16string_view units);

// --- Counting in UTF-16 units -------------------------------------------------------------------

size_t utf16Length(std::string_view text);
// The unit at an index, none past the end.
std::optional<char16_t> utf16CharacterAt(std::string_view text, size_t index);
// The text of a range, none when the range is not within the text.
std::optional<std::string> utf16Substring(std::string_view text, TextRange range);
std::optional<std::string> utf16SubstringFrom(std::string_view text, size_t index);
std::optional<std::string> utf16SubstringTo(std::string_view text, size_t index);
// The range of the user-perceived character (base plus combining marks, emoji sequences) that
// holds the unit at an index; none past the end.
std::optional<TextRange> composedCharacterRangeAt(std::string_view text, size_t index);

// --- Searching and comparing --------------------------------------------------------------------

enum CompareOptions : unsigned {
    kCompareNone = 0,
    kCompareCaseInsensitive = 1u << 0,
    // Runs of ASCII digits compare by their numeric value ("2" < "10").
    kCompareNumeric = 1u << 1,
    // Searches only: the match must start at the start of the text.
    kCompareAnchored = 1u << 2,
    // Searches only: search from the end.
    kCompareBackwards = 1u << 3,
};
inline CompareOptions operator|(CompareOptions a, CompareOptions b) {
    return static_cast<CompareOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Without options: UTF-16 unit order, as the platform's literal compare.
std::weak_ordering compareText(std::string_view a, std::string_view b, CompareOptions options = kCompareNone);
std::weak_ordering caseInsensitiveCompare(std::string_view a, std::string_view b);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The UTF-16 range of the first (or, with kCompareBackwards, last) occurrence of needle; an empty
// needle is never found.
TextRange rangeOfText(std::string_view text, std::string_view needle, CompareOptions options = kCompareNone);
bool containsText(std::string_view text, std::string_view needle, CompareOptions options = kCompareNone);

// --- Transforming -------------------------------------------------------------------------------

std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Unicode space separators and tab (the platform's whitespace set).
std::string trimWhitespace(std::string_view text);
// Every Unicode white space and line break (the platform's whitespace-and-newline set).
std::string trimWhitespaceAndNewlines(std::string_view text);
std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement);

// --- Reading numbers and booleans ---------------------------------------------------------------

// True when, after leading white space, an optional sign and leading zeros, the text begins with
// "Y", "y", "T", "t" or a digit 1 to 9.
bool textBoolValue(std::string_view text);
// Leading white space, an optional sign and decimal digits; 0 without digits; the value saturates
// at the type's limits instead of wrapping.
int32_t textIntValue(std::string_view text);
int64_t textIntegerValue(std::string_view text);
// Leading white space, then the longest prefix that reads as a decimal number; 0 without one;
// overflow gives an infinity of the right sign.
double textDoubleValue(std::string_view text);

// Whole-text reads for callers that must tell "0" from garbage: none unless the entire text (no
// surrounding blanks) is one decimal integer that fits the type, or one finite decimal number.
std::optional<int64_t> parseInt64(std::string_view text);
std::optional<uint64_t> parseUInt64(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

// The shortest text that reads back as the same double ("1", "0.5", "1e+100").
std::string shortestRealText(double d);

// The value of one hexadecimal digit of either case, or -1.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace platform
