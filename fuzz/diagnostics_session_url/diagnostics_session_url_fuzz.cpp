// Fuzz target: the bytes as the URL that opens the application, and as a launch request's URL from
// an entitled caller. A session identifier read from it is none or 1 to 128 characters of
// [A-Za-z0-9._-]; anything else aborts.
#include <VKRAppDelegate.h>
#include <VKRLaunchService.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string url(reinterpret_cast<const char *>(data), size);
    auto host = Diagnostics::VKRAppDelegate::sessionHostOfURL(url);
    if (host) {
        if (host->empty() || host->size() > 128)
            std::abort();
        for (char c : *host)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
                std::abort();
    }
    const auto decision = Diagnostics::VKRJudgeLaunchRequest(
        platform::Value::dictionary({{Diagnostics::kVKRLaunchOpenURLKey, url}}),
        platform::Value::dictionary({{Diagnostics::kVKROpenURLEntitlement, true}}));
    if (decision.result != 0 || decision.url != url)
        std::abort();
    return 0;
}
