// ZTMExternalInitialToken: the initial token of this flavour: identifier "external" and "s" = 0
// always in its parameters.
#pragma once

#include <ZTMInitialToken.h>

class ZTMExternalInitialToken : public ZTMInitialToken {
public:
    static std::shared_ptr<ZTMExternalInitialToken>
    initialTokenWithRequest(const RequestRef &request, std::optional<std::string_view> keyCode);

    std::optional<std::string> identifier() const override { return "external"; }
    platform::Value::Dictionary parametersDictionary() const override;
};
