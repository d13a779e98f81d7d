// format(fmt, args...): the platform's printf-style formatting, with "%@" for objects.
//
// Supported directives: %@ (Value, Error, Date, text, numbers, booleans, anything with description(), a
// pointer or shared_ptr to such a thing, nullptr), %d %i %u %x %X %o %c %s %p %f %F %e %E %g %G %a %A
// and %%, with the flags "-+ #0", a width and a precision (also "*" taken from an int argument), the
// length modifiers hh h l ll q j z t L, and positions ("%2$@").
//
// Invariants: arguments are type-checked at run time against their directive; a mismatch (or a
// missing argument) is a debug assertion, and in a release build prints the argument's description
// (missing: nothing). Integer directives convert like C: the length modifier picks the width, so
// "%u" of -1 is 4294967295 and "%lu" of -1 is 18446744073709551615. "%@" prints text as is, integers
// in decimal, reals in shortest form, booleans 1/0, null "(null)". Message texts are always
// arguments, never formats.
#pragma once

#include <foundation/error.h>
#include <foundation/value.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

class FormatArgument {
public:
    enum class Kind { Signed, Unsigned, Real, CString, Text, Pointer, Object };

    Kind kind() const { return kind_; }
    int64_t signedValue() const { return i_; }
    uint64_t unsignedValue() const { return u_; }
    double realValue() const { return d_; }
    const char *cString() const { return cstr_; }
    const void *pointer() const { return ptr_; }
    // The "%@" text of the argument (any kind).
    std::string objectText() const;

    static FormatArgument ofSigned(int64_t v);
    static FormatArgument ofUnsigned(uint64_t v);
    static FormatArgument ofReal(double v);
    static FormatArgument ofCString(const char *s);
    static FormatArgument ofPointer(const void *p);
    // Text, printable by "%@" and "%s".
    static FormatArgument ofText(std::string text);
    // An object already described (Value, Error, description() results), printable by "%@" only.
    static FormatArgument ofObject(std::string text);

private:
    Kind kind_ = Kind::Object;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double d_ = 0;
    const char *cstr_ = nullptr;
    const void *ptr_ = nullptr;
    std::string text_;
};

namespace format_detail {

template <typename T>
concept Describable = requires(const T &t) {
    { t.description() } -> std::convertible_to<std::string>;
};

template <typename T> FormatArgument makeArgument(const T &v);

template <typename T> FormatArgument describePointee(const T *p) {
    if (!p)
        return FormatArgument::ofObject("(null)");
    if constexpr (Describable<T>)
        return FormatArgument::ofObject(p->description());
    else
        return FormatArgument::ofPointer(p);
}

template <typename T> FormatArgument makeArgument(const T &v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return FormatArgument::ofSigned(v ? 1 : 0);
    else if constexpr (std::is_same_v<U, char>)
        return FormatArgument::ofSigned(static_cast<unsigned char>(v));
    else if constexpr (std::is_enum_v<U>)
        return makeArgument(static_cast<std::underlying_type_t<U>>(v));
    else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>)
        return FormatArgument::ofSigned(static_cast<int64_t>(v));
    else if constexpr (std::is_integral_v<U>)
        return FormatArgument::ofUnsigned(static_cast<uint64_t>(v));
    else if constexpr (std::is_floating_point_v<U>)
        return FormatArgument::ofReal(static_cast<double>(v));
    else if constexpr (std::is_same_v<U, const char *> || std::is_same_v<U, char *>)
        return FormatArgument::ofCString(v);
    else if constexpr (std::is_same_v<U, Date>)
        return FormatArgument::ofObject(Value(v).description());
    else if constexpr (std::is_same_v<U, std::nullptr_t>)
        return FormatArgument::ofPointer(nullptr);
    else if constexpr (std::is_convertible_v<const U &, std::string_view>)
        return FormatArgument::ofText(std::string(std::string_view(v)));
    else if constexpr (Describable<U>)
        return FormatArgument::ofObject(v.description());
    else if constexpr (std::is_pointer_v<U>)
        return describePointee(v);
    else if constexpr (requires {
                           v.get();
                           typename U::element_type;
                       })
        return describePointee(v.get());
    else if constexpr (requires {
                           v.has_value();
                           *v;
                       })
        return v.has_value() ? makeArgument(*v) : FormatArgument::ofObject("(null)");
    else
        static_assert(sizeof(U) == 0, "format: no way to print this argument");
}

} // namespace format_detail

std::string formatArguments(std::string_view fmt, const std::vector<FormatArgument> &args);

template <typename... Args> std::string format(std::string_view fmt, const Args &...args) {
    return formatArguments(fmt, std::vector<FormatArgument>{format_detail::makeArgument(args)...});
}

} // namespace platform
