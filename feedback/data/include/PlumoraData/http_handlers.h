// The handler kinds of the portal client, its error domains and keys, and the notifications its
// sessions post.
#pragma once

#include <foundation/error.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>

// A data request's success handler: the reply body (possibly empty).
using PLRDataHandler = std::function<void(const platform::Data &)>;
// A JSON request's success handler: the parsed reply.
using PLRJSONHandler = std::function<void(const platform::Value &)>;
using PLRErrorHandler = std::function<void(const platform::Error &)>;
// A write call's success handler.
using PLRSuccessHandler = std::function<void()>;

// Replies whose status does not begin with "2": code = the status. User info: "response" (a
// dictionary {"url", "statusCode", "headers"}), "data" (the body) and, when the body held an
// "errors" array, PLRSeedPortalErrorsKey (an array of Error values, see PLRPortalErrorsOfError).
inline constexpr const char *PLRHTTPErrorDomain = "HTTPErrorDomain";
inline constexpr const char *PLRHTTPErrorResponseKey = "response";
inline constexpr const char *PLRHTTPErrorDataKey = "data";
inline constexpr const char *PLRSeedPortalErrorsKey = "PLRSeedPortalErrorsKey";
// Portal errors (code = the portal's "code", user info {"message": text}) and the portal's own
// refusals of a login.
inline constexpr const char *PLRErrorDomain = "com.corvane.sprantle.Plumora";
inline constexpr const char *PLRPortalErrorMessageKey = "message";

inline constexpr int64_t PLRPortalErrorNotAParticipant = 10;
inline constexpr int64_t PLRPortalErrorSessionInvalid = 16;
inline constexpr int64_t PLRPortalErrorOutdatedVersion = 28;

// Notification names (default centre, posted on the producing session's queue).
inline constexpr const char *PLRSessionDidBecomeInvalidNotification =
    "PLRSessionDidBecomeInvalidNotification";
inline constexpr const char *PLRUploadSucceededNotification = "PLRUploadSucceededNotification";
inline constexpr const char *PLRUploadFailedNotification = "PLRUploadFailedNotification";
inline constexpr const char *PLRUploadProgressNotification = "PLRUploadProgressNotification";
inline constexpr const char *PLRBackgroundTasksDispatchedNotification =
    "PLRBackgroundTasksDispatchedNotification";
// The user-info key of the failed-upload and session-invalid notifications: an Error value.
inline constexpr const char *PLRNotificationErrorKey = "error";
