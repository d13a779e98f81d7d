/*
 * Creates the initial token of a sign-in request and adds a fixed "s" entry to the parameters the
 * base class supplies.
 */
#include "ZTMExternalInitialToken.h"

#include <ZTFLog.h>

// The key code is ignored here; the controller passes it later to createEncryptionHashWithKeycode.
std::shared_ptr<ZTMExternalInitialToken>
ZTMExternalInitialToken::initialTokenWithRequest(const RequestRef &request, std::optional<std::string_view>) {
    ZTF_LOG_DEBUG("Creating initial token");
    return makeWithRequest<ZTMExternalInitialToken>(request);
}

platform::Value::Dictionary ZTMExternalInitialToken::parametersDictionary() const {
    auto parameters = ZTMInitialToken::parametersDictionary();
    // Set after the base call, so it replaces an "s" from there.
    parameters["s"] = 0;
    return parameters;
}
