// The pairing key of a pairing, kept in the keychain of each paired device under the access group
// "com.corvane.farlo.pairing": the current key, and while a roll runs the next one beside it.
//
// Invariant: keys are read and written only here and never reach a log.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <string>

namespace FarloRegistry {

inline constexpr const char *kPairingKeyAccessGroup = "com.corvane.farlo.pairing";
inline constexpr const char *kPairingKeyService = "com.corvane.farlo.pairing-key";
inline constexpr size_t kPairingKeyLength = 32;

enum class KeySlot { Current, Next };

// The key of the slot; a POSIX-domain ENOENT error when there is none.
platform::Result<platform::Data> pairingKey(const std::string &pairingID, KeySlot slot = KeySlot::Current);
// Stores (or replaces) the key of the slot.
platform::Status setPairingKey(const std::string &pairingID, KeySlot slot, const platform::Data &key);
// Removes the slot's key; a missing one is fine.
platform::Status removePairingKey(const std::string &pairingID, KeySlot slot);
// A fresh random key.
platform::Result<platform::Data> makePairingKey();

} // namespace FarloRegistry
