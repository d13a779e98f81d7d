// Statement arguments. A statement is a printf-style format whose every conversion becomes an SQL
// parameter; each C++ argument is captured as an Arg whose kind comes from its type, so a format
// used with arguments of the wrong kind is caught at the call instead of reading garbage.
//
// What each kind accepts:
//   Int32    bool, char, short, int                         (%d %i)
//   UInt32   unsigned char/short/int                        (%u)
//   Int64    long, long long and their unsigned forms        (%ld %lu %li %lld %llu %lli %p)
//   Double   float, double                                   (%a %e %f %g and upper case)
//   CString  const char * (nullptr binds NULL), std::string  (%s; the buffer is bound in place)
//   Pointer  const void * / const uint8_t *                  (after a length: %*s %.*s %*p %.*p)
//   Object   platform values, types with sqliteBind(), keyed coding (codedValue()) or description()
//   Injection shared_ptr of a TBQInjecting: SQL text copied into the statement
//   Block    a TBQBlock, bound as its address for an SQL function to recover
#pragma once

#include <foundation/uuid.h>
#include <foundation/value.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace Tablora {

// An object that binds itself to one parameter.
class TBQBindable {
public:
    virtual ~TBQBindable() = default;
    virtual void sqliteBind(sqlite3_stmt *stmt, int index) const = 0;
};

// An SQL fragment with its own "?" parameters, copied into the statement where its "%@" stands.
class TBQInjecting {
public:
    virtual ~TBQInjecting() = default;
    // Binds the fragment's parameters from `startingAtIndex`; returns how many it bound.
    virtual int bindWithStatement(sqlite3_stmt *stmt, int startingAtIndex) const = 0;
    virtual std::string sql() const = 0;
    // Something the statement must keep alive while bound (bound buffers), or nullptr.
    virtual std::shared_ptr<const void> bindValuesToKeepAlive() const { return nullptr; }
};

// A block handed to an SQL function through a bound integer.
using TBQBlock = std::function<void(sqlite3_context *, int, sqlite3_value **)>;

struct Arg {
    enum class Kind : uint8_t { Int32, UInt32, Int64, Double, CString, Pointer, Object, Injection, Block };
    Kind kind = Kind::Object;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    double real = 0;
    const char *text = nullptr; // CString, or an Object made from text (so %s takes std::string too)
    const void *pointer = nullptr;
    std::shared_ptr<const TBQBindable> object; // nullptr binds NULL
    std::shared_ptr<const TBQInjecting> injection;
    std::shared_ptr<const TBQBlock> block;
    std::string describe() const; // for error texts
};

// Bindables for the platform's value types.
std::shared_ptr<const TBQBindable> bindableFor(const platform::Value &value);
std::shared_ptr<const TBQBindable> bindableFor(const platform::UUID &uuid);
std::shared_ptr<const TBQBindable> bindableFor(const platform::Date &date);
std::shared_ptr<const TBQBindable> bindableFor(const platform::Data &data);
std::shared_ptr<const TBQBindable> bindableText(std::string text);
// A coded object (keyed archive) bound as a blob.
std::shared_ptr<const TBQBindable> bindableArchive(const platform::Value &coded);

template <typename T>
concept KeyedCodable = requires(const T &t) {
    { t.codedValue() } -> std::convertible_to<platform::Value>;
};
template <typename T>
concept Describable = requires(const T &t) {
    { t.description() } -> std::convertible_to<std::string>;
};
template <typename T>
concept SelfBinding = std::derived_from<T, TBQBindable>;

namespace detail {
template <typename T> inline constexpr bool kAlwaysFalse = false;
}

template <typename T> Arg makeArg(const T &value) {
    using U = std::remove_cvref_t<T>;
    Arg a;
    if constexpr (std::is_same_v<U, bool> || std::is_same_v<U, char> || std::is_same_v<U, signed char> ||
                  std::is_same_v<U, short> || std::is_same_v<U, int>) {
        a.kind = Arg::Kind::Int32;
        a.i32 = static_cast<int32_t>(value);
    } else if constexpr (std::is_same_v<U, unsigned char> || std::is_same_v<U, unsigned short> ||
                         std::is_same_v<U, unsigned int>) {
        a.kind = Arg::Kind::UInt32;
        a.u32 = static_cast<uint32_t>(value);
    } else if constexpr (std::is_same_v<U, long> || std::is_same_v<U, long long> ||
                         std::is_same_v<U, unsigned long> || std::is_same_v<U, unsigned long long>) {
        a.kind = Arg::Kind::Int64;
        a.i64 = static_cast<int64_t>(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = Arg::Kind::Double;
        a.real = static_cast<double>(value);
    } else if constexpr (std::is_same_v<U, const char *> || std::is_same_v<U, char *>) {
        a.kind = Arg::Kind::CString;
        a.text = value;
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_extent_t<U>, char>) {
        a.kind = Arg::Kind::CString;
        a.text = value;
    } else if constexpr (std::is_same_v<U, std::string>) {
        a.kind = Arg::Kind::Object;
        a.text = value.c_str();
        a.object = bindableText(value);
    } else if constexpr (std::is_pointer_v<U>) {
        a.kind = Arg::Kind::Pointer;
        a.pointer = static_cast<const void *>(value);
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        a.kind = Arg::Kind::Object;
    } else if constexpr (std::is_same_v<U, platform::Value> || std::is_same_v<U, platform::UUID> ||
                         std::is_same_v<U, platform::Date> || std::is_same_v<U, platform::Data>) {
        a.kind = Arg::Kind::Object;
        a.object = bindableFor(value);
    } else if constexpr (std::is_same_v<U, TBQBlock>) {
        a.kind = Arg::Kind::Block;
        a.block = std::make_shared<const TBQBlock>(value);
    } else if constexpr (requires { typename U::element_type; }) {
        using E = typename U::element_type;
        if constexpr (std::derived_from<E, TBQInjecting>) {
            a.kind = Arg::Kind::Injection;
            a.injection = value;
        } else if constexpr (std::derived_from<E, TBQBindable>) {
            a.kind = Arg::Kind::Object;
            a.object = value;
        } else {
            static_assert(detail::kAlwaysFalse<U>,
                          "a %@ argument must be bindable, injecting, codable or describable");
        }
    } else if constexpr (SelfBinding<U>) {
        a.kind = Arg::Kind::Object;
        a.object = std::make_shared<const U>(value);
    } else if constexpr (KeyedCodable<U>) {
        a.kind = Arg::Kind::Object;
        a.object = bindableArchive(value.codedValue());
    } else if constexpr (Describable<U>) {
        a.kind = Arg::Kind::Object;
        a.object = bindableText(value.description());
    } else {
        static_assert(detail::kAlwaysFalse<U>, "this type cannot be a statement argument");
    }
    return a;
}

} // namespace Tablora
