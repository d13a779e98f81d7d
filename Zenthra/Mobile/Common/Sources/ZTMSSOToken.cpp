/*
 * Opens the service's encrypted ticket-granting token and turns it into a checked sign-on token.
 * createSSOTokenWithTGT compares the checksum of the encrypted bytes first, then passes them to
 * tokenWithCreationDate, which decrypts them and reads out expiry, session token and principal.
 * The key is derived from the new token's own creation date and nonce, so these and the data must
 * be set on it before decryption. The principal and the expiry are judged last, against the
 * initial token and the clock.
 */
#include "ZTMSSOToken.h"

#include "ZTMFactory.h"
#include "ZTMInitialToken.h"
#include "ZTMZenthraPrivate.h"

#include <ZTFEncryption.h>
#include <ZTFLog.h>

#include <foundation/clock.h>
#include <foundation/plist.h>
#include <foundation/text.h>

#include <cmath>

namespace {

ZTFBytes bytesOf(std::string_view text) {
    return ZTFBytes(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// An absent key, a value that is not text and an empty string all give nullopt, so callers need a
// single test for a required entry.
std::optional<std::string> nonEmptyText(const platform::Value::Dictionary &dictionary, const char *key) {
    auto found = dictionary.find(key);
    if (found == dictionary.end() || found->second.asText() == nullptr || found->second.asText()->empty())
        return std::nullopt;
    return *found->second.asText();
}

// "e" is milliseconds since 1970; an absent or unreadable one counts as 0.
platform::Date expiryOf(const platform::Value::Dictionary &dictionary) {
    auto found = dictionary.find("e");
    double milliseconds = 0;
    if (found != dictionary.end()) {
        // A real is tried before an integer, so either kind of number is accepted; a value that is
        // neither leaves 0.
        if (auto value = found->second.asDouble())
            milliseconds = *value;
        else if (auto integer = found->second.asInt64())
            milliseconds = static_cast<double>(*integer);
    }
    // NaN and infinity would make a date that cannot be compared sensibly, so they count as 0 too.
    // That is the start of 1970, which createSSOTokenWithTGT refuses as expired: a ticket without
    // a usable expiry is not accepted.
    if (!std::isfinite(milliseconds))
        milliseconds = 0;
    // The fraction is kept: 1500 milliseconds become 1.5 seconds.
    return platform::Date::fromUnixSeconds(milliseconds / 1000.0);
}

} // namespace

std::optional<platform::Data> ZTMSSOToken::encryptionKeyWithKeyCode(std::optional<std::string_view> keyCode,
                                                                    bool inOldFormat) const {
    std::optional<std::string> hash;
    if (keyCode) {
        // The old format hashes the password with MD5, the current one with SHA-256. Lower case
        // matters because the hash goes into the key material as text, and the same digest in
        // upper case would give another key.
        hash = platform::lowercased(inOldFormat ? ZTFMD5AsString(keyCode)
                                                : ZTFSHA256AsString(bytesOf(*keyCode)));
    }
    auto created = creationDate();
    auto tokenNonce = nonce();
    if (!created || !tokenNonce || !hash) {
        ZTF_LOG_ERROR("Invalid parameters");
        return std::nullopt;
    }
    // The parts are joined without separators in a fixed order, and both sides must build the same
    // text, so changing the order or the number format makes existing tickets unreadable. A date
    // 1.5 seconds after 1970 adds "1500". A missing device identifier adds nothing and is not an
    // error.
    std::string material = *hash;
    material += defaultSystemInfo()->uniqueDeviceIdentifier().value_or("");
    material += std::to_string(millisecondsSince1970(*created));
    material += *tokenNonce;
    material += inOldFormat ? kZTMTokenOldVersion : kZTMTokenVersion;
    platform::Data digest = ZTFSHA1(material);
    // SHA-1 gives 20 bytes, of which resize drops the last four. A shorter digest has to be
    // refused here, since resize would lengthen it to a full-sized but wrong key.
    if (digest.size() < kZTFAES128_KeySizeAndDataMultiple) {
        ZTF_LOG_ERROR("Failed to generate key hash");
        return std::nullopt;
    }
    digest.resize(kZTFAES128_KeySizeAndDataMultiple);
    return digest;
}

std::optional<platform::Value::Dictionary>
ZTMSSOToken::tokenDictionaryWithKeyCode(std::optional<std::string_view> keyCode, bool inOldFormat) const {
    auto key = encryptionKeyWithKeyCode(keyCode, inOldFormat);
    auto data = tokenData();
    if (!key || !data) {
        ZTF_LOG_ERROR("Invalid token or key code");
        return std::nullopt;
    }
    // A wrong password is not noticed when the key is made, because any password gives a key. It
    // shows here as a failed decryption, or below as bytes that are no property list.
    auto plain = ZTFAES128_ECB_Decrypt(ZTFBytes(*data), ZTFBytes(*key), true);
    if (!plain) {
        // The token itself stays out of the log; its size is enough to tell replies apart.
        ZTF_LOG_ERROR("Failed to decrypt TGT: %@", platform::format("<%zu bytes>", data->size()));
        return std::nullopt;
    }
    auto parsed = platform::plist::readValue(*plain);
    if (!parsed) {
        ZTF_LOG_ERROR("TGT format is not supported. %@", parsed.error());
        return std::nullopt;
    }
    // A property list may also have an array or a plain value as its root, so parsing alone does
    // not prove there are entries to look up.
    const auto *dictionary = parsed->asDictionary();
    if (dictionary == nullptr) {
        ZTF_LOG_ERROR("TGT format is not supported. %@", "root is not a dictionary");
        return std::nullopt;
    }
    // Asked for again through the non-const value, because the pointer above is const and would
    // force a copy instead of a move.
    return std::move(*parsed->asDictionary());
}

std::shared_ptr<ZTMSSOToken> ZTMSSOToken::tokenWithCreationDate(std::optional<platform::Date> date,
                                                                std::optional<std::string_view> nonce,
                                                                const std::optional<platform::Data> &data,
                                                                std::optional<std::string_view> keyCode,
                                                                bool inOldFormat) {
    // The three inputs are tested before returning, so one attempt logs each one that is missing.
    // The date is not tested here; without it the key derivation fails.
    bool missing = false;
    if (!nonce || nonce->empty()) {
        ZTF_LOG_ERROR("Nonce value is empty");
        missing = true;
    }
    if (!data || data->empty()) {
        ZTF_LOG_ERROR("Data is empty");
        missing = true;
    }
    if (!keyCode || keyCode->empty()) {
        ZTF_LOG_ERROR("Key code is empty");
        missing = true;
    }
    if (missing)
        return nullptr;

    auto token = std::make_shared<ZTMSSOToken>();
    token->setNonce(std::string(*nonce));
    token->setTokenData(data);
    token->setCreationDate(date);
    auto dictionary = token->tokenDictionaryWithKeyCode(keyCode, inOldFormat);
    if (!dictionary) {
        ZTF_LOG_ERROR("Failed to create SSO token");
        return nullptr;
    }
    // Stored without being judged: a token made here may already be expired, and the caller has to
    // compare the date.
    token->setExpirationDate(expiryOf(*dictionary));
    token->setSessionToken(nonEmptyText(*dictionary, "q"));
    if (!token->sessionToken()) {
        ZTF_LOG_ERROR("Session token is missing");
        return nullptr;
    }
    auto userName = nonEmptyText(*dictionary, "b");
    if (!userName) {
        ZTF_LOG_ERROR("User name is missing");
        return nullptr;
    }
    auto realm = nonEmptyText(*dictionary, "c");
    if (!realm) {
        ZTF_LOG_ERROR("Realm is missing");
        return nullptr;
    }
    token->setPrincipal(ZTFPrincipal::principalWithUserName(*userName, *realm));
    return token;
}

std::shared_ptr<ZTMSSOToken> ZTMZenthraPrivate::createSSOTokenWithTGT(
    const std::optional<platform::Data> &tgt, std::optional<std::string_view> keyHMAC,
    std::optional<std::string_view> keyCode, const std::shared_ptr<ZTMInitialToken> &initialToken) {
    if (!initialToken) {
        ZTF_LOG_ERROR("Invalid initial token");
        return nullptr;
    }
    // Compared exactly: the service sends the checksum in lower case.
    std::string checksum = platform::lowercased(ZTFSHA256AsString(tgt ? ZTFBytes(*tgt) : ZTFBytes()));
    // The checksum covers the encrypted bytes and is tested before any key is derived. An absent
    // ticket is hashed as zero bytes, so it gets past this test when the service sent the checksum
    // of empty input, and is then reported below as not supplied.
    if (!keyHMAC || checksum != *keyHMAC) {
        ZTF_LOG_ERROR("TGT checksum does not match");
        return nullptr;
    }
    if (!tgt || tgt->empty()) {
        ZTF_LOG_INFO("TGT is not supplied");
        return nullptr;
    }
    // The format selects both the password hash and the version text in the key material, so it
    // has to match the one the ticket was encrypted with.
    bool oldFormat = shouldUseOldEncryptionFormat();
    auto token = ZTMSSOToken::tokenWithCreationDate(initialToken->creationDate(), initialToken->nonce(), tgt,
                                                    keyCode, oldFormat);
    if (!token) {
        ZTF_LOG_ERROR("Failed to create token");
        return nullptr;
    }
    auto expected = initialToken->principal();
    auto received = token->principal();
    // The ticket must belong to the account that asked for it. A principal missing on either side
    // counts as a mismatch.
    if (!expected || !received || !received->isEqual(expected.get())) {
        ZTF_LOG_ERROR("Principals do not natch");
        return nullptr;
    }
    auto expires = token->expirationDate();
    // An expiry equal to the current time is already too late.
    if (!expires || *expires <= platform::Clock::now()) {
        ZTF_LOG_ERROR("TGT is expired");
        return nullptr;
    }
    return token;
}
