// The portal's error list ({"errors": [{"code": n, "message": text}, ...]}) and how it becomes
// errors, plus the percent encoding the portal's form bodies and cookies use.
#pragma once

#include <PlumoraData/http_handlers.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// True exactly when the object is a dictionary whose "errors" (null counting as missing) is an array.
bool PLRResponseHasErrors(const platform::Value &object);
// A PLRErrorDomain error for a dictionary with a numeric "code" and a non-null "message" (a message
// that is not text reads as ""); none otherwise.
std::optional<platform::Error> PLRErrorFromPortalError(const platform::Value &object);
// The portal errors an "HTTPErrorDomain" error carries under PLRSeedPortalErrorsKey; none when it
// carries no list.
std::optional<std::vector<platform::Error>> PLRPortalErrorsOfError(const platform::Error &error);
// Whether the error lists a portal error of the code.
bool PLRErrorHasPortalErrorCode(const platform::Error &error, int64_t code);

// Every UTF-8 byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string PLRStringByPercentEncodingForHTTP(std::string_view text);
