// ZTMKeychainManager: the store with its access-group fallbacks, searches shaped into wrappers,
// removal with its before-and-after dumps, and the application's access group.
#include "ZTMKeychainManager.h"

#include <ZTFLog.h>

#include <foundation/bundle.h>
#include <foundation/plist.h>
#include <security/keychain.h>

#include <fstream>
#include <iterator>

namespace keychain = platform::security::keychain;
namespace security = platform::security;
using platform::Value;

namespace {

// Its value in the entitlements is read as an array, of which only the first entry is used.
constexpr const char *kAccessGroupsKey = "keychain-access-groups";

std::string groupText(const std::optional<std::string> &group) { return group.value_or("(null)"); }

// Null means the file could not be opened. An empty file gives empty Data instead, so it gets past
// the check in obtainAccessGroup and goes on to the plist parser.
std::optional<platform::Data> readHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return platform::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// A null bundle is stored as it is; obtainAccessGroup then asks for the main bundle on each call.
ZTMKeychainManager::ZTMKeychainManager(std::shared_ptr<const platform::Bundle> bundle)
    : bundle_(std::move(bundle)) {}

std::optional<std::string> ZTMKeychainManager::obtainAccessGroup() const {
    ZTF_LOG_DEBUG("Obtaining application access group");
    auto bundle = bundle_ ? bundle_ : platform::Bundle::main();
    auto path = bundle ? bundle->pathForResource("Entitlements", "plist") : std::nullopt;
    auto bytes = path ? readHostFile(*path) : std::nullopt;
    // No bundle, no resource path and a file that cannot be opened all end in this branch, since
    // each step above hands its empty result on to the next.
    if (!bytes) {
        ZTF_LOG_INFO("Failed to resolve path to Entitlements.plist");
        return std::nullopt;
    }
    auto entitlements = platform::plist::readValue(*bytes);
    if (!entitlements) {
        ZTF_LOG_ERROR("Failed to parse Entitlements.plist file with the following error: %@",
                      entitlements.error());
        return std::nullopt;
    }
    const Value *groups = entitlements->find(kAccessGroupsKey);
    if (groups == nullptr) {
        ZTF_LOG_INFO("Entitlements.plist does not contain %@ entry", kAccessGroupsKey);
        return std::nullopt;
    }
    // A value that is no array, an empty array or a first entry that is not text gives null
    // without a log entry. The size test has to come before at(0).
    if (!groups->isArray() || groups->size() == 0 || !groups->at(0).isText())
        return std::nullopt;
    // The text is copied out because groups points into entitlements, which is destroyed when the
    // method returns.
    std::string group = *groups->at(0).asText();
    ZTF_LOG_DEBUG("Access group is %@", group);
    return group;
}

// With share false there is one add and the item's group is left alone. With share, the universal
// group is tried first, then the application's group, then none; each retry follows
// kStatusNoAccess only, and any other failure is returned at once. The item is changed on the way,
// so afterwards it carries the group setting of the last attempt.
security::SecurityStatus ZTMKeychainManager::storeItemWithInfo(ZTMKeychainItemInfo &item, bool share,
                                                               Value *result) const {
    ZTF_LOG_DEBUG("Storing info to keychain for sharing: %@...", share ? "YES" : "NO");
    // The universal group is null unless a subclass overrides it, and null takes any group already
    // set off the item, so the first add then names none.
    if (share)
        item.setAccessGroup(universalAccessGroup());
    ZTF_LOG_DEBUG("Trying to store item to access group = %@", groupText(item.accessGroup()));
    security::SecurityStatus status = keychain::addItem(item.attributes(), result);
    if (status == security::kStatusNoAccess && share) {
        ZTF_LOG_INFO("Failed to add info to %@ access group", groupText(item.accessGroup()));
        auto group = obtainAccessGroup();
        if (!group)
            ZTF_LOG_WARNING(
                "Failed to resolve access application group. SSO between applications not available.");
        // With no group found, this call removes the item's group and the second add already runs
        // without one. The third attempt therefore also tests group: without that test the same
        // query would be sent again. Repeated refusals thus cost three adds with a group and two
        // without.
        item.setAccessGroup(group);
        ZTF_LOG_DEBUG("Trying to store item to access group = %@", groupText(item.accessGroup()));
        status = keychain::addItem(item.attributes(), result);
        if (status == security::kStatusNoAccess && group) {
            ZTF_LOG_DEBUG("Failed to add info to %@ access group", *group);
            item.setAccessGroup(std::nullopt);
            ZTF_LOG_DEBUG("Trying to store item to access group = %@ (without access group)",
                          groupText(item.accessGroup()));
            status = keychain::addItem(item.attributes(), result);
            if (status != security::kStatusSuccess)
                ZTF_LOG_ERROR("Failed to add info to keychain on 3rd attempt with %d error", status);
            return status;
        }
        if (status == security::kStatusSuccess)
            ZTF_LOG_INFO("Successfully stored info to access group %@", groupText(item.accessGroup()));
        else
            ZTF_LOG_ERROR("Failed to add info to keychain on 2nd attempt with %d error", status);
        return status;
    }
    if (status != security::kStatusSuccess) {
        ZTF_LOG_ERROR("Failed to add info to keychain with %d error with universal access group", status);
        return status;
    }
    ZTF_LOG_INFO("Successfully stored info to access group %@", groupText(item.accessGroup()));
    return status;
}

// The return-attributes flag is set on the caller's own item, so that matches come back as
// dictionaries that can be wrapped. The branches assign result instead of returning, so the
// OVERALL profile is closed on each path.
std::optional<ZTMKeychainSearchResult>
ZTMKeychainManager::searchItemWithInfo(ZTMKeychainItemInfo &item) const {
    double overall = ZTF_PROFILE_START("OVERALL");
    item.setReturnAttributes(true);
    Value found;
    double search = ZTF_PROFILE_START("SEARCH");
    security::SecurityStatus status = keychain::copyMatching(item.attributes(), &found);
    ZTF_PROFILE_END("SEARCH", search);

    std::optional<ZTMKeychainSearchResult> result;
    if (status == security::kStatusItemNotFound) {
        ZTF_LOG_DEBUG("Item not found in the keychain");
    } else if (status != security::kStatusSuccess) {
        // This branch and the ones below that log an error leave result null, so a caller cannot
        // tell a failed search from an item that is absent.
        ZTF_LOG_ERROR("Search in keychain failed with error: %@", security::statusError(status));
    } else if (found.isNull()) {
        ZTF_LOG_ERROR("Item is not found but API returned errSecSuccess");
        ZTF_LOG_ERROR("Search in keychain failed with error: %@",
                      security::statusError(security::kStatusItemNotFound));
    } else if (found.isDictionary()) {
        // The factory gives null only for null or a value that is no dictionary, both ruled out by
        // now, so its result can be dereferenced.
        result = *ZTMKeychainItemInfo::keychainItemInfoWithAttributes(&found);
    } else if (found.isArray()) {
        std::vector<ZTMKeychainItemInfo> items;
        // One entry that is no dictionary voids the whole search: of three entries with one such,
        // items ends up with two, yet result stays null. An empty array passes and gives an empty
        // vector, not null.
        bool allDictionaries = true;
        for (const Value &entry : *found.asArray()) {
            auto info = ZTMKeychainItemInfo::keychainItemInfoWithAttributes(&entry);
            allDictionaries = allDictionaries && info.has_value();
            if (info)
                items.push_back(std::move(*info));
        }
        if (allDictionaries)
            result = std::move(items);
        else
            ZTF_LOG_ERROR("Error while trying to fetch Keychain information");
    } else {
        ZTF_LOG_ERROR("Error while trying to fetch Keychain information");
    }
    ZTF_PROFILE_END("OVERALL", overall);
    return result;
}

// Finding nothing to delete counts as success, so kStatusItemNotFound also returns true. The
// searches before and after only feed the log and do not affect the result.
bool ZTMKeychainManager::removeItemWithInfo(const ZTMKeychainItemInfo &item) const {
    ZTF_LOG_DEBUG("Deleting items with attributes: %@", item.attributes());
    // The search writes into its argument and the limit is meant for the dumps alone, so both go
    // to a copy, and deleteItems gets the attributes as the caller set them. The 1000 caps what is
    // listed, not what is deleted.
    ZTMKeychainItemInfo probe = item;
    probe.setReturnLimit(1000);
    dumpResults(searchItemWithInfo(probe));
    security::SecurityStatus status = keychain::deleteItems(item.attributes());
    if (status != security::kStatusSuccess && status != security::kStatusItemNotFound) {
        ZTF_LOG_ERROR("Error %d did occur while deliting token", status);
        return false;
    }
    ZTF_LOG_INFO("Successfully deleted. Checking presence of item in keychain.");
    dumpResults(searchItemWithInfo(probe));
    return true;
}

// A single wrapper is logged with its attributes whatever printAttributes says. The flag matters
// only for an array, where by default just the count is logged.
void ZTMKeychainManager::dumpResults(const std::optional<ZTMKeychainSearchResult> &results,
                                     bool printAttributes) const {
    if (!results) {
        ZTF_LOG_DEBUG("NO ITEMS FOUND");
        return;
    }
    if (const auto *single = std::get_if<ZTMKeychainItemInfo>(&*results)) {
        ZTF_LOG_DEBUG("FOUND ITEM: %@", single->attributes());
        return;
    }
    const auto &items = std::get<std::vector<ZTMKeychainItemInfo>>(*results);
    ZTF_LOG_DEBUG("FOUND %d ITEMS", static_cast<int>(items.size()));
    if (printAttributes)
        for (const auto &entry : items)
            ZTF_LOG_DEBUG("FOUND ITEM: %@", entry.attributes());
}
