/*
 * Derives a token's expiry, Base64 text and wire time from its stored properties, and finds the
 * components tokens use through the default factory.
 */
#include "ZTMToken.h"

#include "ZTMFactory.h"

#include <ZTFEncryption.h>

#include <cmath>

std::optional<platform::Date> ZTMToken::expirationDate() const {
    if (auto set = expirationDate_.get())
        return set;
    // The fallback is not stored, so a later change of the creation date moves the expiry with it.
    if (auto created = creationDate())
        return created->addingSeconds(kZTMTokenDefaultLifetime);
    return std::nullopt;
}

std::optional<std::string> ZTMToken::tokenString() const {
    auto data = tokenData();
    if (!data)
        return std::nullopt;
    return ZTFEncodeBase64(ZTFBytes(*data));
}

void ZTMToken::setTokenString(std::optional<std::string_view> text) { setTokenData(ZTFDecodeBase64(text)); }

uint64_t ZTMToken::millisecondsSince1970(platform::Date date) {
    double milliseconds = date.unixSeconds() * 1000.0;
    // Written as a negation so that NaN also gives 0, like dates before 1970.
    if (!(milliseconds > 0))
        return 0;
    // This is 2^64; converting a double that large to uint64_t is undefined, so it is capped
    // first.
    if (milliseconds >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(milliseconds);
}

std::shared_ptr<ZTMSystemInfoProtocol> ZTMToken::defaultSystemInfo() {
    if (auto *factory = ZTMFactory::defaultFactory())
        return factory->systemInfo();
    return std::make_shared<ZTMSystemInfo>();
}

std::shared_ptr<ZTMCryptographProtocol> ZTMToken::defaultCryptograph() {
    if (auto *factory = ZTMFactory::defaultFactory())
        return factory->cryptograph();
    return std::make_shared<ZTMMobileCryptograph>();
}
