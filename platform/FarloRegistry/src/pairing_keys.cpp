// Pairing keys as generic-password items of the keychain.
#include <FarloRegistry/pairing_keys.h>

#include <security/keychain.h>
#include <security/random.h>

#include <cerrno>

namespace FarloRegistry {

using namespace platform;
namespace kc = platform::security::keychain;

namespace {

// Both slots share the service and differ only in the account: pairing "P" uses "P" for the
// current key and "P.next" for the next.
std::string account(const std::string &pairingID, KeySlot slot) {
    return slot == KeySlot::Current ? pairingID : pairingID + ".next";
}

// These four attributes pick out one item for reading, storing and removing alike; changing any of
// them would leave keys stored earlier out of reach.
Value itemQuery(const std::string &pairingID, KeySlot slot) {
    return Value::dictionary({{kc::kClass, kc::kClassGenericPassword},
                              {kc::kAttrAccessGroup, kPairingKeyAccessGroup},
                              {kc::kAttrService, kPairingKeyService},
                              {kc::kAttrAccount, account(pairingID, slot)}});
}

Error keychainError(security::SecurityStatus status, const char *what) {
    return Error::make(kStatusErrorDomain, status,
                       std::string("keychain: cannot ") + what + " the pairing key");
}

} // namespace

Result<Data> pairingKey(const std::string &pairingID, KeySlot slot) {
    Value query = itemQuery(pairingID, slot);
    query.set(kc::kReturnData, true);
    query.set(kc::kMatchLimit, kc::kMatchLimitOne);
    Value result;
    auto status = kc::copyMatching(query, &result);
    // A missing key gets its own error, so callers can tell it from a keychain that failed.
    if (status == security::kStatusItemNotFound)
        return Error::posix(ENOENT, "no pairing key");
    // A successful status with a result that is not data is also treated as a failed read.
    if (status != security::kStatusSuccess || !result.isData())
        return keychainError(status, "read");
    return *result.asData();
}

Status setPairingKey(const std::string &pairingID, KeySlot slot, const Data &key) {
    // Updating first replaces an existing key in place; only when there is no item is one added,
    // with the accessibility set below.
    auto status =
        kc::updateItems(itemQuery(pairingID, slot), Value::dictionary({{kc::kValueData, Value(key)}}));
    if (status == security::kStatusItemNotFound) {
        Value item = itemQuery(pairingID, slot);
        item.set(kc::kValueData, Value(key));
        // The key can be read while the device is locked once it has been unlocked after a
        // restart, and it does not move to another device.
        item.set(kc::kAttrAccessible, kc::kAccessibleAfterFirstUnlockThisDeviceOnly);
        status = kc::addItem(item);
    }
    if (status != security::kStatusSuccess)
        return keychainError(status, "store");
    return {};
}

Status removePairingKey(const std::string &pairingID, KeySlot slot) {
    auto status = kc::deleteItems(itemQuery(pairingID, slot));
    // A missing item counts as removed, so the call can be repeated.
    if (status != security::kStatusSuccess && status != security::kStatusItemNotFound)
        return keychainError(status, "remove");
    return {};
}

Result<Data> makePairingKey() {
    Data key(kPairingKeyLength);
    // On failure the buffer is dropped and an error returned, so a key that was not filled with
    // random bytes is never handed out.
    if (security::copyRandomBytes(key) != security::kStatusSuccess)
        return Error::make(kGeneralErrorDomain, security::kStatusNotAvailable,
                           "no random bytes for a pairing key");
    return key;
}

} // namespace FarloRegistry
