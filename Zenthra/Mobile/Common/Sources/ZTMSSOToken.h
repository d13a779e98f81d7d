// ZTMSSOToken: the sign-on token, the service's ticket-granting token opened with a key only the
// password holder who made the initial token can derive. Gives the account's principal, an expiry
// and the session token that goes into the service ticket.
//
// Invariants: the decrypted dictionary, the key and the password never reach the log; a failure is
// null after one ERROR entry.
#pragma once

#include "ZTMToken.h"

#include <foundation/value.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ZTMSSOToken : public ZTMToken {
public:
    // Decrypts `data` with the key of the password, date and nonce and fills a new token; null when
    // anything is missing or refused.
    static std::shared_ptr<ZTMSSOToken> tokenWithCreationDate(std::optional<platform::Date> date,
                                                              std::optional<std::string_view> nonce,
                                                              const std::optional<platform::Data> &data,
                                                              std::optional<std::string_view> keyCode,
                                                              bool inOldFormat);

    // The 16-byte key: SHA-1 of password hash, device identifier, creation milliseconds, nonce and
    // format version, cut to 16 bytes.
    std::optional<platform::Data> encryptionKeyWithKeyCode(std::optional<std::string_view> keyCode,
                                                           bool inOldFormat) const;
    // The decrypted ticket-granting token ("b", "c", "e", "q", ...).
    std::optional<platform::Value::Dictionary>
    tokenDictionaryWithKeyCode(std::optional<std::string_view> keyCode, bool inOldFormat) const;

    std::optional<std::string> sessionToken() const { return sessionToken_.get(); }
    void setSessionToken(std::optional<std::string> v) { sessionToken_.set(std::move(v)); }

private:
    ZTMAtomicProperty<std::optional<std::string>> sessionToken_;
};
