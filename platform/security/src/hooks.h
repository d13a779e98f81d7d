// Seams through which the test library (security_testing) steers this library: injected
// keychain statuses and odd results, access groups and lock state, failing random and cipher calls, a
// seeded random source, a missing legacy provider and scripted key-roll results. Programs never link
// the test library, and nothing here is declared in a public header.
//
// Invariants: every field is guarded by Hooks::mutex; with no test library linked every seam is off.
#pragma once

#include <security/keychain.h>
#include <security/status.h>

#include <foundation/error.h>
#include <foundation/value.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::security::detail {

enum class KeychainOperation { Add, CopyMatching, Update, Delete };

struct InjectedKeychainStatus {
    enum class Outcome { Status, SuccessWithNoResult, ResultOfAnotherType };
    KeychainOperation operation = KeychainOperation::Add;
    Outcome outcome = Outcome::Status;
    SecurityStatus status = kStatusSuccess;
    int remaining = 1;
    // Filters: the injection applies only to queries whose class, service or access group is this.
    std::optional<std::string> itemClass;
    std::optional<std::string> service;
    std::optional<std::string> accessGroup;
};

struct ScriptedKeyRoll {
    bool rolled = false;
    std::optional<Error> error;
};

struct Hooks {
    std::mutex mutex;
    std::vector<InjectedKeychainStatus> keychainStatuses;
    std::optional<std::vector<std::string>> accessGroups;
    int failingRandomCalls = 0;
    int failingCipherCalls = 0;
    SecurityStatus cipherFailureStatus = kStatusCipherParameterError;
    std::function<void(std::span<uint8_t>)> randomSource;
    bool legacyProviderMissing = false;
    std::deque<ScriptedKeyRoll> keyRolls;
    std::vector<bool> keyRollForceFlags;
    // A test's lock state, ahead of the provider the platform installed.
    std::optional<keychain::LockState> lockState;
    // The error every entitlement copy reports (with no value) while set.
    std::optional<Error> entitlementCopyError;
};

Hooks &hooks();

// Consumes one injected status matching the operation and query, if any.
std::optional<InjectedKeychainStatus> takeInjectedKeychainStatus(KeychainOperation operation,
                                                                 const Value &query);

// True (and consumes one) when the next cipher call is to fail; `status` receives the status.
bool takeCipherFailure(SecurityStatus *status);

// Every item of the device root's keychain, whatever its group (tests only).
SecurityStatus allKeychainItems(Value *items);
SecurityStatus removeAllKeychainItems();

} // namespace platform::security::detail
