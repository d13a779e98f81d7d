#include <Zenthra/ZTMAuthenticationResponse.h>

#include <foundation/text.h>

std::optional<platform::Value> ZTMTicketVerificationResponseImpl::personDSID() const {
    auto raw = rawResponseData();
    if (!raw)
        return std::nullopt;
    auto it = raw->find("pid");
    if (it == raw->end())
        return std::nullopt;
    const platform::Value &pid = it->second;
    if (pid.isNumber())
        return pid;
    if (const std::string *text = pid.asText()) {
        // A text reads as a signed number; a negative one stays the text the service sent.
        int64_t value = platform::textIntegerValue(*text);
        if (value < 0)
            return pid;
        return platform::Value(static_cast<unsigned long long>(value));
    }
    return pid;
}
