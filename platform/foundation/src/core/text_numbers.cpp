// Reading booleans and numbers from text, and the shortest text of a real.
#include <foundation/text.h>

#include "utf8_codec.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// Index of the first byte after leading white space (Unicode white space and line breaks).
size_t skipLeadingBlanks(std::string_view text) {
    // Steps by whole characters, since a blank such as the no-break space takes several bytes.
    // Blank or empty text gives text.size(), so callers test the index before reading.
    size_t i = 0;
    while (i < text.size()) {
        auto d = utf8::decode(text, i);
        if (!u_isUWhiteSpace(static_cast<UChar32>(d.codePoint)))
            break;
        i += d.length;
    }
    return i;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads [sign]digits after leading blanks, saturating at the type's limits.
template <typename Int> Int readSaturating(std::string_view text) {
    size_t i = skipLeadingBlanks(text);
    bool negative = false;
    // One sign is taken at most. In "--5" the second one is no digit, so the result is 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    using Limits = std::numeric_limits<Int>;
    // Accumulate toward the sign's limit so that the minimum is reachable without overflow.
    Int value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        Int digit = static_cast<Int>(text[i] - '0');
        if (negative) {
            // Tests the limit before multiplying. For 32 bits and digit 8 the bound is -214748364,
            // so "-2147483648" is reached exactly; with digit 9 the bound is -214748363 and the
            // result clamps to the minimum.
            if (value < (Limits::min() + digit) / 10)
                return Limits::min();
            value = static_cast<Int>(value * 10 - digit);
        } else {
            if (value > (Limits::max() - digit) / 10)
                return Limits::max();
            value = static_cast<Int>(value * 10 + digit);
        }
    }
    // Text after the digits is ignored and no digits at all give 0, so "12px" reads as 12.
    return value;
}

} // namespace

bool textBoolValue(std::string_view text) {
    size_t i = skipLeadingBlanks(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // Zeros are skipped so that the first other character decides: "007" and "+Yes" are true,
    // "000" is false.
    while (i < text.size() && text[i] == '0')
        ++i;
    if (i >= text.size())
        return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int32_t textIntValue(std::string_view text) { return readSaturating<int32_t>(text); }

int64_t textIntegerValue(std::string_view text) { return readSaturating<int64_t>(text); }

double textDoubleValue(std::string_view text) {
    size_t start = skipLeadingBlanks(text);
    size_t i = start;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The mantissa starts after the sign because std::from_chars refuses a leading plus. The sign
    // is applied at the end.
    const size_t mantissa = i;
    // These counts serve only the choice between overflow and underflow below. integerDigits
    // counts from the first nonzero digit, leadingZeros the zeros after the point before any
    // nonzero digit.
    size_t integerDigits = 0, leadingZeros = 0;
    bool sawNonZero = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        sawNonZero |= text[i] != '0';
        integerDigits += sawNonZero;
    }
    size_t fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        size_t f = i + 1;
        while (f < text.size() && isDigit(text[f])) {
            if (!sawNonZero && text[f] == '0')
                ++leadingZeros;
            sawNonZero |= text[f] != '0';
            ++f;
        }
        fractionDigits = f - i - 1;
        // A lone point is no number, but "5." and ".5" are.
        if (i > mantissa || fractionDigits > 0)
            i = f;
    }
    if (i == mantissa)
        return 0;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t e = i + 1;
        bool negativeExponent = false;
        if (e < text.size() && (text[e] == '+' || text[e] == '-'))
            negativeExponent = text[e++] == '-';
        // The exponent is taken only when it has a digit, so "2em" reads as 2.
        if (e < text.size() && isDigit(text[e])) {
            // The cap keeps a long run of digits from overflowing. std::from_chars reads the
            // exponent from the text itself, so the cap affects only the magnitude below.
            for (; e < text.size() && isDigit(text[e]); ++e)
                exponent = std::min<long long>(exponent * 10 + (text[e] - '0'), 100000);
            if (negativeExponent)
                exponent = -exponent;
            i = e;
        }
    }
    double value = 0;
    auto r = std::from_chars(text.data() + mantissa, text.data() + i, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow by the decimal magnitude of the number.
        long long magnitude = (integerDigits > 0 ? static_cast<long long>(integerDigits)
                                                 : -static_cast<long long>(leadingZeros)) +
                              exponent;
        // "1e400" has magnitude 1 + 400 = 401 and gives infinity, while "0.001e-400" has -2 - 400
        // = -402 and gives zero.
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}

std::optional<int64_t> parseInt64(std::string_view text) {
    int64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed. Unlike in textIntegerValue, "12px", leading blanks, a plus
    // sign and a number out of range all give nullopt.
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<uint64_t> parseUInt64(std::string_view text) {
    uint64_t v = 0;
    // std::from_chars takes no minus sign for an unsigned type, so "-1" fails instead of wrapping
    // around.
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<double> parseDouble(std::string_view text) {
    // from_chars also reads "inf" and "nan"; only decimal numbers are wanted.
    if (text.empty() || !(isDigit(text[0]) || text[0] == '-' || text[0] == '.'))
        return std::nullopt;
    // Needed besides the test of the first character, which "-inf" and "-nan" would pass.
    for (char c : text) {
        if (!(isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string shortestRealText(double d) {
    // Handled before std::to_chars so that the sign of a NaN does not show.
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision, std::to_chars writes the shortest text that reads back as the same
    // double: 1.0 gives "1". Such text is well under 64 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

} // namespace platform
