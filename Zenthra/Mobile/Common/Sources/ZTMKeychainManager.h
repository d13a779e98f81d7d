// ZTMKeychainManager: stores, searches and removes keychain items described by ZTMKeychainItemInfo.
// A shared item that the keychain refuses for lack of access is retried in the application's own
// access group (from its "Entitlements.plist") and finally without any group: three adds at most.
//
// Invariants: the manager keeps no state beyond the bundle it reads entitlements from; statuses are
// returned or logged, never raised; every failed search is a null result after its log entry.
#pragma once

#include "ZTMKeychainItemInfo.h"

#include <security/status.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {
class Bundle;
class Value;
} // namespace platform

// A search result: one wrapper, or an array of them (also of one) when the keychain answered an array.
using ZTMKeychainSearchResult = std::variant<ZTMKeychainItemInfo, std::vector<ZTMKeychainItemInfo>>;

class ZTMKeychainManager {
public:
    // `bundle` is where "Entitlements.plist" is looked up; null means the main bundle.
    explicit ZTMKeychainManager(std::shared_ptr<const platform::Bundle> bundle = nullptr);
    virtual ~ZTMKeychainManager() = default;

    // The keychain manager of the default factory (null without one).
    static std::shared_ptr<ZTMKeychainManager> sharedInstance();

    virtual std::optional<std::string> sharedAccessGroup() const { return std::nullopt; }
    virtual std::optional<std::string> universalAccessGroup() const { return std::nullopt; }

    platform::security::SecurityStatus storeItemWithInfo(ZTMKeychainItemInfo &item, bool share,
                                                         platform::Value *result = nullptr) const;
    std::optional<ZTMKeychainSearchResult> searchItemWithInfo(ZTMKeychainItemInfo &item) const;
    bool removeItemWithInfo(const ZTMKeychainItemInfo &item) const;
    std::optional<std::string> obtainAccessGroup() const;
    void dumpResults(const std::optional<ZTMKeychainSearchResult> &results,
                     bool printAttributes = false) const;

private:
    std::shared_ptr<const platform::Bundle> bundle_;
};
