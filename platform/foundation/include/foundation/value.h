// The one dynamic value of the platform layer: what crosses a boundary (wire formats, preferences,
// messages) is a Value. Typed C++ classes hold the programs' own records.
//
// Invariants: a dictionary's keys are UTF-8 text kept in code-point order (which is byte order for
// UTF-8); signed and unsigned integers are distinct kinds so a 64-bit unsigned value survives every
// round trip; null (Value::null()) is a value, distinct from a missing key.
#pragma once

#include <foundation/sorted_map.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using Data = std::vector<uint8_t>;

// A point in time: seconds since 2001-01-01 00:00:00 UTC, as the platform counts.
struct Date {
    double secondsSinceReferenceDate = 0;

    static constexpr double kReferenceToUnixEpoch = 978307200.0;

    static Date fromUnixSeconds(double s) { return Date{s - kReferenceToUnixEpoch}; }
    static Date fromUnixMilliseconds(int64_t ms) { return fromUnixSeconds(static_cast<double>(ms) / 1000.0); }
    double unixSeconds() const { return secondsSinceReferenceDate + kReferenceToUnixEpoch; }
    int64_t unixMilliseconds() const;
    Date addingSeconds(double s) const { return Date{secondsSinceReferenceDate + s}; }
    double secondsSince(Date other) const {
        return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
    }

    auto operator<=>(const Date &) const = default;
};

class Value {
public:
    enum class Kind { Null, Boolean, Integer, Unsigned, Real, Text, Binary, DateTime, Array, Dictionary };
    using Array = std::vector<Value>;
    using Dictionary = SortedMap<Value>;

    Value() = default; // null
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<int64_t>(i)) {}
    Value(long i) : v_(static_cast<int64_t>(i)) {}
    Value(long long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned u) : v_(static_cast<int64_t>(u)) {}
    Value(unsigned long u) : v_(static_cast<uint64_t>(u)) {}
    Value(unsigned long long u) : v_(static_cast<uint64_t>(u)) {}
    Value(double d) : v_(d) {}
    Value(const char *s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(platform::Data d) : v_(std::move(d)) {}
    Value(platform::Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    static Value null() { return Value(); }
    // An unsigned integer even when it would fit a signed one (message wire formats keep the kind).
    static Value unsignedInteger(uint64_t u) {
        Value v;
        v.v_ = u;
        return v;
    }
    static Value array(std::initializer_list<Value> items = {}) { return Value(Array(items)); }
    static Value dictionary(std::initializer_list<std::pair<const std::string, Value>> entries = {}) {
        return Value(Dictionary(entries.begin(), entries.end()));
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    bool isInteger() const { return kind() == Kind::Integer || kind() == Kind::Unsigned; }
    bool isNumber() const { return isInteger() || kind() == Kind::Real; }
    bool isText() const { return kind() == Kind::Text; }
    bool isData() const { return kind() == Kind::Binary; }
    bool isDate() const { return kind() == Kind::DateTime; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // Typed reads answer none on a wrong kind. Integers convert between the signed and unsigned kinds
    // and to real only when the value fits exactly; reals convert to integers only when integral.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInt64() const;
    std::optional<uint64_t> asUInt64() const;
    std::optional<double> asDouble() const;
    const std::string *asText() const { return std::get_if<std::string>(&v_); }
    const platform::Data *asData() const { return std::get_if<platform::Data>(&v_); }
    platform::Data *asData() { return std::get_if<platform::Data>(&v_); }
    std::optional<platform::Date> asDate() const;
    const Array *asArray() const { return std::get_if<Array>(&v_); }
    Array *asArray() { return std::get_if<Array>(&v_); }
    const Dictionary *asDictionary() const { return std::get_if<Dictionary>(&v_); }
    Dictionary *asDictionary() { return std::get_if<Dictionary>(&v_); }

    // Text or a fallback, for call sites that treat a wrong kind as absent.
    std::string textOr(std::string_view fallback = {}) const;

    // Dictionary access. find() answers nullptr for a missing key or a non-dictionary.
    const Value *find(std::string_view key) const;
    Value *find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Sets a key, turning a null value into an empty dictionary first.
    Value &set(std::string key, Value value);
    bool erase(std::string_view key);
    // The value at a key, or null when missing (use find() to tell the two apart).
    const Value &operator[](std::string_view key) const;

    // Array access.
    size_t size() const; // items of an array, entries of a dictionary, else 0
    const Value &at(size_t index) const;
    Value &append(Value v); // turns null into an empty array first

    bool operator==(const Value &other) const { return v_ == other.v_; }
    bool operator!=(const Value &other) const { return !(*this == other); }

    // Debug-friendly description in the platform's old-style layout (the "%@" form).
    std::string description() const;

    // Sum-type access for serialisers.
    using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, platform::Data,
                                 platform::Date, Array, Dictionary>;
    const Storage &storage() const { return v_; }

private:
    Storage v_;
};

const char *kindName(Value::Kind kind);

} // namespace platform
