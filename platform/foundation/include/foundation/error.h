// Errors as values: a domain, a code and an information dictionary. Internal code returns
// Result<T>; completions and out-parameters carry Error where the programs' interfaces have them.
#pragma once

#include <foundation/value.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// Domains the platform layer itself reports in.
inline constexpr const char *kURLErrorDomain = "QOBURLErrorDomain";
inline constexpr const char *kPOSIXErrorDomain = "QOBPOSIXErrorDomain";
inline constexpr const char *kStatusErrorDomain = "QOBStatusErrorDomain";
inline constexpr const char *kGeneralErrorDomain = "QOBGeneralErrorDomain";

// Keys of the information dictionary.
inline constexpr const char *kLocalizedDescriptionKey = "QOBLocalizedDescription";
inline constexpr const char *kLocalizedFailureReasonKey = "QOBLocalizedFailureReason";
inline constexpr const char *kUnderlyingErrorKey = "QOBUnderlyingError";
inline constexpr const char *kFilePathErrorKey = "QOBFilePath";
inline constexpr const char *kURLErrorFailingURLStringKey = "QOBErrorFailingURLStringKey";

// General-domain codes.
inline constexpr int64_t kFileReadNoPermissionError = 257;
inline constexpr int64_t kFileReadNoSuchFileError = 260;
inline constexpr int64_t kFileReadCorruptFileError = 259;
inline constexpr int64_t kFileWriteNoPermissionError = 513;
inline constexpr int64_t kFileWriteFileExistsError = 516;
inline constexpr int64_t kFileWriteUnknownError = 512;
inline constexpr int64_t kPropertyListReadCorruptError = 3840;
inline constexpr int64_t kPropertyListWriteInvalidError = 3851;
inline constexpr int64_t kCoderReadCorruptError = 4864;
inline constexpr int64_t kCoderValueNotFoundError = 4865;
// A pattern (date, regular expression) or a formatted value that could not be used.
inline constexpr int64_t kFormattingError = 2048;

class Error {
public:
    Error() = default;
    Error(std::string domain, int64_t code, Value::Dictionary info = {})
        : domain_(std::move(domain)), code_(code), info_(std::move(info)) {}
    // An error with a description text (kLocalizedDescriptionKey).
    static Error make(std::string domain, int64_t code, std::string description);
    // The POSIX-domain error of an errno value, its description from strerror.
    static Error posix(int err, std::string_view context = {});

    const std::string &domain() const { return domain_; }
    int64_t code() const { return code_; }
    const Value::Dictionary &userInfo() const { return info_; }
    Value::Dictionary &userInfo() { return info_; }

    // The description text, or a generated one as the platform words it:
    // "The operation couldn't be completed. (<domain> error <code>.)"
    std::string localizedDescription() const;
    std::string failureReason() const;
    std::shared_ptr<const Error> underlyingError() const { return underlying_; }
    Error &setUnderlyingError(Error e);
    Error &setInfo(std::string key, Value value);

    bool is(std::string_view domain, int64_t code) const { return domain_ == domain && code_ == code; }
    // "Error Domain=D Code=N \"description\"" (with UserInfo when there is more than the description).
    std::string description() const;

    // Value form, used where an error crosses a wire (keyed archives, messages).
    Value toValue() const;
    static std::optional<Error> fromValue(const Value &v);

    bool operator==(const Error &o) const {
        return domain_ == o.domain_ && code_ == o.code_ && info_ == o.info_;
    }

private:
    std::string domain_;
    int64_t code_ = 0;
    Value::Dictionary info_;
    std::shared_ptr<const Error> underlying_;
};

// An exception of a standard kind ("QOBInvalidArgumentException", "QOBRangeException", ...) with its
// reason. Raised only for programming errors, never for bad input.
class Exception : public std::runtime_error {
public:
    Exception(std::string kind, std::string reason)
        : std::runtime_error(kind + ": " + reason), kind_(std::move(kind)), reason_(std::move(reason)) {}
    const std::string &kind() const { return kind_; }
    const std::string &reason() const { return reason_; }

private:
    std::string kind_;
    std::string reason_;
};

inline constexpr const char *kInvalidArgumentException = "QOBInvalidArgumentException";
inline constexpr const char *kRangeException = "QOBRangeException";
inline constexpr const char *kInternalInconsistencyException = "QOBInternalInconsistencyException";
inline constexpr const char *kGenericException = "QOBGenericException";

[[noreturn]] void raise(std::string kind, std::string reason);

} // namespace platform
