// The error values the handlers answer with and the two reply shapes every handler shares.
#pragma once

#include <FLMessages/message.h>

#include <foundation/error.h>

#include <memory>

namespace flc {

inline constexpr const char *kFLCServerDomain = "FLCServerDomain";
inline constexpr const char *kFLCServerErrorDomain = "FLCServerErrorDomain";

// Codes of "FLCServerDomain".
enum FLCServerErrorCode : int64_t {
    kUnusableRequest = 0,
    kNoDirectionsURL = 1,
    kLaunchFailed = 2,
    kAssertionNotGranted = 3,
    kNavigationRefused = 4,
    kURLNotOpened = 5,
};

// The code of "FLCServerErrorDomain": the country configuration could not be updated.
inline constexpr int64_t kCountryUpdateFailed = 10;

inline platform::Error serverError(int64_t code) { return platform::Error(kFLCServerDomain, code); }

// One DATA argument without a value.
std::shared_ptr<fl::FLReply> successReply();
// One ERROR argument holding `error`.
std::shared_ptr<fl::FLReply> errorReply(const platform::Error &error);

} // namespace flc
