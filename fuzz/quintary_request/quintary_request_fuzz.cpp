// Fuzz target for the request's user info and the flow's response, read from JSON: any input gives
// a request whose log line names keys only, and a result that is complete or error 1.
#include <Quintary/core.h>

#include <foundation/json.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto value = platform::json::read(platform::Data(data, data + size));
    if (!value.ok())
        return 0;
    auto info = Quintary::RequestInfo::fromUserInfo(*value);
    if (info.username && !info.username->empty() &&
        info.logLine().find(*info.username) != std::string::npos &&
        std::string("description, username, youTube").find(*info.username) == std::string::npos)
        std::abort();
    auto result = Quintary::resultAttachments(*value);
    if (result.ok() && (result->size() < 3 || result->size() > 4))
        std::abort();
    if (!result.ok() && result.error().code() != Quintary::kQuintaryIncompleteResult)
        std::abort();
    return 0;
}
