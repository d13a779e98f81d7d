// Class keys and keychain: every failure ends the step with a log line and leaves the status for
// the next pass.
#include <TrevadShared/class_keys.h>

#include <TrevadShared/logging.h>
#include <TrevadShared/paths.h>
#include <TrevadShared/volume.h>

#include <Dormath/key_bag.h>
#include <Tamsk/profile_connection.h>
#include <security/keychain.h>

#include <foundation/plist.h>

#include <cstring>

namespace trevad {

using namespace platform;

namespace {

// Takes the key bag to a new generation and then rolls the keychain, over several passes.
// rollClassKeys starts the generation in one pass and, once the key bag reports the change in
// progress, marks the class keys as rolled in a later one. roll_keychain waits for bit 18, rolls
// the keychain and only then stops the generation. Two private files carry state between passes:
// the generation value seen before the start, and a marker that the progress was announced.
std::optional<int64_t> storedStartGeneration() {
    auto bytes = readPrivateFile(kGenFileName);
    if (!bytes.ok())
        return std::nullopt;
    auto value = plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    return (*value)["StartGeneration"].asInt64();
}

// A false result with an empty error means not finished yet; a code or a domain makes it a real
// error worth logging.
bool unexpectedError(const Error &e) { return e.code() != 0 || !e.domain().empty(); }

// Only the unforced attempt can mark the keychain as rolled. The forced one is logged but its
// outcome is not returned, so a later pass has to confirm it with another unforced attempt.
bool attemptKeychainRoll(TrevadContext &c) {
    Error error;
    if (security::keychain::_SecKeychainRollKeys(false, &error)) {
        c.status.mark(Mark::KeychainRolled);
        return true;
    }
    if (unexpectedError(error))
        _TVDLog(kLogError, "_SecKeychainRollKeys(false, ...) returned unexpected error: %@", error);
    // States 0 and 3 are handled as unlocked. This is narrower than the test at the end of
    // rollClassKeys, which leaves out only state 1.
    if (c.lockState == 0 || c.lockState == 3) {
        _TVDLog(kLogDebug,
                "_SecKeychainRollKeys(false,..) returned false, trying with force as device is unlocked");
        Error forcedError;
        const bool forced = security::keychain::_SecKeychainRollKeys(true, &forcedError);
        _TVDLog(kLogDebug, "_SecKeychainRollKeys(FORCE,..) returned %d", forced ? 1 : 0);
        if (!forced && unexpectedError(forcedError))
            _TVDLog(kLogError, "_SecKeychainRollKeys(true,..) returned unexpected error: %@", forcedError);
        _TVDLog(kLogDebug, "ForceOption: %ssafe to destroy old keybag", forced ? "" : "not ");
    }
    _TVDLog(kLogDebug, "could not complete keychain roll, need to attempt again");
    return false;
}

} // namespace

void rollClassKeys(TrevadContext &c) {
    auto profile = Tamsk::TamskProfileConnection::sharedConnection();
    if (!profile->shouldDestroyOldKeybag()) {
        _TVDLog(kLogDebug, "Tamsk held us off, pending rolling");
        return;
    }
    uint32_t flags = 0;
    if (int result = Dormath::DMHKeyBagGetSystemGeneration(&flags)) {
        _TVDLog(kLogError, "DMHKeyBagGetSystemGeneration() failed: %d", result);
        return;
    }
    _TVDLog(kLogDebug, "keybag state = %u", flags);
    // This test comes first, so the no-action flag wins even if the change-in-progress flag is set
    // too.
    if (flags & Dormath::kDMHGenerationNoAction)
        return;
    if (flags & Dormath::kDMHGenerationChangeInProgress) {
        _TVDLog(kLogDebug, "Key generation progress noted");
        // The marker file limits the notification to the first pass that sees the change. If it
        // can't be created, the step returns before any mark and a later pass tries again.
        if (!privateFileExists(kRollingMarkerName)) {
            if (auto made = createPrivateFile(kRollingMarkerName); !made.ok()) {
                _TVDLog(kLogError, "could not create rolling status file: %s",
                        made.error().description().c_str());
                return;
            }
            profile->notifyKeybagUpdated();
        }
        if (!volumeRewrapped()) {
            (void)setVolumeRewrapped();
            c.status.mark(Mark::VolumeRewrapped);
            _TVDLog(kLogDebug, "Set CPWrap bit and class key rolling completed");
        }
        c.status.mark(Mark::ClassKeysRolled);
        return;
    }
    // Masks off the action flags so that only the generation value is recorded and compared.
    const int64_t current = flags & Dormath::kDMHGenerationCurrent;
    auto stored = storedStartGeneration();
    // A missing, unreadable or malformed record counts as a first visit: the current value is
    // written, and taking it as the stored one lets this same pass go on to the start.
    if (!stored) {
        auto bytes = plist::write(Value::dictionary({{"StartGeneration", current}}), plist::Format::Binary);
        if (bytes.ok())
            (void)writePrivateFileAtomically(kGenFileName, *bytes);
        stored = current;
    }
    // A different value means the generation has moved since it was recorded, so no further start
    // is requested. With 3 stored and 4 current, the step only notifies.
    if (*stored != current) {
        profile->notifyKeybagUpdated();
        return;
    }
    // A nonzero result means failure, so the notification and GenerationCreated belong to the zero
    // case.
    if (int result = Dormath::DMHKeyBagChangeSystemGeneration(nullptr, Dormath::kDMHGenerationStart)) {
        _TVDLog(kLogDebug, "DMHKeyBagChangeSystemGeneration(generation_start) returned: %d", result);
    } else {
        profile->notifyKeybagUpdated();
        _TVDLog(kLogDebug, "New keybag generation created");
        c.status.mark(Mark::GenerationCreated);
    }
    c.status.mark(Mark::GenerationStarted);
    // The forced roll here only gets the work going; its result is logged, and roll_keychain
    // decides later whether the keychain is done.
    if (c.lockState != 1) {
        Error error;
        const bool rolled = security::keychain::_SecKeychainRollKeys(true, &error);
        _TVDLog(kLogDebug, "_SecKeychainRollKeys(FORCE,..) returned %d", rolled ? 1 : 0);
    }
}

bool roll_keychain(TrevadContext &c) {
    _TVDLog(kLogDebug, "checking keychain roll");
    const uint64_t w = c.status.word();
    // Bits 16 to 19 read as 0x4 let the roll go ahead, while 0xC, with bit 19 set as well, ends it
    // here.
    if (!bit(w, 18) || bit(w, 19)) {
        _TVDLog(kLogDebug, "keychain roll, not yet or not applicable");
        return false;
    }
    _TVDLog(kLogDebug, "classkey rolled, checking keychain state");
    // The generation must not be stopped before this succeeds, as keychain items may still depend
    // on the old key bag.
    if (!attemptKeychainRoll(c)) {
        _TVDLog(kLogDebug, "keychain roll Not Completed, safeToDestroyOldKeybag() returns FALSE");
        return false;
    }
    _TVDLog(kLogDebug, "keychain roll Completed, stopping generation");
    const int stopped = Dormath::DMHKeyBagChangeSystemGeneration(nullptr, Dormath::kDMHGenerationStop);
    _TVDLog(kLogDebug, "DMHKeyBagChangeSystemGeneration(NULL, generation_stop) returned %d", stopped);
    Tamsk::TamskProfileConnection::sharedConnection()->notifyKeybagUpdated();
    _TVDLog(kLogDebug, "keychain roll Completed");
    return true;
}

} // namespace trevad
