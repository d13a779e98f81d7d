// Fuzz target for what the sign-on library reads from the service: the first byte picks the reply
// parser with the checks an authentication and a verification apply to the parsed reply, or the
// certificate extraction from a "dp" text; the rest is the input.
#include <ZTFLog.h>
#include <ZTMHTTPAuthenticationHandler.h>
#include <ZTMHTTPHandler.h>

#include <foundation/value.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace {

// Runs the handler's reply check and makes sure exactly one outcome came out, in the library's
// domain when it is an error.
template <typename Handler> void check(const ZTMHTTPHandler::Response &response) {
    auto handler = std::make_shared<Handler>();
    int calls = 0;
    handler->setCompletionBlock([&calls](const auto &reply, const auto &error) {
        ++calls;
        if (reply.has_value() == error.has_value())
            std::abort();
        if (error && error->domain() != kZenthraMobileErrorDomain)
            std::abort();
    });
    handler->didReceiveResponse(response);
    if (calls != 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        ZTFLogSettingsSynchronizeFromDictionary(platform::Value(
            platform::Value::Dictionary{{kZTFLogPreferencesKeyLogLevel, platform::Value(0)}}));
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    platform::Data body(data + 1, data + size);
    if (mode % 2 == 1) {
        std::string_view text(reinterpret_cast<const char *>(body.data()), body.size());
        auto certificate = ZTMCertificateFromPEMText(text);
        if (certificate && certificate->der().size() > body.size())
            std::abort();
        return 0;
    }
    platform::Error error;
    auto response = ZTMHTTPHandler::responseWithData(body, &error);
    if (!response) {
        auto converted = ZTMHTTPHandler::convertToZTMError(error);
        if (converted.domain() != kZenthraMobileErrorDomain || converted.code() >= 0)
            std::abort();
        return 0;
    }
    (void)ZTMHTTPHandler::redactedDescription(*response);
    check<ZTMHTTPTicketVerificationHandler>(*response);
    check<ZTMHTTPExternalAuthenticationHandler>(*response);
    return 0;
}
