// The server's status codes and the "status" object of a reply. Only "NoError" is success; the
// client does not tell the other codes apart.
#pragma once

#include "VKRModel.h"

#include <optional>
#include <string>

namespace Diagnostics {

inline constexpr const char *kNoError = "NoError";
inline constexpr const char *kRetryRequested = "RetryRequested";
inline constexpr const char *kSessionInvalid = "SessionInvalid";
inline constexpr const char *kServiceUnavailable = "ServiceUnavailable";
inline constexpr const char *kServiceMinorError = "ServiceMinorError";
inline constexpr const char *kServiceFatalError = "ServiceFatalError";

class VKRServerStatus : public VKRModel {
public:
    VKRServerStatus() = default;
    // "code" and "reason", each only when it is non-empty text.
    explicit VKRServerStatus(const platform::Value &dictionary);

    bool statusSuccess() const { return code && *code == kNoError; }

    std::optional<std::string> code;
    std::optional<std::string> reason;
};

} // namespace Diagnostics
