// The browser's saved state as the browser extension reads it. Input: the bytes of a
// "SuspendState.plist". The tab list is never empty, holds no user information of an address
// ("name:password@" before a host), and is valid UTF-8.
#include <OrnithDiagnosticExtension/tab_list.h>

#include <foundation/plist.h>
#include <foundation/text.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto state = platform::plist::readValue(platform::Data(data, data + size));
    if (!state.ok() || !state->isDictionary())
        return 0;
    for (bool privateBrowsing : {false, true}) {
        std::string text = OrnithTabListText(*state, privateBrowsing);
        if (text.empty() || !platform::isValidUTF8(text))
            std::abort();
        size_t at = 0;
        while ((at = text.find("://", at)) != std::string::npos) {
            at += 3;
            size_t end = text.find_first_of("/?#\n", at);
            if (text.substr(at, end == std::string::npos ? std::string::npos : end - at).find('@') !=
                std::string::npos)
                std::abort();
        }
    }
    return 0;
}
