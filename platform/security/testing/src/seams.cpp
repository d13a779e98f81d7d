// The test seams, set on the library's hooks.
#include <security/testing.h>

#include "hooks.h"
#include "keychain_cache.h"

#include <testing/seams.h>

#include <random>

namespace platform::security::testkit {

namespace {

detail::KeychainOperation internal(KeychainOperation operation) {
    switch (operation) {
    case KeychainOperation::Add:
        return detail::KeychainOperation::Add;
    case KeychainOperation::CopyMatching:
        return detail::KeychainOperation::CopyMatching;
    case KeychainOperation::Update:
        return detail::KeychainOperation::Update;
    case KeychainOperation::Delete:
        break;
    }
    return detail::KeychainOperation::Delete;
}

void inject(KeychainOperation operation, detail::InjectedKeychainStatus::Outcome outcome,
            SecurityStatus status, int count, const KeychainFilter &filter) {
    detail::InjectedKeychainStatus injection;
    injection.operation = internal(operation);
    injection.outcome = outcome;
    injection.status = status;
    injection.remaining = count;
    injection.itemClass = filter.itemClass;
    injection.service = filter.service;
    injection.accessGroup = filter.accessGroup;
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.keychainStatuses.push_back(std::move(injection));
}

} // namespace

void reset() {
    {
        detail::Hooks &h = detail::hooks();
        std::lock_guard lock(h.mutex);
        h.keychainStatuses.clear();
        h.accessGroups.reset();
        h.failingRandomCalls = 0;
        h.failingCipherCalls = 0;
        h.randomSource = nullptr;
        h.legacyProviderMissing = false;
        h.keyRolls.clear();
        h.keyRollForceFlags.clear();
        h.lockState.reset();
        h.entitlementCopyError.reset();
    }
    // Each test's device root starts unknown to this process.
    detail::clearStoreCaches();
}

// Every test environment turns these seams off when its test ends.
const bool kResetRegistered = testing_support::seams::registerReset("security", &reset);

void injectKeychainStatus(KeychainOperation operation, SecurityStatus status, int count,
                          KeychainFilter filter) {
    inject(operation, detail::InjectedKeychainStatus::Outcome::Status, status, count, filter);
}

void injectSuccessWithNoResult(KeychainOperation operation, KeychainFilter filter) {
    inject(operation, detail::InjectedKeychainStatus::Outcome::SuccessWithNoResult, kStatusSuccess, 1,
           filter);
}

void injectResultOfAnotherType(KeychainOperation operation, KeychainFilter filter) {
    inject(operation, detail::InjectedKeychainStatus::Outcome::ResultOfAnotherType, kStatusSuccess, 1,
           filter);
}

SecurityStatus listKeychainItems(Value *items) { return detail::allKeychainItems(items); }
SecurityStatus clearKeychainItems() { return detail::removeAllKeychainItems(); }

void setAccessGroups(std::optional<std::vector<std::string>> groups) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.accessGroups = std::move(groups);
}

void setLockState(keychain::LockState state) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.lockState = state;
}

void scriptKeyRoll(bool rolled, std::optional<Error> error) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.keyRolls.push_back({rolled, std::move(error)});
}

std::vector<bool> keyRollForceFlags() {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    return h.keyRollForceFlags;
}

void failRandomBytes(int calls) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.failingRandomCalls = calls;
}

void failCipherCalls(int calls, SecurityStatus status) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.failingCipherCalls = calls;
    h.cipherFailureStatus = status;
}

void useSeededRandom(uint64_t seed) {
    auto engine = std::make_shared<std::mt19937_64>(seed);
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.randomSource = [engine](std::span<uint8_t> out) {
        for (uint8_t &b : out)
            b = static_cast<uint8_t>((*engine)() >> 56);
    };
}

void failEntitlementCopies(std::optional<Error> error) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.entitlementCopyError = std::move(error);
}

void setLegacyProviderMissing(bool missing) {
    detail::Hooks &h = detail::hooks();
    std::lock_guard lock(h.mutex);
    h.legacyProviderMissing = missing;
}

} // namespace platform::security::testkit
