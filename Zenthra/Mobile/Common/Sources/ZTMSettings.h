// ZTMSettings: the sign-on library's realms (names, servers, reset sites, endpoint URLs) and its
// persistent preferences. Subclasses supply the preference domain, the server map, the endpoint
// paths and the built-in certificates.
//
// Invariants:
// - Every read synchronises the domain first; every write sets (null removes), synchronises, then
//   schedules one change notice on the current run loop: changes in one pass give one notice.
// - Servers and reset sites are looked up by the upper-cased realm; the certificate name and version
//   keys use the realm exactly as passed.
// - The local test endpoint is plain HTTP and only ever on a loopback host.
// - Destroying the settings cancels a pending notice.
#pragma once

#include <foundation/value.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class ZTMSettings;

class ZTMSettingsDelegate {
public:
    virtual ~ZTMSettingsDelegate() = default;
    virtual void settingsDidChange(ZTMSettings &settings) = 0;
};

inline constexpr const char *kZTMRecentUserNameKey = "ZTMRecentUserName";
inline constexpr const char *kZTCDefaultUserNameKey = "ZTCDefaultUserName";
inline constexpr const char *kZTMPublicKeyCertificateNameKey = "PublicKeyCertificateNameKey";
inline constexpr const char *kZTMDSKeyVersionKey = "ZTMDSKeyVersionKey";

class ZTMSettings : public std::enable_shared_from_this<ZTMSettings> {
public:
    using StringMap = std::map<std::string, std::string>;

    ZTMSettings() = default;
    virtual ~ZTMSettings();
    // The settings of the default factory (null without one).
    static std::shared_ptr<ZTMSettings> sharedInstance();
    ZTMSettings(const ZTMSettings &) = delete;
    ZTMSettings &operator=(const ZTMSettings &) = delete;

    void setDelegate(std::weak_ptr<ZTMSettingsDelegate> delegate);
    bool shouldNotifyDelegate() const { return shouldNotifyDelegate_.load(); }
    bool isUsingLocalTestEndPoint() const { return usingLocalTestEndPoint_.load(); }
    void setIsUsingLocalTestEndPoint(bool on) { usingLocalTestEndPoint_.store(on); }

    // ---- What subclasses supply ----
    virtual std::optional<std::string> preferenceID() const { return std::nullopt; }
    virtual std::optional<StringMap> realmServersMap() const { return std::nullopt; }
    virtual std::string authenticatePath() const { return "/plist/profileservice/authenticate"; }
    virtual std::string verifyTicketPath() const { return "/plist/profileservice/validateserviceticket"; }
    virtual std::optional<std::string> defaultPublicKeyStringForRealm(std::string_view) const {
        return std::nullopt;
    }

    // ---- Realms and endpoints ----
    StringMap realmNames();
    StringMap realmShortNames();
    std::optional<StringMap> realmServers();
    std::optional<std::string> serverForRealm(std::optional<std::string_view> realm);
    std::optional<std::string> authenticateURLStringForRealm(std::optional<std::string_view> realm);
    std::optional<std::string> verifyTicketURLStringForRealm(std::optional<std::string_view> realm);
    StringMap dorvaskSettings() const;
    std::string dorvaskLinkForRealm(std::optional<std::string_view> realm) const;
    // The local test endpoint "http://<loopback host>:<port>".
    std::string localTestEndPoint() const;

    // ---- Preferences ----
    std::optional<std::string> recentUserName() const;
    void setRecentUserName(std::optional<std::string_view> name);
    std::optional<std::string> defaultUserName() const;
    void setDefaultUserName(std::optional<std::string_view> name);
    unsigned logLevel() const;
    void setLogLevel(unsigned level);
    std::optional<std::string> publicKeyCertificateNameForRealm(std::string_view realm) const;
    void setPublicKeyCertificateName(std::optional<std::string_view> name, std::string_view realm);
    std::optional<std::string> publicKeyVersionForRealm(std::string_view realm) const;
    void setPublicKeyVersion(std::optional<std::string_view> version, std::string_view realm);
    platform::Value::Dictionary allValues() const;
    void setAllValues(const platform::Value::Dictionary &values);
    void purgeAllValues();

    void notifyDelegateAboutChange();
    void performNotifyDelegateAboutChange();

protected:
    // A value of the library's domain (synchronised first), or none.
    std::optional<platform::Value> preference(std::string_view key) const;
    std::optional<std::string> textPreference(std::string_view key) const;

private:
    void writePreference(std::string_view key, std::optional<platform::Value> value);
    void cancelPendingNotice();

    std::weak_ptr<ZTMSettingsDelegate> delegate_;
    std::atomic<bool> shouldNotifyDelegate_{false};
    std::atomic<bool> usingLocalTestEndPoint_{false};
    std::mutex mutex_;
    std::optional<StringMap> realmNamesCache_;
    std::optional<StringMap> realmShortNamesCache_;
    std::optional<std::optional<StringMap>> realmServersCache_;
    void *pendingRunLoop_ = nullptr;
    uint64_t pendingPerform_ = 0;
};
