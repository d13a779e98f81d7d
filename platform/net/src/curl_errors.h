// libcurl's outcome as the platform's URL error codes.
#pragma once

#include <foundation/error.h>

#include <curl/curl.h>

#include <string>

namespace platform::net::detail {

Error urlErrorForCurl(CURLcode code, long osErrno, bool trustRefused, const std::string &url);

} // namespace platform::net::detail
