// UserDefaults: a program's preferences domain (standard) or a named suite, over the preferences
// service, with registered fallbacks and typed reads.
//
// Invariants:
// - Lookup order: the domain's own value, then the global domain's, then the registered defaults.
// - Writes go to the domain's file at once (see preferences.h); registered defaults are never
//   written.
// - Safe to use from any thread.
#pragma once

#include <foundation/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

template <typename T> struct TypedDefault {
    T value{};
    bool valid = false;                    // whether the stored value could be read as T
    std::optional<Value::Kind> storedType; // the kind of the stored value, nullopt when absent
};

class UserDefaults {
public:
    // The program's own domain: the main bundle's identifier, else the program name.
    static UserDefaults &standard();
    explicit UserDefaults(std::string suiteName);

    const std::string &domain() const { return domain_; }

    void registerDefaults(const Value::Dictionary &defaults);

    std::optional<Value> objectForKey(std::string_view key) const;
    void setObject(std::string_view key, std::optional<Value> value); // nullopt removes
    void removeObject(std::string_view key) { setObject(key, std::nullopt); }

    // Missing or unreadable values give false, 0, 0.0, nullopt.
    bool boolForKey(std::string_view key) const { return typedBool(key).value; }
    int64_t integerForKey(std::string_view key) const { return typedInteger(key).value; }
    double doubleForKey(std::string_view key) const { return typedDouble(key).value; }
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Value::Array> arrayForKey(std::string_view key) const;
    std::optional<Value::Dictionary> dictionaryForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;

    TypedDefault<bool> typedBool(std::string_view key) const;
    TypedDefault<int64_t> typedInteger(std::string_view key) const;
    TypedDefault<uint64_t> typedUnsigned(std::string_view key) const;
    TypedDefault<double> typedDouble(std::string_view key) const;

    void setBool(std::string_view key, bool v) { setObject(key, Value(v)); }
    void setInteger(std::string_view key, int64_t v) { setObject(key, Value(v)); }
    void setDouble(std::string_view key, double v) { setObject(key, Value(v)); }

    // What objectForKey would give for every key: the domain's over the global's over registered ones.
    Value::Dictionary dictionaryRepresentation() const;
    bool synchronize();

private:
    std::string domain_;
    mutable std::mutex mutex_;
    Value::Dictionary registered_;
};

} // namespace platform
