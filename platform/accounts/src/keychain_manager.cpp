// The accounts' credentials in the keychain: one generic-password item per account (and client),
// whose data is the whole credential as JSON. The item's account is the account's identifier, or
// "<identifier>:<client>" for a client's own credential, since the keychain's primary key holds
// service and account only.
#include <accounts/authentication.h>

#include <security/keychain.h>
#include <security/status.h>

#include <foundation/json.h>

namespace accounts {

namespace keychain = platform::security::keychain;

namespace {

// Keeps credentials in the keychain as JSON and reads them back. Both methods build their query
// here, so a credential is found again only with the same identifier and client: identifier A with
// client c is stored under "A:c", and without a client under "A". Reading parses the item's bytes
// through ACAccountCredential::fromValue; writing replaces the item's data, or adds the item if
// there is none.
platform::Value::Dictionary itemQuery(const ACAccount &account, const std::string &clientID) {
    return {{keychain::kClass, platform::Value(keychain::kClassGenericPassword)},
            {keychain::kAttrService, platform::Value(kACDKeychainService)},
            {keychain::kAttrAccount,
             platform::Value(clientID.empty() ? account.identifier : account.identifier + ":" + clientID)}};
}

} // namespace

// Null has two meanings: with error untouched there is no such item, with error set the lookup or
// the reading failed. A caller that passes no error pointer cannot tell them apart.
ACAccountCredentialRef ACDKeychainManager::credentialForAccount(const ACAccount &account,
                                                                const std::string &clientID,
                                                                platform::Error *error) {
    auto query = itemQuery(account, clientID);
    // Asks for the item's data, which is read as bytes below.
    query[keychain::kReturnData] = platform::Value(true);
    query[keychain::kMatchLimit] = platform::Value(keychain::kMatchLimitOne);
    platform::Value result;
    const auto status = keychain::copyMatching(platform::Value(std::move(query)), &result);
    if (status == platform::security::kStatusItemNotFound)
        return nullptr;
    if (status != platform::security::kStatusSuccess) {
        if (error)
            *error = platform::security::statusError(status);
        return nullptr;
    }
    const platform::Data *bytes = result.asData();
    // Missing bytes, broken JSON and a dictionary that is no credential all end in the same error
    // below.
    auto value = bytes ? platform::json::read(*bytes) : platform::Result<platform::Value>(platform::Error());
    auto credential = value.ok() ? ACAccountCredential::fromValue(*value) : std::nullopt;
    if (!credential) {
        if (error)
            *error = platform::Error::make(kACErrorDomain, kACErrorAccountMissingRequiredProperty,
                                           "The stored credential is unreadable.");
        return nullptr;
    }
    return std::make_shared<const ACAccountCredential>(std::move(*credential));
}

// The stored credential is replaced whole, not merged: saving one without a refresh token removes
// the old refresh token, since toValue leaves empty secrets out. If the JSON cannot be written,
// the keychain is not touched.
platform::Status ACDKeychainManager::setCredentialForAccount(const ACAccount &account,
                                                             const ACAccountCredential &credential,
                                                             const std::string &clientID) {
    auto text = platform::json::write(credential.toValue());
    if (!text.ok())
        return text.error();
    const platform::Data bytes(text->begin(), text->end());
    auto query = itemQuery(account, clientID);
    // Updating comes first because service and account form the primary key, so adding an item
    // that is already there would clash with it. The query is copied here, as the add below needs
    // it again.
    auto status = keychain::updateItems(
        platform::Value(query),
        platform::Value(platform::Value::Dictionary{{keychain::kValueData, platform::Value(bytes)}}));
    if (status == platform::security::kStatusItemNotFound) {
        query[keychain::kValueData] = platform::Value(bytes);
        status = keychain::addItem(platform::Value(std::move(query)));
    }
    // Holds the status of the add if there was one, otherwise that of the update.
    if (status != platform::security::kStatusSuccess)
        return platform::security::statusError(status);
    return platform::Status();
}

} // namespace accounts
