// Value accessors and the old-style description layout ("%@").
#include <foundation/value.h>

#include <foundation/text.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace platform {

// Rounds to the nearest millisecond instead of cutting off: 1.9996 s gives 2000. Halves go away
// from zero, so -1.5 ms gives -2.
int64_t Date::unixMilliseconds() const { return static_cast<int64_t>(std::llround(unixSeconds() * 1000.0)); }

const char *kindName(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::Null:
        return "null";
    case Value::Kind::Boolean:
        return "boolean";
    case Value::Kind::Integer:
        return "integer";
    case Value::Kind::Unsigned:
        return "unsigned";
    case Value::Kind::Real:
        return "real";
    case Value::Kind::Text:
        return "text";
    case Value::Kind::Binary:
        return "data";
    case Value::Kind::DateTime:
        return "date";
    case Value::Kind::Array:
        return "array";
    case Value::Kind::Dictionary:
        return "dictionary";
    }
    return "unknown";
}

// No conversion: the integer 1 or the text "true" is not a boolean here.
std::optional<bool> Value::asBool() const {
    if (auto b = std::get_if<bool>(&v_))
        return *b;
    return std::nullopt;
}

std::optional<int64_t> Value::asInt64() const {
    if (auto i = std::get_if<int64_t>(&v_))
        return *i;
    if (auto u = std::get_if<uint64_t>(&v_)) {
        // Compared as unsigned, so that 2^63 and above are refused instead of turning negative.
        if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(*u);
        return std::nullopt;
    }
    if (auto d = std::get_if<double>(&v_)) {
        // Only whole numbers in range convert: 3.0 gives 3, 3.5 nothing. The upper bound is
        // exclusive because 2^63-1 has no exact double, and casting a double outside the range is
        // undefined.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
            *d < 9223372036854775808.0)
            return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<uint64_t> Value::asUInt64() const {
    if (auto u = std::get_if<uint64_t>(&v_))
        return *u;
    if (auto i = std::get_if<int64_t>(&v_)) {
        if (*i >= 0)
            return static_cast<uint64_t>(*i);
        return std::nullopt;
    }
    if (auto d = std::get_if<double>(&v_)) {
        // The same test for the unsigned range, with 2^64 excluded; -0.0 passes and gives 0.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= 0 && *d < 18446744073709551616.0)
            return static_cast<uint64_t>(*d);
    }
    return std::nullopt;
}

// Any number converts, but integers beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
std::optional<double> Value::asDouble() const {
    if (auto d = std::get_if<double>(&v_))
        return *d;
    if (auto i = std::get_if<int64_t>(&v_))
        return static_cast<double>(*i);
    if (auto u = std::get_if<uint64_t>(&v_))
        return static_cast<double>(*u);
    return std::nullopt;
}

std::optional<platform::Date> Value::asDate() const {
    if (auto d = std::get_if<platform::Date>(&v_))
        return *d;
    return std::nullopt;
}

std::string Value::textOr(std::string_view fallback) const {
    if (auto s = asText())
        return *s;
    return std::string(fallback);
}

namespace {
// Most dictionaries read key by key (a JSON record's) hold a handful of entries: a pass comparing
// lengths first meets fewer key bytes than a binary search does. Keys are unique, so both find the
// same entry.
constexpr size_t kScannedEntries = 8;

// The return type follows the constness of Map, so one body serves both find overloads.
template <class Map> auto findIn(Map &d, std::string_view key) -> decltype(&d.begin()->second) {
    if (d.size() <= kScannedEntries) {
        for (auto &entry : d)
            if (entry.first.size() == key.size() &&
                std::memcmp(entry.first.data(), key.data(), key.size()) == 0)
                return &entry.second;
        return nullptr;
    }
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}
} // namespace

const Value *Value::find(std::string_view key) const {
    auto d = asDictionary();
    return d ? findIn(*d, key) : nullptr;
}

Value *Value::find(std::string_view key) {
    auto d = asDictionary();
    return d ? findIn(*d, key) : nullptr;
}

// A null value turns into a dictionary on the first set; any other kind that is not a dictionary
// makes std::get throw std::bad_variant_access. An existing entry under the key is overwritten.
Value &Value::set(std::string key, Value value) {
    if (isNull())
        v_ = Dictionary{};
    auto &d = std::get<Dictionary>(v_);
    auto &slot = d[std::move(key)];
    slot = std::move(value);
    return slot;
}

bool Value::erase(std::string_view key) {
    auto d = asDictionary();
    if (!d)
        return false;
    auto it = d->find(key);
    if (it == d->end())
        return false;
    d->erase(it);
    return true;
}

namespace {
// One shared null that operator[] and at can return by reference when there is nothing to point
// at.
const Value &nullValue() {
    static const Value n;
    return n;
}
} // namespace

// A missing key and a value that is not a dictionary both read as null, so v["a"]["b"] needs no
// checks in between. To tell a missing entry from a stored null, use find.
const Value &Value::operator[](std::string_view key) const {
    auto v = find(key);
    return v ? *v : nullValue();
}

// Counts array items or dictionary entries; every other kind, text and data included, answers 0.
size_t Value::size() const {
    if (auto a = asArray())
        return a->size();
    if (auto d = asDictionary())
        return d->size();
    return 0;
}

const Value &Value::at(size_t index) const {
    auto a = asArray();
    if (!a || index >= a->size())
        return nullValue();
    return (*a)[index];
}

// Null becomes an array first, and another kind throws, as in set. The reference points into the
// array, so a later append may invalidate it.
Value &Value::append(Value v) {
    if (isNull())
        v_ = Array{};
    auto &a = std::get<Array>(v_);
    a.push_back(std::move(v));
    return a.back();
}

namespace {

std::string dateText(platform::Date d) {
    // Floor, not truncation, keeps times before 1970 in the right second: -0.5 becomes -1, which
    // prints as 23:59:59 on 1969-12-31. Fractions of a second are dropped.
    std::time_t t = static_cast<std::time_t>(std::floor(d.unixSeconds()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

bool needsQuotes(const std::string &s) {
    // Without quotes an empty string would leave nothing to see in the output.
    if (s.empty())
        return true;
    // Read as unsigned char because std::isalnum is undefined for negative values, which the bytes
    // of non-ASCII text may be.
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':' || c == '-'))
            return true;
    }
    return false;
}

std::string quoted(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

// Appends v at the current position of out; the caller has already written the indentation of the
// first line, and only the later lines are indented here. Nested is false just for the outermost
// value, so a top-level text comes out bare while the same text inside a container is quoted where
// needed.
void describe(const Value &v, int depth, bool nested, std::string &out) {
    std::string indent(static_cast<size_t>(depth) * 4, ' ');
    std::string inner(static_cast<size_t>(depth + 1) * 4, ' ');
    switch (v.kind()) {
    case Value::Kind::Null:
        out += nested ? "\"<null>\"" : "(null)";
        break;
    case Value::Kind::Boolean:
        // Printed like the integers 1 and 0, so the description does not tell the two kinds apart.
        out += *v.asBool() ? "1" : "0";
        break;
    case Value::Kind::Integer:
        out += std::to_string(std::get<int64_t>(v.storage()));
        break;
    case Value::Kind::Unsigned:
        out += std::to_string(std::get<uint64_t>(v.storage()));
        break;
    case Value::Kind::Real:
        out += shortestRealText(std::get<double>(v.storage()));
        break;
    case Value::Kind::Text: {
        const auto &s = *v.asText();
        out += nested && needsQuotes(s) ? quoted(s) : s;
        break;
    }
    case Value::Kind::Binary: {
        static const char *hex = "0123456789abcdef";
        out += '<';
        const auto &d = *v.asData();
        for (size_t i = 0; i < d.size(); ++i) {
            // A space goes before every fourth byte except the first: five bytes 1 to 5 give
            // "<01020304 05>".
            if (i && i % 4 == 0)
                out += ' ';
            out += hex[d[i] >> 4];
            out += hex[d[i] & 15];
        }
        out += '>';
        break;
    }
    case Value::Kind::DateTime: {
        auto s = dateText(*v.asDate());
        // Date text contains spaces, so inside a container it is quoted without asking
        // needsQuotes.
        out += nested ? quoted(s) : s;
        break;
    }
    case Value::Kind::Array: {
        const auto &a = *v.asArray();
        if (a.empty()) {
            out += "(\n" + indent + ")";
            break;
        }
        out += "(\n";
        for (size_t i = 0; i < a.size(); ++i) {
            out += inner;
            describe(a[i], depth + 1, true, out);
            // Commas stand between items and none follows the last, whereas each dictionary entry
            // below ends with a semicolon.
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        out += indent + ")";
        break;
    }
    case Value::Kind::Dictionary: {
        const auto &d = *v.asDictionary();
        out += "{\n";
        for (const auto &[k, item] : d) {
            out += inner;
            // Keys follow the same quoting rule as nested text: a b = 1 would be ambiguous, so it
            // is written "a b" = 1.
            out += needsQuotes(k) ? quoted(k) : k;
            out += " = ";
            describe(item, depth + 1, true, out);
            out += ";\n";
        }
        out += indent + "}";
        break;
    }
    }
}

} // namespace

std::string Value::description() const {
    std::string out;
    describe(*this, 0, false, out);
    return out;
}

} // namespace platform
