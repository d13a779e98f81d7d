// The sign-on library's error domain, its codes and texts. Every error the host sees has this domain,
// a negative code and its text (looked up in the library's string tables) under the description key;
// -200181 carries its text under the failure-reason key instead.
#pragma once

#include <foundation/error.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *kZenthraMobileErrorDomain = "com.corvane.velqin.ds.zenthra.mobile.ErrorDomain";

enum : int64_t {
    kZTMErrorInvalidParameters = -200190,
    kZTMErrorImproperHide = -200181,
    kZTMErrorGeneral = -200200,
    kZTMErrorCanceledByUser = -200050,
    kZTMErrorCanceledByApplication = -200060,
    kZTMErrorWrongCredentials = -100102,
    kZTMErrorPasswordReset = -100104,
    kZTMErrorAccountDisabled = -100118,
    kZTMErrorWrongClock = -100122,
    kZTMErrorCannotVerifyToken = -100360,
    kZTMErrorNetwork = -100401,
    kZTMErrorOffline = -100402,
};

// English texts; they are the lookup keys of the string tables.
inline constexpr const char *kZTMTextInvalidParameters =
    "Invalid Parameters. Some of input parameters are set incorrectly.";
inline constexpr const char *kZTMTextInvalidDataToken =
    "Invalid Data Token. Data Token for verify is not valid.";
inline constexpr const char *kZTMTextImproperHide =
    "Improper call of the method. Zenthra SignIn dialog cannot be hidden.";
inline constexpr const char *kZTMTextOops =
    "Oops, an error occurred. Thanks for your patience, please try again later.";
inline constexpr const char *kZTMTextFailedSSOToken = "Failed to create valid SSO token";
inline constexpr const char *kZTMTextFailedServiceTicket = "Failed to create valid service ticket";
inline constexpr const char *kZTMTextUserNameEmpty = "Corvane ID field is empty";
inline constexpr const char *kZTMTextPasswordEmpty = "Password field is empty";
inline constexpr const char *kZTMTextCanceledByUser = "Authentication was canceled by user";
inline constexpr const char *kZTMTextCanceledByApplication = "Authentication was canceled by application";
inline constexpr const char *kZTMTextWrongCredentials =
    "Your Corvane ID or password was entered incorrectly.";
inline constexpr const char *kZTMTextPasswordReset =
    "To protect your security, it’s time to reset your password. It’s easy, just go to "
    "dorvask.corvane.example.";
inline constexpr const char *kZTMTextAccountDisabled =
    "This Corvane ID has been disabled for security reasons. You "
    "can reset your password at dorvask.corvane.example.";
inline constexpr const char *kZTMTextWrongClock = "The current time on this device seems to be incorrect. "
                                                  "You can fix it by going to Settings > General > Date & "
                                                  "Time, then try again.";
inline constexpr const char *kZTMTextCannotVerifyToken = "Can not verify token.";
inline constexpr const char *kZTMTextOffline =
    "You appear to be offline. Please connect to the Internet and try again.";
inline constexpr const char *kZTMTextMalformedResponse = "Response from server is malformed";

// An error of the library's domain with the looked-up text under the description key and, when
// given, the lower error under the underlying-error key.
platform::Error ZTMMakeError(int64_t code, std::string_view englishText,
                             const std::optional<platform::Error> &underlying = std::nullopt);
// The same error code and text again, with `error` as the underlying error.
platform::Error ZTMWrapError(const platform::Error &error, std::string_view englishText);
