// The fixed header fields of every JSON request, in the order they are set: "Accept", "Host",
// "X-VKR-LOG-LEVEL", "Accept-Language", "Content-Type", then "Diagnostic-Session-ID" when a session
// is known. Cookies are off for every request of the client.
#pragma once

#include <net/url_request.h>

#include <foundation/url.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Diagnostics {

inline constexpr const char *kVKRLogLevelHeader = "X-VKR-LOG-LEVEL";

// The user's languages as "<code>;q=<weight>" joined by ", ": the weight of position i is
// 1 - 0.1 i in single precision, written "%0.1g", and the list stops after the first weight of at
// most 0.5 (six languages at most). No language gives an empty value.
std::string VKRAcceptLanguage(const std::vector<std::string> &languages);

// A POST of `body` (JSON text) to `url` with the fixed fields.
platform::net::URLRequest VKRJSONRequest(const platform::URL &url, std::string body, int64_t logLevel,
                                         const std::vector<std::string> &languages,
                                         const std::optional<std::string> &sessionIdentifier);

} // namespace Diagnostics
