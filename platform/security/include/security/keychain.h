// The keychain: generic-password and certificate items in one store per device root, encrypted and
// authenticated at rest ("/var/db/security/keychain.db" under "/var/db/security/keychain.key").
//
// Queries and attributes are Value dictionaries keyed by the constants below. Every operation answers a
// status of status.h. Results: with exactly one of returnData / returnRef / returnPersistentRef the
// item's answer is that value itself, otherwise a dictionary of the attributes asked for plus any
// value asked for; match limit one answers the item's answer, any other limit an array of them (also
// of one). No return option means no result.
//
// Invariants:
// - Primary keys: generic password (access group, service, account); certificate (access group,
//   issuer, serial number). Adding a second item with the same key answers kStatusDuplicateItem.
// - A program sees and touches only items of its own access groups; naming another group answers
//   kStatusNoAccess. Defaults: the program's first access group; accessibility "when unlocked".
// - Item data, keys and tokens never reach a log.
// - Every call re-reads a changed store, so programs sharing a device root lose no item.
#pragma once

#include <security/status.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::security::keychain {

// ---- Item classes ----
inline constexpr const char *kClass = "class";
inline constexpr const char *kClassGenericPassword = "genericPassword";
inline constexpr const char *kClassCertificate = "certificate";

// ---- Attributes ----
inline constexpr const char *kAttrAccessGroup = "accessGroup";
inline constexpr const char *kAttrAccessible = "accessible";
inline constexpr const char *kAttrCreationDate = "creationDate";         // set by the keychain
inline constexpr const char *kAttrModificationDate = "modificationDate"; // set by the keychain
inline constexpr const char *kAttrDescription = "description";
inline constexpr const char *kAttrComment = "comment";
inline constexpr const char *kAttrCreator = "creator";
inline constexpr const char *kAttrType = "type";
inline constexpr const char *kAttrLabel = "label";
inline constexpr const char *kAttrIsInvisible = "isInvisible";
inline constexpr const char *kAttrIsNegative = "isNegative";
inline constexpr const char *kAttrIsPermanent = "isPermanent";
inline constexpr const char *kAttrKeyType = "keyType";
inline constexpr const char *kAttrApplicationTag = "applicationTag";
inline constexpr const char *kAttrAccount = "account";           // generic password
inline constexpr const char *kAttrService = "service";           // generic password
inline constexpr const char *kAttrGeneric = "generic";           // generic password
inline constexpr const char *kAttrSubject = "subject";           // certificate, set by the keychain
inline constexpr const char *kAttrIssuer = "issuer";             // certificate, set by the keychain
inline constexpr const char *kAttrSerialNumber = "serialNumber"; // certificate, set by the keychain

// ---- Accessibility ----
inline constexpr const char *kAccessibleWhenUnlocked = "whenUnlocked";
inline constexpr const char *kAccessibleAfterFirstUnlock = "afterFirstUnlock";
inline constexpr const char *kAccessibleAlways = "always";
inline constexpr const char *kAccessibleWhenUnlockedThisDeviceOnly = "whenUnlockedThisDeviceOnly";
inline constexpr const char *kAccessibleAfterFirstUnlockThisDeviceOnly = "afterFirstUnlockThisDeviceOnly";
inline constexpr const char *kAccessibleAlwaysThisDeviceOnly = "alwaysThisDeviceOnly";

// ---- Values ----
inline constexpr const char *kValueData = "valueData";
// A certificate item's reference: its DER bytes (Certificate::fromDER makes the certificate).
inline constexpr const char *kValueRef = "valueRef";
// An item's persistent reference: opaque bytes that find the same item again.
inline constexpr const char *kValuePersistentRef = "valuePersistentRef";

// ---- Query options ----
inline constexpr const char *kReturnData = "returnData";
inline constexpr const char *kReturnAttributes = "returnAttributes";
inline constexpr const char *kReturnRef = "returnRef";
inline constexpr const char *kReturnPersistentRef = "returnPersistentRef";
// Text kMatchLimitOne or kMatchLimitAll, or a positive integer (all ones meaning all).
inline constexpr const char *kMatchLimit = "matchLimit";
inline constexpr const char *kMatchLimitOne = "one";
inline constexpr const char *kMatchLimitAll = "all";

// ---- Operations ----
// `result` (optional) receives what the return options ask for, or null.
SecurityStatus addItem(const Value &attributes, Value *result = nullptr);
SecurityStatus copyMatching(const Value &query, Value *result);
SecurityStatus updateItems(const Value &query, const Value &attributesToUpdate);
SecurityStatus deleteItems(const Value &query);

// Re-keys the store: a new key file written atomically and the store re-encrypted under it. True when
// the keys were rolled; `error` (optional) receives the reason otherwise. The force flag is accepted
// for the callers' protocol; the real re-key is done either way.
bool _SecKeychainRollKeys(bool force, Error *error);

// ---- Lock state ----
struct LockState {
    bool unlocked = true;
    bool unlockedSinceBoot = true;
};
// The key-bag stand-in reports the lock state through this (installed when it is loaded); without one
// the device counts as unlocked. A test's lock state (security_testing) goes ahead of it.
void setLockStateProvider(std::function<LockState()> provider);

} // namespace platform::security::keychain
