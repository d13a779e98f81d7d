/*
 * Builds the client's JSON POST requests: the fixed fields, the body, and an Accept-Language value
 * weighted by the order of the languages.
 */
#include "VKRRequestHeaders.h"

#include "VKRConnectionErrors.h"

#include <foundation/format.h>

namespace Diagnostics {

std::string VKRAcceptLanguage(const std::vector<std::string> &languages) {
    std::string value;
    for (size_t i = 0; i < languages.size(); ++i) {
        // Falls by a tenth per place: en and fr give "en;q=1, fr;q=0.9".
        const float weight = 1.0f - 0.1f * static_cast<float>(i);
        if (i > 0)
            value += ", ";
        value += platform::format("%@;q=%0.1g", languages[i], static_cast<double>(weight));
        // Tested after appending, so the sixth language, weight 0.5, is still written and a
        // seventh is not.
        if (weight <= 0.5f)
            break;
    }
    return value;
}

platform::net::URLRequest VKRJSONRequest(const platform::URL &url, std::string body, int64_t logLevel,
                                         const std::vector<std::string> &languages,
                                         const std::optional<std::string> &sessionIdentifier) {
    platform::net::URLRequest request(url);
    request.setHTTPMethod("POST");
    request.setHTTPShouldHandleCookies(false);
    request.setValue("application/json", "Accept");
    // A URL without a host gives an empty Host value.
    request.setValue(url.host().value_or(""), "Host");
    request.setValue(std::to_string(logLevel), kVKRLogLevelHeader);
    request.setValue(VKRAcceptLanguage(languages), "Accept-Language");
    request.setHTTPBody(platform::Data(body.begin(), body.end()));
    request.setValue("application/json; charset=utf-8", "Content-Type");
    // Without a session the field is left out, not sent empty.
    if (sessionIdentifier)
        request.setValue(*sessionIdentifier, VKRDiagnosticSessionIDKey);
    return request;
}

} // namespace Diagnostics
