// Reading a stored preference as a boolean, integer, unsigned or real. Text is accepted only when
// it is wholly a decimal number (after trimming white space), so "12abc" or "0x10" read as nothing.
#include <foundation/preferences.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform::preferences {

namespace {

// Text of white space alone ends with b == e and gives "". The casts matter here and below: the
// ctype functions are undefined for a negative char.
std::string trimmed(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool equalsIgnoringCase(const std::string &a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// [+-]digits[.digits][(e|E)[+-]digits], with at least one digit before the exponent.
bool isDecimal(const std::string &s) {
    size_t i = 0, digits = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
        ++digits;
    // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "+"
    // fail.
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
            ++digits;
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t exponentDigits = 0;
        for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
            ++exponentDigits;
        // An exponent mark needs digits after it: "1e" and "1e+" are refused.
        if (exponentDigits == 0)
            return false;
    }
    // Text left over refuses the whole: "1.2.3" stops at index 3 of 5.
    return i == s.size();
}

// The isDecimal check comes first because strtod alone would also take hexadecimal, "inf" and
// "nan", and would ignore trailing text.
std::optional<double> decimalText(const Value &v) {
    const std::string *text = v.asText();
    if (!text)
        return std::nullopt;
    std::string t = trimmed(*text);
    if (!isDecimal(t))
        return std::nullopt;
    return std::strtod(t.c_str(), nullptr);
}

// Casting a double outside the int64_t range is undefined, so such values are clamped first and
// NaN gives 0. In range the fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2.
int64_t truncated(double d) {
    if (std::isnan(d))
        return 0;
    // As a double this literal rounds up to 2^63, the first value that doesn't fit, hence >= and
    // not >.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Integer text read exactly (a double would lose digits beyond 2^53); other decimals truncated.
std::optional<int64_t> integerText(const Value &v) {
    auto d = decimalText(v);
    if (!d)
        return std::nullopt;
    std::string t = trimmed(*v.asText());
    if (t.find_first_of(".eE") == std::string::npos) {
        // strtoll sets errno on overflow but doesn't clear it on success, so a stale value must go
        // first. "9223372036854775808" overflows, falls through to the double 2^63 and is clamped
        // to the int64_t maximum.
        errno = 0;
        long long exact = std::strtoll(t.c_str(), nullptr, 10);
        if (errno == 0)
            return exact;
    }
    return truncated(*d);
}

} // namespace

// Words are tried before numbers, in any case and with white space around them: " YES " is true,
// "0.0" false and "2" true. Other text, such as "maybe", gives nullopt, so a caller can tell it
// from a stored false.
std::optional<bool> readBoolean(const Value &v) {
    if (auto b = v.asBool())
        return b;
    if (auto d = v.asDouble())
        return *d != 0;
    if (const std::string *text = v.asText()) {
        std::string t = trimmed(*text);
        if (equalsIgnoringCase(t, "yes") || equalsIgnoringCase(t, "true"))
            return true;
        if (equalsIgnoringCase(t, "no") || equalsIgnoringCase(t, "false"))
            return false;
        if (auto d = decimalText(v))
            return *d != 0;
    }
    return std::nullopt;
}

// Works by the stored kind, so an Integer comes back exactly without passing through a double.
// Kinds not listed give nullopt.
std::optional<int64_t> readInteger(const Value &v) {
    switch (v.kind()) {
    case Value::Kind::Boolean:
        return *v.asBool() ? 1 : 0;
    case Value::Kind::Integer:
        return std::get<int64_t>(v.storage());
    case Value::Kind::Unsigned:
        return static_cast<int64_t>(std::get<uint64_t>(v.storage()));
    case Value::Kind::Real:
        return truncated(std::get<double>(v.storage()));
    case Value::Kind::Text:
        return integerText(v);
    default:
        return std::nullopt;
    }
}

std::optional<uint64_t> readUnsigned(const Value &v) {
    if (v.kind() == Value::Kind::Unsigned)
        return std::get<uint64_t>(v.storage());
    if (v.isText()) {
        // Text beyond the signed range ("18446744073709551615") is still an unsigned number.
        std::string t = trimmed(*v.asText());
        // Only bare digits take this path, since strtoull would accept a minus sign and negate the
        // result. "-1" goes through readInteger instead and comes out as 18446744073709551615.
        if (!t.empty() && std::isdigit(static_cast<unsigned char>(t.front())) &&
            t.find_first_not_of("0123456789") == std::string::npos) {
            errno = 0;
            unsigned long long exact = std::strtoull(t.c_str(), nullptr, 10);
            if (errno == 0)
                return exact;
        }
    }
    if (auto i = readInteger(v))
        return static_cast<uint64_t>(*i); // negatives as two's complement
    return std::nullopt;
}

std::optional<double> readDouble(const Value &v) {
    if (auto b = v.asBool())
        return *b ? 1.0 : 0.0;
    if (auto d = v.asDouble())
        return d;
    return decimalText(v);
}

} // namespace platform::preferences
