// PLRDeviceToken: the participant's portal device token in the keychain.
#include <PlumoraData/device_token.h>

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/log.h>

#include <security/keychain.h>
#include <security/status.h>

#include <foundation/text.h>

namespace kc = platform::security::keychain;
using platform::security::kStatusItemNotFound;
using platform::security::kStatusSuccess;
using platform::security::SecurityStatus;

namespace {

// Falls back to the key itself, so a new item still gets a label when the localized text is empty.
std::string label() {
    std::string text = PLRLocalizedString("PLR_KEYCHAIN_LABEL");
    return text.empty() ? "PLR_KEYCHAIN_LABEL" : text;
}

// Only the operation and the status reach the log: the token never does.
void logStatus(std::string_view caller, const char *operation, SecurityStatus status) {
    PLRLog::logError(caller, "Keychain %s failed with status %d", operation, static_cast<int>(status));
}

platform::Data bytesOf(std::string_view token) { return platform::Data(token.begin(), token.end()); }

} // namespace

// Integers and text share one account form: 42 and "42" both give the account "42" and so reach
// the same item. Any other type has no account, and the operations that need one then do nothing.
std::optional<std::string> PLRDeviceToken::accountForParticipantID(const platform::Value &participantID) {
    if (participantID.isInteger()) {
        if (auto i = participantID.asInt64())
            return std::to_string(*i);
        // Reached when the integer doesn't fit int64_t, such as 9223372036854775808, so it is read
        // as unsigned.
        return std::to_string(*participantID.asUInt64());
    }
    if (const auto *text = participantID.asText())
        return *text;
    return std::nullopt;
}

// Items are keyed by the lowercased portal host, so scheme, port and path play no part, and a
// change of host makes tokens stored under the former one unreachable from here. Without a host
// there is no query.
std::optional<platform::Value> PLRDeviceToken::_basicParameters() {
    auto base = PLRSharedConstants::sprantleURL();
    if (!base || !base->host() || base->host()->empty())
        return std::nullopt;
    return platform::Value::dictionary(
        {{kc::kClass, platform::Value(kc::kClassGenericPassword)},
         {kc::kAttrService, platform::Value(platform::lowercased(*base->host()))}});
}

// Adding the account narrows the query from every item of the host to a single participant's. The
// search, add, update and delete calls all build on it, so they agree on which item they mean.
std::optional<platform::Value> PLRDeviceToken::_queryForParticipantID(const platform::Value &participantID) {
    auto query = _basicParameters();
    auto account = accountForParticipantID(participantID);
    if (!query || !account)
        return std::nullopt;
    query->asDictionary()->emplace(kc::kAttrAccount, platform::Value(*account));
    return query;
}

std::optional<std::string>
PLRDeviceToken::fetchDeviceTokenForParticipantID(const platform::Value &participantID) {
    auto query = _queryForParticipantID(participantID);
    if (!query)
        return std::nullopt;
    // This reference points into query, so the two entries added below are part of what
    // copyMatching receives.
    auto &q = *query->asDictionary();
    q[kc::kReturnData] = platform::Value(true);
    q[kc::kMatchLimit] = platform::Value(kc::kMatchLimitOne);
    platform::Value result;
    SecurityStatus status = kc::copyMatching(*query, &result);
    if (status != kStatusSuccess) {
        // A missing token is an ordinary outcome and isn't logged; the caller gets nullopt for it
        // just as for a real failure.
        if (status != kStatusItemNotFound)
            logStatus(PLR_CALLER("+[PLRDeviceToken fetchDeviceTokenForParticipantID:]"), "search", status);
        return std::nullopt;
    }
    const platform::Data *data = result.asData();
    if (!data)
        return std::nullopt;
    return platform::textFromUTF8(*data);
}

// Looks the item up first, then adds or updates depending on the status. Failures are only logged:
// the caller gets no result, and has to fetch the token to learn whether it was stored.
void PLRDeviceToken::setDeviceToken(std::string_view token, const platform::Value &participantID) {
    constexpr auto caller = PLR_CALLER("+[PLRDeviceToken setDeviceToken:forParticipantID:]");
    auto query = _queryForParticipantID(participantID);
    if (!query)
        return;
    platform::Value found;
    // Only the status matters here; found is never read.
    SecurityStatus status = kc::copyMatching(*query, &found);
    if (status == kStatusItemNotFound) {
        // A copy of the query, so the new item carries the same class, service and account that
        // later searches use.
        platform::Value attributes = *query;
        auto &a = *attributes.asDictionary();
        a[kc::kAttrLabel] = platform::Value(label());
        // The item becomes readable once the device has been unlocked after a restart, even if it
        // is locked again, and doesn't move to another device.
        a[kc::kAttrAccessible] = platform::Value(kc::kAccessibleAfterFirstUnlockThisDeviceOnly);
        a[kc::kValueData] = platform::Value(bytesOf(token));
        if (SecurityStatus added = kc::addItem(attributes); added != kStatusSuccess)
            logStatus(caller, "add", added);
    } else if (status == kStatusSuccess) {
        // Only the token bytes change; label and accessibility stay as they were when the item was
        // added.
        platform::Value change =
            platform::Value::dictionary({{kc::kValueData, platform::Value(bytesOf(token))}});
        if (SecurityStatus updated = kc::updateItems(*query, change); updated != kStatusSuccess)
            logStatus(caller, "update", updated);
    } else {
        logStatus(caller, "search", status);
    }
}

// Deleting a token that doesn't exist counts as success, so this can be called repeatedly.
void PLRDeviceToken::clearDeviceTokenForParticipantID(const platform::Value &participantID) {
    auto query = _queryForParticipantID(participantID);
    if (!query)
        return;
    if (SecurityStatus status = kc::deleteItems(*query);
        status != kStatusSuccess && status != kStatusItemNotFound)
        logStatus(PLR_CALLER("+[PLRDeviceToken clearDeviceTokenForParticipantID:]"), "delete", status);
}

// The query names no account, so it covers all participants under the current portal host, along
// with any other generic password stored under that service name. Items of other hosts are
// untouched.
void PLRDeviceToken::clearAllDeviceTokens() {
    auto query = _basicParameters();
    if (!query)
        return;
    if (SecurityStatus status = kc::deleteItems(*query);
        status != kStatusSuccess && status != kStatusItemNotFound)
        logStatus(PLR_CALLER("+[PLRDeviceToken clearAllDeviceTokens]"), "delete", status);
}
