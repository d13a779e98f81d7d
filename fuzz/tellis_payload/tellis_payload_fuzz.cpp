// What travels with a payload: the input is a property list read as an envelope and as send options,
// and (its bytes as text) a sender's file name. What reads must write and read again to the same;
// an incoming file name is one safe component.
#include <TellisDaemon/envelope.h>

#include <foundation/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace platform;
using namespace tellis::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string name = incomingResourceName(std::string_view(reinterpret_cast<const char *>(data), size));
    if (name.empty() || name == "." || name == ".." || name.size() > kMaximumResourceNameLength ||
        name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        std::abort();

    auto value = plist::readValue(Data(data, data + size));
    if (!value.ok())
        return 0;
    if (auto header = parseHeader(*value, 1ull << 31); header.ok()) {
        auto again = parseHeader(headerBody(*header), 1ull << 31);
        if (!again.ok() || again->guid != header->guid || again->size != header->size ||
            again->kind != header->kind || again->priority != header->priority ||
            again->responseTo != header->responseTo || !(again->metadata == header->metadata))
            std::abort();
    }
    if (auto options = parseSendOptions(*value); options.ok()) {
        auto again = parseSendOptions(sendOptionsValue(*options));
        if (!again.ok() || again->timeout != options->timeout || again->localOnly != options->localOnly ||
            again->peerResponseIdentifier != options->peerResponseIdentifier ||
            again->fireAndForget != options->fireAndForget)
            std::abort();
    }
    return 0;
}
