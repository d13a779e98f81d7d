// Fuzz target for the rebuild of an authorisation URL onto the proxy: whatever the URL, a rebuilt
// one is https on the proxy host, and the logged form carries no query or fragment.
#include <Quintary/core.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto url = platform::URL::fromString(text);
    if (!url)
        return 0;
    if (auto rebuilt = Quintary::rebuildOntoProxy(*url, "authproxy.corvane.com")) {
        if (rebuilt->scheme() != "https" || rebuilt->host() != "authproxy.corvane.com")
            std::abort();
    }
    if (Quintary::loggableURL(*url).find_first_of("?#") != std::string::npos)
        std::abort();
    return 0;
}
