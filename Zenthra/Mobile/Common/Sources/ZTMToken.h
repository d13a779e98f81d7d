// ZTMToken: what every token of the sign-on library holds: principal, dates, nonce and the token's
// data (also as Base64 text).
//
// Invariant: an unset expiration date reads as the creation date plus 300 seconds, computed at each
// call; every property is read and written whole.
#pragma once

#include <Zenthra/ZTMAtomicProperty.h>

#include <ZTFPrincipal.h>

#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ZTMSystemInfoProtocol;
class ZTMCryptographProtocol;

inline constexpr const char *kZTMTokenVersion = "2.0";
inline constexpr const char *kZTMTokenOldVersion = "1.0";
// Seconds a token is valid for when no expiration date is set.
inline constexpr double kZTMTokenDefaultLifetime = 300;

class ZTMToken {
public:
    virtual ~ZTMToken() = default;

    std::shared_ptr<ZTFPrincipal> principal() const { return principal_.get(); }
    void setPrincipal(std::shared_ptr<ZTFPrincipal> principal) { principal_.set(std::move(principal)); }
    std::optional<platform::Date> creationDate() const { return creationDate_.get(); }
    void setCreationDate(std::optional<platform::Date> date) { creationDate_.set(date); }
    std::optional<platform::Date> expirationDate() const;
    void setExpirationDate(std::optional<platform::Date> date) { expirationDate_.set(date); }
    std::optional<std::string> nonce() const { return nonce_.get(); }
    void setNonce(std::optional<std::string> nonce) { nonce_.set(std::move(nonce)); }
    std::optional<platform::Data> tokenData() const { return tokenData_.get(); }
    void setTokenData(std::optional<platform::Data> data) { tokenData_.set(std::move(data)); }
    std::optional<std::string> tokenString() const;
    void setTokenString(std::optional<std::string_view> text);

    // Milliseconds since 1970 as the wire counts them: seconds x 1000 truncated to unsigned 64 bits.
    static uint64_t millisecondsSince1970(platform::Date date);

protected:
    // The default factory's components; without a registered factory, fresh ones of the standard
    // classes.
    static std::shared_ptr<ZTMSystemInfoProtocol> defaultSystemInfo();
    static std::shared_ptr<ZTMCryptographProtocol> defaultCryptograph();

private:
    ZTMAtomicProperty<std::shared_ptr<ZTFPrincipal>> principal_;
    ZTMAtomicProperty<std::optional<platform::Date>> creationDate_;
    ZTMAtomicProperty<std::optional<platform::Date>> expirationDate_;
    ZTMAtomicProperty<std::optional<std::string>> nonce_;
    ZTMAtomicProperty<std::optional<platform::Data>> tokenData_;
};
