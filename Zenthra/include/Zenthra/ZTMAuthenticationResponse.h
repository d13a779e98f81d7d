// The library's answers to the host: the authentication response (a service ticket and the signed-in
// account name, or an error) and the ticket-verification response.
#pragma once

#include <Zenthra/ZTMAtomicProperty.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <any>
#include <memory>
#include <optional>
#include <string>

class ZTMAuthenticationResponseImpl {
public:
    static std::shared_ptr<ZTMAuthenticationResponseImpl> authenticationResponse() {
        return std::make_shared<ZTMAuthenticationResponseImpl>();
    }

    std::optional<std::string> token() const { return token_.get(); }
    void setToken(std::optional<std::string> v) { token_.set(std::move(v)); }
    std::optional<platform::Error> error() const { return error_.get(); }
    void setError(std::optional<platform::Error> v) { error_.set(std::move(v)); }
    std::optional<std::string> userName() const { return userName_.get(); }
    void setUserName(std::optional<std::string> v) { userName_.set(std::move(v)); }
    std::optional<std::string> responseUrl() const { return responseUrl_.get(); }
    void setResponseUrl(std::optional<std::string> v) { responseUrl_.set(std::move(v)); }
    std::optional<platform::Value::Dictionary> rawResponseData() const { return rawResponseData_.get(); }
    void setRawResponseData(std::optional<platform::Value::Dictionary> v) {
        rawResponseData_.set(std::move(v));
    }

private:
    ZTMAtomicProperty<std::optional<std::string>> token_;
    ZTMAtomicProperty<std::optional<platform::Error>> error_;
    ZTMAtomicProperty<std::optional<std::string>> userName_;
    ZTMAtomicProperty<std::optional<std::string>> responseUrl_;
    ZTMAtomicProperty<std::optional<platform::Value::Dictionary>> rawResponseData_;
};

class ZTMTicketVerificationResponseImpl {
public:
    std::optional<platform::Value::Dictionary> rawResponseData() const { return rawResponseData_.get(); }
    void setRawResponseData(std::optional<platform::Value::Dictionary> v) {
        rawResponseData_.set(std::move(v));
    }
    std::optional<platform::Error> error() const { return error_.get(); }
    void setError(std::optional<platform::Error> v) { error_.set(std::move(v)); }
    std::any userInfo() const { return userInfo_.get(); }
    void setUserInfo(std::any v) { userInfo_.set(std::move(v)); }

    // The person's identifier from "pid": a number as it is, a text holding a non-negative number as
    // that number, any other value (a negative text included) unchanged; none when absent.
    std::optional<platform::Value> personDSID() const;

private:
    ZTMAtomicProperty<std::optional<platform::Value::Dictionary>> rawResponseData_;
    ZTMAtomicProperty<std::optional<platform::Error>> error_;
    ZTMAtomicProperty<std::any> userInfo_;
};

using ZTMAuthenticationResponseRef = std::shared_ptr<ZTMAuthenticationResponseImpl>;
using ZTMTicketVerificationResponseRef = std::shared_ptr<ZTMTicketVerificationResponseImpl>;
