// Fuzz target for the sign-on stand-in's decoders of outside input: request bodies, the envelopes
// they carry, service tickets (as given, and with the input as their compressed payload) and
// ticket-granting tokens.
#include <testing/signon/codec.h>

#include <foundation/base64.h>

#include <cstdlib>
#include <string_view>

namespace codec = testing_signon::codec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);

    if (auto request = codec::decodeRequestBody(text); request.ok()) {
        if (!request->isDictionary())
            std::abort();
        if (const auto *envelope = request->find("za"))
            (void)codec::openEnvelope(*envelope);
    }
    for (const std::string &ticket :
         {std::string(text), std::string(codec::kTicketPrefix) + platform::base64Encode(text)}) {
        if (auto envelope = codec::decodeTicket(ticket); envelope.ok()) {
            if (!envelope->isDictionary())
                std::abort();
            (void)codec::openEnvelope(*envelope);
        }
    }
    (void)codec::decryptTGT(platform::Data(data, data + size), platform::Data(16, 0x42));
    return 0;
}
