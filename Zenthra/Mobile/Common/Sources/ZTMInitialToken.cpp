/*
 * Gathers the user, application and device facts under short wire keys, writes them as stripped
 * XML and encrypts that text with a fresh random key, which is itself encrypted with the caller's
 * public key. initWithRequest fills the properties first, createEncryptionHashWithKeycode then
 * adds the password proof, and tokenEnvelopeWithPublicKey reads everything back through
 * parametersDictionary. The order matters: the old-format proof covers the nonce and the creation
 * date, so both must be in place before it is made. The format flag must also be settled by then,
 * because it picks both the proof that is computed and the one that is sent.
 */
#include "ZTMInitialToken.h"

#include "ZTMFactory.h"
#include "ZTMTokenLog.h"

#include <Telwick/carrier.h>
#include <ZTFEncryption.h>
#include <ZTFLog.h>

#include <foundation/clock.h>
#include <foundation/plist.h>
#include <foundation/process.h>
#include <foundation/text.h>

#include <cctype>

namespace {

// 16 random bytes become a nonce of 32 hex digits.
constexpr size_t kNonceByteCount = 16;

// Folds an empty string into nullopt, so one test at the call leaves the key out for a missing and
// for an empty value alike.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty())
        return std::nullopt;
    return text;
}

// Language and region of a locale identifier such as "en_US", "zh_Hans_CN" or "es-419@currency=EUR".
struct LocaleParts {
    std::optional<std::string> language;
    std::optional<std::string> region;
};

// The first part is the language, and the first later part of two or three characters is the
// region. "zh_Hans_CN" gives zh and CN, as Hans has four characters; "es-419@currency=EUR" is cut
// to "es-419" and gives es and 419.
LocaleParts localeParts(std::string identifier) {
    if (auto at = identifier.find('@'); at != std::string::npos)
        identifier.resize(at);
    LocaleParts parts;
    size_t start = 0;
    bool first = true;
    // The <= admits one last pass with start at the end of the text, where substr is still valid
    // and yields an empty part. That happens for an empty identifier or a trailing separator such
    // as "en_".
    while (start <= identifier.size()) {
        size_t end = identifier.find_first_of("_-", start);
        std::string part =
            identifier.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first) {
            if (!part.empty())
                parts.language = part;
            // Cleared even when the first part is empty, so "_US" gives no language but still the
            // region US, instead of taking US for the language.
            first = false;
        } else if (!parts.region && (part.size() == 2 || part.size() == 3)) {
            parts.region = part;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Used for "d" in both the parameter dictionary and the old-format proof, so the two carry the
// same number for the same date.
platform::Value milliseconds(platform::Date date) {
    return platform::Value::unsignedInteger(ZTMToken::millisecondsSince1970(date));
}

std::optional<std::string> xmlText(const platform::Value &value) {
    auto xml = platform::plist::writeXML(value);
    if (!xml)
        return std::nullopt;
    return std::move(*xml);
}

} // namespace

ZTMInitialToken::ZTMInitialToken() {
    setDsKeyVersion(std::string(kZTMTokenOldVersion));
    setCreationDate(platform::Clock::now());
}

std::shared_ptr<ZTMInitialToken> ZTMInitialToken::initialTokenWithRequest(const RequestRef &request,
                                                                          std::optional<std::string_view>) {
    ZTF_LOG_DEBUG("Creating initial token");
    return makeWithRequest<ZTMInitialToken>(request);
}

// A null request is no failure: version, date and nonce are still set, and only the user and
// application properties keep what they had. When it returns false the other properties have
// already been written. Each call replaces the nonce and the date, so an old-format proof has to
// be made again afterwards.
bool ZTMInitialToken::initWithRequest(const RequestRef &request) {
    setDsKeyVersion(std::string(kZTMTokenOldVersion));
    if (request) {
        setPrincipal(ZTFPrincipal::principalWithUserName(request->userName(), request->realm()));
        setAppID(request->appID());
        setAppIDKey(request->appIDKey());
    }
    setCreationDate(platform::Clock::now());
    setRequest(request);
    // The nonce feeds the ticket-granting token's key, so it comes from the secure generator.
    auto bytes = defaultCryptograph()->randomBytesWithSize(kNonceByteCount);
    // A result of the wrong length is refused like a missing one, so a successful call leaves a
    // nonce of full length.
    if (!bytes || bytes->size() != kNonceByteCount) {
        ZTF_LOG_ERROR("Failed to generate nonce");
        return false;
    }
    std::string hex = *ZTFEncodeBase16(ZTFBytes(*bytes));
    setNonce(platform::lowercased(hex));
    return true;
}

platform::Value::Dictionary ZTMInitialToken::parametersDictionary() const {
    platform::Value::Dictionary parameters;
    auto owner = principal();
    auto userName = owner ? owner->userName() : std::nullopt;
    auto realm = owner ? owner->realm() : std::nullopt;
    if (!userName || userName->empty() || !realm || realm->empty())
        return parameters;

    // Read once, so that the version in "a" and the proof key chosen further down agree even if
    // the property changes during the call.
    bool oldFormat = shouldUseOldEncryptionFormat();
    auto info = defaultSystemInfo();
    parameters["a"] = oldFormat ? kZTMTokenOldVersion : kZTMTokenVersion;
    parameters["b"] = *userName;
    parameters["c"] = *realm;
    if (auto created = creationDate())
        parameters["d"] = milliseconds(*created);
    if (auto expires = expirationDate())
        parameters["e"] = milliseconds(*expires);
    parameters["f"] = info->IPAddress();
    if (auto mac = info->MACAddress())
        parameters["g"] = *mac;
    if (auto device = info->uniqueDeviceIdentifier())
        parameters["h"] = *device;
    parameters["i"] = isDevicePwnd() ? "true" : "false";
    parameters["j"] = info->deviceModel();
    parameters["k"] = info->systemVersion();
    parameters["l"] = kZTMTokenLibraryVersion;
    if (auto id = appID())
        parameters["m"] = *id;
    if (auto key = nonEmpty(appIDKey()))
        parameters["n"] = *key;
    if (auto value = nonEmpty(nonce()))
        parameters["o"] = *value;
    if (auto version = nonEmpty(dsKeyVersion()))
        parameters["t"] = *version;
    // A new-format token whose hash was not made sends no proof at all; it does not fall back to
    // "r". The same holds the other way round.
    if (!oldFormat) {
        if (auto hash = encryptionHash())
            parameters["sh"] = *hash;
    } else if (auto hash = encryptionHashInOldFormat()) {
        parameters["r"] = *hash;
    }
    if (auto session = sessionToken())
        parameters["q"] = *session;
    if (auto carrier = Telwick::carrierName())
        parameters["ca"] = *carrier;
    // "en_US" gives "lc" en and "lr" US; a plain "en" leaves "lr" out.
    auto locale = localeParts(platform::process::locale());
    if (locale.language)
        parameters["lc"] = *locale.language;
    if (locale.region)
        parameters["lr"] = *locale.region;
    parameters["tz"] = platform::process::timeZoneName();
    return parameters;
}

// Works on raw characters, so line feeds and tabs inside values go as well as those of the layout;
// spaces stay. Base64 data in the XML survives this, since white space has no meaning there.
std::string ZTMInitialToken::strippedPropertyListString(std::string_view text) {
    std::string stripped;
    stripped.reserve(text.size());
    for (char c : text) {
        if (c != '\n' && c != '\t')
            stripped += c;
    }
    return stripped;
}

// Fails only when the XML can't be written; a token without user name or realm still yields the
// text of an empty dictionary.
std::optional<std::string> ZTMInitialToken::xmlTokenSourceString() const {
    auto xml = xmlText(platform::Value(parametersDictionary()));
    if (!xml)
        return std::nullopt;
    ZTF_LOG_INFO("SIZE TEST: Token source string size is %d", static_cast<int>(xml->size()));
    std::string stripped = strippedPropertyListString(*xml);
    ZTF_LOG_INFO("SIZE TEST: Stripped token source string size is %d", static_cast<int>(stripped.size()));
    return stripped;
}

// Writes only the property of the current format and leaves the other as it was. The new format
// stores the SHA-256 of the key code as 64 lower-case hex digits, and a missing key code is hashed
// as empty text.
void ZTMInitialToken::createEncryptionHashWithKeycode(std::optional<std::string_view> keyCode) {
    if (!shouldUseOldEncryptionFormat()) {
        std::string_view password = keyCode.value_or("");
        auto bytes = ZTFBytes(reinterpret_cast<const uint8_t *>(password.data()), password.size());
        setEncryptionHash(platform::lowercased(ZTFSHA256AsString(bytes)));
        return;
    }
    // The old proof encrypts these entries under the MD5 of the key code, whose 16 bytes are just
    // the size of an AES-128 key. They use the same letters as parametersDictionary, so a nonce or
    // date changed afterwards no longer matches the proof. This XML is not stripped, unlike the
    // token source.
    platform::Value::Dictionary proof;
    auto owner = principal();
    if (auto userName = owner ? owner->userName() : std::nullopt)
        proof["b"] = *userName;
    if (auto device = defaultSystemInfo()->uniqueDeviceIdentifier())
        proof["h"] = *device;
    if (auto value = nonce())
        proof["o"] = *value;
    if (auto created = creationDate())
        proof["d"] = milliseconds(*created);
    auto xml = xmlText(platform::Value(std::move(proof)));
    if (!xml) {
        // Clears an earlier proof, which would otherwise be sent with values it was not made from.
        setEncryptionHashInOldFormat(std::nullopt);
        return;
    }
    platform::Data key = ZTFMD5(keyCode);
    setEncryptionHashInOldFormat(ZTFAES128_ECB_Encrypt(
        ZTFBytes(reinterpret_cast<const uint8_t *>(xml->data()), xml->size()), ZTFBytes(key), true));
}

std::optional<platform::Data>
ZTMInitialToken::encryptSourceTokenWithRandomKey(std::span<const uint8_t> randomKey) const {
    auto source = tokenSourceString();
    if (!source)
        return std::nullopt;
    auto encrypted =
        ZTFAES128_ECB_Encrypt(ZTFBytes(reinterpret_cast<const uint8_t *>(source->data()), source->size()),
                              ZTFBytes(randomKey), true);
    if (encrypted)
        ZTF_LOG_INFO("SIZE TEST: Encrypted data size is %d", static_cast<int>(encrypted->size()));
    return encrypted;
}

// Callers have two outcomes to tell apart: nullopt for missing input, and an empty dictionary,
// which still tests as present, for a missing key version.
std::optional<platform::Value::Dictionary>
ZTMInitialToken::envelopEncryptedSourceToken(const std::optional<platform::Data> &encryptedSource,
                                             const std::optional<platform::Data> &encryptedRandomKey,
                                             const std::optional<platform::Data> &) const {
    if (!encryptedSource || !encryptedRandomKey) {
        ZTF_LOG_ERROR("Invalid parameters");
        return std::nullopt;
    }
    platform::Value::Dictionary envelope;
    auto version = dsKeyVersion();
    if (!version)
        return envelope;
    envelope["t"] = *version;
    envelope["enc"] = *encryptedSource;
    envelope["ek"] = *encryptedRandomKey;
    if (auto id = identifier())
        envelope["ex"] = *id;
    return envelope;
}

std::optional<platform::Value::Dictionary>
ZTMInitialToken::tokenEnvelopeWithPublicKey(const platform::security::KeyRef &publicKey,
                                            const std::optional<platform::Value> &) const {
    auto cryptograph = defaultCryptograph();
    auto randomKey = cryptograph->randomBytesWithSize(kZTFAES128_KeySizeAndDataMultiple);
    std::optional<platform::Data> encryptedSource, encryptedKey;
    // If the random key is missing or has the wrong size, both results stay empty and the call
    // below turns that into nullopt. A failure of either encryption ends the same way.
    if (randomKey && randomKey->size() == kZTFAES128_KeySizeAndDataMultiple) {
        encryptedSource = encryptSourceTokenWithRandomKey(*randomKey);
        encryptedKey = cryptograph->encryptData(*randomKey, publicKey);
    }
    auto envelope = envelopEncryptedSourceToken(encryptedSource, encryptedKey, std::nullopt);
    if (envelope)
        ZTF_LOG_DEBUG("Created token envelope: %@", ZTMEnvelopeDescription(*envelope));
    return envelope;
}
