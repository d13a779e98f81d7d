// ZTMSettings: realm lookups, the local test endpoint, preference accessors and the coalesced change
// notice.
#include "ZTMSettings.h"

#include "ZTMBaseLocale.h"
#include "ZTMDeployment.h"

#include <ZTFLog.h>

#include <dispatch/run_loop.h>
#include <foundation/preferences.h>

#include <cctype>

namespace preferences = platform::preferences;
using platform::Value;

namespace {

// The cast to unsigned char is required: toupper is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string upperCased(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Keeps one entry per realm: "ZTMDSKeyVersionKey" and realm "X" give "ZTMDSKeyVersionKey-X".
std::string realmKey(const char *prefix, std::string_view realm) {
    return std::string(prefix) + "-" + std::string(realm);
}

bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

} // namespace

ZTMSettings::~ZTMSettings() { cancelPendingNotice(); }

void ZTMSettings::setDelegate(std::weak_ptr<ZTMSettingsDelegate> delegate) {
    delegate_ = std::move(delegate);
}

// The localized names are looked up on the first call and kept, so a language change afterwards
// does not alter them. Callers get a copy and may use it without the lock.
ZTMSettings::StringMap ZTMSettings::realmNames() {
    std::lock_guard lock(mutex_);
    if (!realmNamesCache_)
        realmNamesCache_ = StringMap{
            {ZTMDeployment::kProductionRealm, ZTMBaseLocale::localizedString("Production")},
            {ZTMDeployment::kAcceptanceTestRealm, ZTMBaseLocale::localizedString("Acceptance Test (Old)")},
            {ZTMDeployment::kAcceptanceTestNewRealm, ZTMBaseLocale::localizedString("User Acceptance Test")},
        };
    return *realmNamesCache_;
}

ZTMSettings::StringMap ZTMSettings::realmShortNames() {
    std::lock_guard lock(mutex_);
    if (!realmShortNamesCache_)
        realmShortNamesCache_ = StringMap{
            {ZTMDeployment::kProductionRealm, ZTMBaseLocale::localizedString("Production")},
            {ZTMDeployment::kAcceptanceTestRealm, ZTMBaseLocale::localizedString("UAT Old")},
            {ZTMDeployment::kAcceptanceTestNewRealm, ZTMBaseLocale::localizedString("UAT")},
        };
    return *realmShortNamesCache_;
}

std::optional<ZTMSettings::StringMap> ZTMSettings::realmServers() {
    std::lock_guard lock(mutex_);
    // The outer optional records that the subclass was asked, the inner one holds its answer, so
    // an answer of "no map" is cached as well. realmServersMap runs with the mutex held: an
    // override must not call realmNames, realmShortNames or realmServers, which lock the same
    // non-recursive mutex.
    if (!realmServersCache_)
        realmServersCache_ = realmServersMap();
    return *realmServersCache_;
}

std::string ZTMSettings::localTestEndPoint() const {
    std::string host = ZTMDeployment::kLocalTestEndPointHost;
    if (auto configured = textPreference(kZTMLocalTestEndPointHostKey)) {
        if (isLoopbackHost(*configured))
            host = *configured;
        else
            ZTF_LOG_WARNING("%s is not a loopback host; the local test endpoint stays on %s",
                            kZTMLocalTestEndPointHostKey, host);
    }
    int port = ZTMDeployment::kLocalTestEndPointPort;
    if (auto configured = preference(kZTMLocalTestEndPointPortKey)) {
        auto number = preferences::readInteger(*configured);
        // Accepts 1 to 65535; 0, 65536 or an unreadable value leaves the default port. The range
        // is tested before the cast, so a large number cannot wrap into a valid port.
        if (number && *number > 0 && *number < 65536)
            port = static_cast<int>(*number);
    }
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return platform::format("http://%@:%d", host, port);
}

std::optional<std::string> ZTMSettings::serverForRealm(std::optional<std::string_view> realm) {
    // A missing realm gives no server even while the local test endpoint is on. With a realm
    // present, the endpoint replaces the server whether or not the realm is known.
    if (!realm)
        return std::nullopt;
    if (isUsingLocalTestEndPoint())
        return localTestEndPoint();
    std::string base = "(null)"; // an unknown realm: no usable host, the request fails to connect
    if (auto servers = realmServers()) {
        if (auto it = servers->find(upperCased(*realm)); it != servers->end())
            base = it->second;
    }
    return "https://" + base;
}

std::optional<std::string> ZTMSettings::authenticateURLStringForRealm(std::optional<std::string_view> realm) {
    auto server = serverForRealm(realm);
    // Nothing is put between server and path, so an overridden path must begin with a slash as the
    // default does.
    return server ? std::optional<std::string>(*server + authenticatePath()) : std::nullopt;
}

std::optional<std::string> ZTMSettings::verifyTicketURLStringForRealm(std::optional<std::string_view> realm) {
    auto server = serverForRealm(realm);
    return server ? std::optional<std::string>(*server + verifyTicketPath()) : std::nullopt;
}

ZTMSettings::StringMap ZTMSettings::dorvaskSettings() const { return ZTMDeployment::resetSites(); }

// Unlike serverForRealm, this has an answer for every input: a missing or unknown realm gets the
// production reset site.
std::string ZTMSettings::dorvaskLinkForRealm(std::optional<std::string_view> realm) const {
    StringMap sites = dorvaskSettings();
    if (realm) {
        if (auto it = sites.find(upperCased(*realm)); it != sites.end())
            return it->second;
    }
    return ZTMDeployment::productionResetSite();
}

std::optional<Value> ZTMSettings::preference(std::string_view key) const {
    auto domain = preferenceID();
    if (!domain)
        return std::nullopt;
    preferences::synchronize(*domain);
    return preferences::copyValue(key, *domain);
}

std::optional<std::string> ZTMSettings::textPreference(std::string_view key) const {
    auto value = preference(key);
    // A stored value of another type reads as absent instead of being converted.
    if (!value || !value->isText())
        return std::nullopt;
    return *value->asText();
}

// Shared by the setters for single values. Without a preference domain it returns early, so
// nothing is stored and the delegate hears nothing.
void ZTMSettings::writePreference(std::string_view key, std::optional<Value> value) {
    auto domain = preferenceID();
    if (!domain)
        return;
    (void)preferences::setValue(key, std::move(value), *domain);
    preferences::synchronize(*domain);
    notifyDelegateAboutChange();
}

std::optional<std::string> ZTMSettings::recentUserName() const {
    return textPreference(kZTMRecentUserNameKey);
}
void ZTMSettings::setRecentUserName(std::optional<std::string_view> name) {
    writePreference(kZTMRecentUserNameKey, name ? std::optional<Value>(Value(*name)) : std::nullopt);
}
std::optional<std::string> ZTMSettings::defaultUserName() const {
    return textPreference(kZTCDefaultUserNameKey);
}
void ZTMSettings::setDefaultUserName(std::optional<std::string_view> name) {
    writePreference(kZTCDefaultUserNameKey, name ? std::optional<Value>(Value(*name)) : std::nullopt);
}
// Reads the level the logging library holds now, while setLogLevel writes the preference, so the
// two need not agree right after a write.
unsigned ZTMSettings::logLevel() const { return ZTFLogSettingsGetLevel(); }
void ZTMSettings::setLogLevel(unsigned level) {
    writePreference(kZTFLogPreferencesKeyLogLevel, Value(level));
}

// The realm's case is part of the key, so a name stored under one spelling is not found under
// another.
std::optional<std::string> ZTMSettings::publicKeyCertificateNameForRealm(std::string_view realm) const {
    return textPreference(realmKey(kZTMPublicKeyCertificateNameKey, realm));
}
void ZTMSettings::setPublicKeyCertificateName(std::optional<std::string_view> name, std::string_view realm) {
    writePreference(realmKey(kZTMPublicKeyCertificateNameKey, realm),
                    name ? std::optional<Value>(Value(*name)) : std::nullopt);
}
std::optional<std::string> ZTMSettings::publicKeyVersionForRealm(std::string_view realm) const {
    return textPreference(realmKey(kZTMDSKeyVersionKey, realm));
}
void ZTMSettings::setPublicKeyVersion(std::optional<std::string_view> version, std::string_view realm) {
    writePreference(realmKey(kZTMDSKeyVersionKey, realm),
                    version ? std::optional<Value>(Value(*version)) : std::nullopt);
}

Value::Dictionary ZTMSettings::allValues() const {
    auto domain = preferenceID();
    if (!domain)
        return {};
    preferences::synchronize(*domain);
    return preferences::copyAll(*domain);
}

// Replaces the whole domain instead of merging: with a and b stored, passing b and c leaves b and
// c. The present keys are listed and removed first, since setting the new values alone would leave
// a behind. Both steps share one notice.
void ZTMSettings::setAllValues(const Value::Dictionary &values) {
    auto domain = preferenceID();
    if (!domain)
        return;
    std::vector<std::string> keys = preferences::copyKeyList(*domain);
    (void)preferences::setValues({}, keys, *domain);
    (void)preferences::setValues(values, {}, *domain);
    preferences::synchronize(*domain);
    notifyDelegateAboutChange();
}

// Uses the same removal as setAllValues but puts nothing back, so the domain ends up empty.
void ZTMSettings::purgeAllValues() {
    auto domain = preferenceID();
    if (!domain)
        return;
    (void)preferences::setValues({}, preferences::copyKeyList(*domain), *domain);
    preferences::synchronize(*domain);
    notifyDelegateAboutChange();
}

void ZTMSettings::notifyDelegateAboutChange() {
    // The exchange lets the first change through and turns later ones away until the notice has
    // been delivered: of three writes in a row, the first schedules and the other two return here.
    if (shouldNotifyDelegate_.exchange(true))
        return;
    // The callback holds no ownership, so a pending notice does not keep the settings alive. The
    // object must be owned by a shared_ptr; otherwise this pointer is empty, the callback does
    // nothing and the flag stays set, which blocks later notices.
    std::weak_ptr<ZTMSettings> weak = weak_from_this();
    // The notice arrives on the run loop of the thread that made the first change. Loop and
    // identifier are kept so that cancelPendingNotice can withdraw it.
    auto &loop = platform::RunLoop::current();
    pendingRunLoop_ = &loop;
    pendingPerform_ = loop.performAfterDelay(platform::Duration::zero(), [weak] {
        if (auto self = weak.lock())
            self->performNotifyDelegateAboutChange();
    });
}

void ZTMSettings::performNotifyDelegateAboutChange() {
    // Cleared before the delegate is called, because the perform they name is already running and
    // there is nothing left to cancel.
    pendingRunLoop_ = nullptr;
    pendingPerform_ = 0;
    if (auto delegate = delegate_.lock())
        delegate->settingsDidChange(*this);
    // Cleared after the delegate returns, so settings it writes inside settingsDidChange schedule
    // no further notice. This prevents an endless round of notices, but those writes are not
    // announced.
    shouldNotifyDelegate_.store(false);
}

void ZTMSettings::cancelPendingNotice() {
    if (pendingRunLoop_ != nullptr && shouldNotifyDelegate_.load())
        static_cast<platform::RunLoop *>(pendingRunLoop_)->cancelPerform(pendingPerform_);
    pendingRunLoop_ = nullptr;
}
