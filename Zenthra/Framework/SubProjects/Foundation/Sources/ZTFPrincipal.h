// ZTFPrincipal: a sign-on identity, a user name within a realm, and its text form, the principal
// string "<escaped user name>@<realm>" (blank -> "#", then "@" -> "%" in the user name).
//
// Invariants:
// - Empty texts are stored as absent; the principal string exists only when both parts do.
// - The principal string is cached until a part really changes; observers of "principalString" hear
//   every drop of the cache (after the principal's lock is released).
// - Every operation runs under the principal's own recursive lock, so one principal may be shared
//   between threads.
// - Two principals are equal when their user names and realms are equal, both present (the lossy
//   escaping never makes "a b" and "a#b" equal).
#pragma once

#include <foundation/observable.h>
#include <foundation/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *kZTFPrincipalArchiveKeyName = "ZTFPrincipalName";
inline constexpr const char *kZTFPrincipalArchiveKeyRealm = "ZTFPrincipalRealm";
inline constexpr const char *kZTFPrincipalClassName = "ZTFPrincipal";

class ZTFPrincipal : public platform::Observable {
public:
    ZTFPrincipal() = default;

    static std::shared_ptr<ZTFPrincipal> principalWithUserName(std::optional<std::string_view> userName,
                                                               std::optional<std::string_view> realm);
    static std::shared_ptr<ZTFPrincipal> principalWithPrincipalString(std::optional<std::string_view> text);

    std::optional<std::string> userName() const;
    std::optional<std::string> realm() const;
    void setUserName(std::optional<std::string_view> userName);
    void setRealm(std::optional<std::string_view> realm);

    std::optional<std::string> principalString() const;
    void setPrincipalString(std::optional<std::string_view> text);

    std::string description() const;
    bool isEqual(const ZTFPrincipal *other) const;
    bool isEqualTo(const ZTFPrincipal *other) const { return isEqual(other); }
    size_t hash() const;
    std::shared_ptr<ZTFPrincipal> copy() const;

    // Keyed archive form: a coded object of class "ZTFPrincipal" with the two archive keys.
    platform::Value encodeWithCoder() const;
    static std::shared_ptr<ZTFPrincipal> initWithCoder(const platform::Value &coded);
    // Unkeyed form: the user name, then the realm (null for a missing one).
    platform::Value::Array encodeSequentially() const;
    static std::shared_ptr<ZTFPrincipal> initSequentially(const platform::Value::Array &items);

    platform::Value valueForKey(const std::string &key) const override;

    static std::string escapeUserName(std::string_view userName);
    static std::string unescapeUserName(std::string_view escaped);

private:
    // Stores a part; true when it really changed (the cache is then dropped).
    bool storePart(std::optional<std::string> &part, std::optional<std::string_view> value);
    void announceCacheDrop();

    mutable std::recursive_mutex mutex_;
    std::optional<std::string> userName_;
    std::optional<std::string> realm_;
    mutable std::optional<std::string> cachedPrincipalString_;
};
