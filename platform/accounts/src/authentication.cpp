// The authentication contract's credential, clients, store context, log and plug-in defaults.
#include <accounts/authentication.h>

namespace accounts {

// Holds the plain parts of the authentication contract: credentials and clients read from
// dictionaries, the context attached to a store, and the answers of a plug-in that overrides
// nothing. A credential's toValue and fromValue use the same four keys, so what the keychain
// manager writes as JSON can be read back. The default plug-in methods give no credential, no
// renewal IDs or a failure, and those with a completion call it before they return.
ACAccountCredential ACAccountCredential::oauth2(std::string token, std::string refreshToken) {
    ACAccountCredential credential;
    credential.credentialType = kACCredentialTypeOAuth2;
    credential.oauthToken = std::move(token);
    credential.oauthRefreshToken = std::move(refreshToken);
    return credential;
}

// One field of the wrong type refuses the whole credential, and a null counts as wrong. Because
// this check comes first, the textOr calls below fall back only for missing keys. An empty
// dictionary is accepted and gives a credential with empty fields.
std::optional<ACAccountCredential> ACAccountCredential::fromValue(const platform::Value &value) {
    if (!value.isDictionary())
        return std::nullopt;
    for (const char *key : {"type", "token", "refreshToken", "password"})
        if (const platform::Value *field = value.find(key); field && !field->isText())
            return std::nullopt;
    ACAccountCredential credential;
    credential.credentialType = value["type"].textOr();
    credential.oauthToken = value["token"].textOr();
    credential.oauthRefreshToken = value["refreshToken"].textOr();
    credential.password = value["password"].textOr();
    return credential;
}

// Empty secrets are left out, and fromValue reads a missing key as empty, so nothing is lost on
// the way back. The type is written even when empty.
platform::Value ACAccountCredential::toValue() const {
    platform::Value::Dictionary d{{"type", platform::Value(credentialType)}};
    if (!oauthToken.empty())
        d["token"] = platform::Value(oauthToken);
    if (!oauthRefreshToken.empty())
        d["refreshToken"] = platform::Value(oauthRefreshToken);
    if (!password.empty())
        d["password"] = platform::Value(password);
    return platform::Value(std::move(d));
}

// Says which secrets are present, without their content or length: "credential T token
// refreshToken" for type T with both tokens.
std::string ACAccountCredential::description() const {
    std::string text = "credential " + (credentialType.empty() ? std::string("(no type)") : credentialType);
    if (!oauthToken.empty())
        text += " token";
    if (!oauthRefreshToken.empty())
        text += " refreshToken";
    if (!password.empty())
        text += " password";
    return text;
}

// Only a stored boolean true grants the entitlement. The isBoolean test turns down other kinds of
// value, such as the text "true".
bool ACDClient::hasEntitlement(const std::string &name) const {
    auto it = entitlements.find(name);
    return it != entitlements.end() && it->second.isBoolean() && it->second.asBool().value_or(false);
}

// Reports no error: missing parts stay empty. Entitlements are copied unchecked, since
// hasEntitlement tests the type when it is asked.
ACDClient ACDClient::fromValue(const platform::Value &value) {
    ACDClient client;
    client.bundleID = value["bundleID"].textOr();
    if (const auto *entitlements = value["entitlements"].asDictionary())
        client.entitlements = *entitlements;
    client.localizedAppName = value["name"].textOr();
    return client;
}

std::string ACDClient::description() const {
    return bundleID.empty() ? std::string("(unnamed client)") : bundleID;
}

// The context is made on first use and kept in the store, so the client and legacy tokens set
// while preparing a script are still there for later calls. The reference stays valid as long as
// the store keeps that context.
ACDStoreAuthentication &ACDAuthenticationOf(ACAccountStore &store) {
    if (!store.authentication)
        store.authentication = std::make_shared<ACDStoreAuthentication>();
    return *store.authentication;
}

// Leaves out the username, which ACAccount's own description includes.
std::string ACDAccountLogDescription(const ACAccount &account) {
    return account.accountTypeIdentifier + " (" + account.identifier + ")";
}

void ACDLog(platform::log::Level level, const std::string &text) {
    platform::log::toSystemLog(level, kACDLogSender, text);
}

ACDAccountAuthenticationPlugin::~ACDAccountAuthenticationPlugin() = default;

// Leaves the error untouched, so a caller sees neither a credential nor a failure.
ACAccountCredentialRef ACDAccountAuthenticationPlugin::credentialForAccount(const ACAccountRef &,
                                                                            const ACDClient &,
                                                                            ACAccountStore &,
                                                                            platform::Error *) {
    return nullptr;
}

void ACDAccountAuthenticationPlugin::verifyCredentialsForAccount(const ACAccountRef &, ACAccountStore &,
                                                                 const platform::Value &,
                                                                 VerifyCompletion completion) {
    completion(nullptr, platform::Error::make(kACErrorDomain, kACErrorAccountMissingRequiredProperty,
                                              "The plug-in does not verify accounts."));
}

std::vector<std::string> ACDAccountAuthenticationPlugin::renewalIDsForAccount(const ACAccountRef &,
                                                                              ACAccountStore &,
                                                                              const platform::Value &) {
    return {};
}

// Calling the completion matters even for a failure: the script player waits for it, by default up
// to 900 seconds. The empty error means that only the result code tells of the failure.
void ACDAccountAuthenticationPlugin::renewCredentialsForAccount(const ACAccountRef &, ACAccountStore &,
                                                                const platform::Value &,
                                                                RenewCompletion completion) {
    completion(kACRenewCredentialsResultFailed, std::nullopt);
}

} // namespace accounts
