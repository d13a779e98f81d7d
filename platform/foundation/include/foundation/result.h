// Result<T>: a value or a platform::Error. PLATFORM_TRY passes an error up in one line.
#pragma once

#include <foundation/error.h>

#include <cassert>
#include <utility>
#include <variant>

namespace platform {

// Carries the outcome of a call that can fail without throwing it: a function returns either a
// plain value or an Error, and both convert implicitly. The caller tests ok() before it touches
// value() or error(), since each is valid in one state only. The two macros do that test and, on
// failure, move the Error into the enclosing function's own return value, so that function must
// return a type built from an Error.
template <typename T> class [[nodiscard]] Result {
public:
    // The alternative is picked by index, not by type, so a T that could itself be built from an
    // Error still lands in slot 0, which ok() tests.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // With NDEBUG the assert is gone, and std::get throws std::bad_variant_access on a failed
    // result.
    T &value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T &value() const & {
        assert(ok());
        return std::get<0>(v_);
    }
    // Chosen for an rvalue, so a move-only T can be taken out; ok() stays true afterwards, over a
    // moved-from value.
    T &&value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    // Copies the stored value even from a temporary, so T must be copyable.
    T valueOr(T fallback) const & { return ok() ? std::get<0>(v_) : std::move(fallback); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }

    const Error &error() const & {
        assert(!ok());
        return std::get<1>(v_);
    }
    Error &&error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, Error> v_;
};

// With no value to hold, a flag marks failure; a default-constructed one means success, so "return
// {};" reports it.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Unlike the general template this does not assert: on success it gives the
    // default-constructed Error.
    const Error &error() const & { return error_; }
    Error &&error() && { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

} // namespace platform

#define PLATFORM_CONCAT_INNER(a, b) a##b
#define PLATFORM_CONCAT(a, b) PLATFORM_CONCAT_INNER(a, b)

// PLATFORM_TRY(expr): returns the error of a failed Result from the enclosing function.
#define PLATFORM_TRY(expr)                                                                                   \
    do {                                                                                                     \
        auto &&platform_try_result_ = (expr);                                                                \
        if (!platform_try_result_.ok())                                                                      \
            return std::move(platform_try_result_).error();                                                  \
    } while (0)

// PLATFORM_TRY_ASSIGN(lhs, expr): assigns the value of a Result, or returns its error.
#define PLATFORM_TRY_ASSIGN(lhs, expr)                                                                       \
    auto PLATFORM_CONCAT(platform_try_, __LINE__) = (expr);                                                  \
    if (!PLATFORM_CONCAT(platform_try_, __LINE__).ok())                                                      \
        return std::move(PLATFORM_CONCAT(platform_try_, __LINE__)).error();                                  \
    lhs = std::move(PLATFORM_CONCAT(platform_try_, __LINE__)).value()
