// gantreyd's request decoders. Input: a property-list body (XML or binary), as a client would send.
// Every decoder is run on it, whatever its "request" names. A request that decodes is within the
// bounds, and encodes to a body that decodes to the same request again.
#include <gantreyd/requests.h>

#include <foundation/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace gantreyd;
using platform::Value;

namespace {

platform::Data bytes(const Value &value) {
    auto written = platform::plist::write(value, platform::plist::Format::Binary);
    return written.ok() ? *written : platform::Data{};
}

template <class R> void decodeWith(platform::Result<R> (*decoder)(const Value &), const Value &message) {
    auto decoded = decoder(message);
    if (decoded.ok() && !checkBounds(message).ok())
        std::abort(); // a request past the bounds was taken
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto message = platform::plist::readValue(platform::Data(data, data + size));
    if (!message.ok())
        return 0;
    decodeWith(decodeLaunch, *message);
    decodeWith(decodeOpenURL, *message);
    decodeWith(decodeProcessIdentifier, *message);
    decodeWith(decodeCheckIn, *message);
    decodeWith(decodeAcquireAssertion, *message);
    decodeWith(decodeInvalidateAssertion, *message);
    decodeWith(decodeCreateAlert, *message);
    decodeWith(decodeWaitForAlert, *message);
    decodeWith(decodeCancelAlert, *message);
    decodeWith(decodeAnnounce, *message);
    decodeWith(decodeAnswerAlert, *message);
    decodeWith(decodeDeny, *message);

    auto request = decodeRequest(*message);
    if (!request.ok())
        return 0;
    if (!checkBounds(*message).ok())
        std::abort();
    (void)isControlRequest(*request);
    const Value encoded = encode(*request);
    auto again = decodeRequest(encoded);
    if (!again.ok() || again->index() != request->index() || bytes(encode(*again)) != bytes(encoded))
        std::abort(); // what a client sends for a request must read back as that request
    return 0;
}
