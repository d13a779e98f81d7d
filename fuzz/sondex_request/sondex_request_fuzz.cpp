// The requests an extension program takes from its host. Input: a property-list body as a host
// would send it. A request that decodes encodes to one that decodes alike, and the program's answer
// to it (from a provider that finds nothing) is a reply its host can read.
#include <Sondex/extension_server.h>
#include <Sondex/wire.h>

#include <foundation/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class Nothing : public SDQExtensionProvider {
public:
    bool isLoggingEnabled() override { return false; }
    SDQAttachmentArray attachmentsWithParams(const platform::Value &) override { return {}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto body = platform::plist::readValue(platform::Data(data, data + size));
    if (!body.ok())
        return 0;
    auto request = SDQWire::decodeRequest(*body);
    if (!request.ok())
        return 0;
    auto again = SDQWire::decodeRequest(SDQWire::encodeRequest(request->operation, request->parameters));
    if (!again.ok() || again->operation != request->operation)
        std::abort();
    if (request->operation == SDQWire::Operation::AttachmentsWithParams &&
        again->parameters != request->parameters)
        std::abort();
    Nothing provider;
    std::vector<std::string> marked;
    platform::Value reply = SDQExtensionServer::answer(provider, *request, marked);
    if (!reply.isDictionary() || !marked.empty())
        std::abort();
    return 0;
}
