// The browser's saved state as the browser extension reads it. Input: the bytes of a
// "SuspendState.plist". The tab list is never empty and is valid UTF-8, and no address keeps its
// user information ("name:password@" before a host).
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
    }
    // Every address keeps no user information in its authority (after its first "://", up to a
    // "/", "?" or "#").
    for (const char *key : {OrnithStateDocumentsKey, OrnithStatePrivateDocumentsKey})
        if (const auto *documents = (*state)[key].asArray())
            for (const auto &document : *documents)
                if (const std::string *address = document[OrnithStateDocumentURLKey].asText()) {
                    std::string cut = OrnithAddressWithoutUserInformation(*address);
                    size_t scheme = cut.find("://");
                    if (scheme == std::string::npos)
                        continue;
                    size_t to = cut.find_first_of("/?#", scheme + 3);
                    if (cut.substr(scheme + 3, to == std::string::npos ? std::string::npos : to - scheme - 3)
                            .find('@') != std::string::npos)
                        std::abort();
                }
    return 0;
}
