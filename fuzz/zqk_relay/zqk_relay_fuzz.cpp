// The relay's messages as the paired device sends them. Input: the bytes of one message (gzip or
// plain, then a binary property list). A message that decodes is a dictionary whose fields read as
// the relay reads them; what inflates stays within the bound; the name of its file is one safe path
// component; encoding the dictionary again decodes to the same dictionary.
#include <ZQKTransferAgent/tellis_interface.h>

#include <ZQKFoundation/file_manager.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace platform;
using zqkagent::ZQKTransferAgentTellisInterface;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto message = ZQKTransferAgentTellisInterface::decodeMessage(Data(data, data + size));
    if (!message.ok())
        return 0;
    if (!message->isDictionary())
        std::abort();
    if (const Data *file = (*message)["file-data"].asData();
        file && file->size() > zqkagent::kMaximumRelayMessage)
        std::abort();
    if (const std::string *name = (*message)["file-name"].asText()) {
        const std::string safe = zqk::safeFileName(*name);
        if (safe.empty() || safe == "." || safe == ".." || safe.size() > 255 ||
            safe.find('/') != std::string::npos || safe.find('\0') != std::string::npos)
            std::abort();
    }
    (void)(*message)["command"].asUInt64();
    auto again = ZQKTransferAgentTellisInterface::encodeMessage(*message);
    if (again.ok()) {
        auto decoded = ZQKTransferAgentTellisInterface::decodeMessage(*again);
        if (!decoded.ok() || *decoded != *message)
            std::abort();
    }
    return 0;
}
