// Class keys and keychain against the key bag, device management and the keychain: the generation
// file, starts, the change under way, and when the keychain is asked.
#include "fixture.h"

#include <TrevadShared/class_keys.h>
#include <TrevadShared/paths.h>

#include <Dormath/device_control.h>
#include <Dormath/key_bag.h>
#include <Tamsk/profile_connection.h>
#include <security/testing.h>

#include <foundation/files.h>
#include <foundation/plist.h>

namespace {

using namespace trevad;
namespace sec = platform::security::testkit;

// Runs the class key and keychain steps against controllable key bag, device management and
// keychain services. A test sets the generation flags or a status field, calls the step directly,
// and then compares the word, the generation file and the number of calls each service received.
// The call counters show what a step left undone, which the status word alone cannot.
class ClassKeysTest : public TrevadFixture {
protected:
    void SetUp() override {
        store_.load();
        // Sets the state in which the first test expects a forced keychain roll.
        context_.lockState = 0;
    }
    int64_t generationCalls() { return Dormath::control::callCounts()["DMHKeyBagChangeSystemGeneration"]; }
    int64_t keybagNotices() { return Tamsk::control::callCounts()["notifyKeybagUpdated"]; }
    std::optional<int64_t> storedGeneration() {
        auto bytes = platform::files::readFile("/var/db/trevad/genfile");
        // An absent file gives no value, which differs from a stored generation of 0.
        if (!bytes.ok())
            return std::nullopt;
        return (*platform::plist::readValue(*bytes))["StartGeneration"].asInt64();
    }
    StatusStore store_;
    TrevadContext context_{store_};
};

TEST_F(ClassKeysTest, AFirstPassRecordsTheGenerationAndStartsOne) {
    // With no generation file yet, the flags value 0 is what the step stores as the start
    // generation.
    ASSERT_TRUE(Dormath::control::setGenerationFlags(0).ok());
    rollClassKeys(context_);
    EXPECT_EQ(storedGeneration(), 0);
    EXPECT_EQ(generationCalls(), 1);
    // The flag has the value 2, so the comparison proves that the change is now under way and not
    // merely that the call was made.
    EXPECT_EQ(Dormath::control::generationFlags() & Dormath::kDMHGenerationChangeInProgress, 2u);
    const uint64_t w = store_.word();
    EXPECT_TRUE(bit(w, 17) && bit(w, 44) && bit(w, 57));
    // Bit 17 is set when a generation is created; bit 18 would mean the class keys have rolled,
    // which takes a later pass.
    EXPECT_FALSE(bit(w, 18));
    EXPECT_EQ(sec::keyRollForceFlags(), std::vector<bool>{true}) << "unlocked: a forced keychain roll";
}

TEST_F(ClassKeysTest, AStoredGenerationOtherThanTheFlagsStartsNone) {
    ASSERT_TRUE(Dormath::control::setGenerationFlags(0).ok());
    // The stored 1 differs from the flags value 0, which tells the step that a generation has
    // already been started.
    auto bytes = platform::plist::write(platform::Value::dictionary({{"StartGeneration", 1}}),
                                        platform::plist::Format::Binary);
    ASSERT_TRUE(writePrivateFileAtomically(kGenFileName, *bytes).ok());
    rollClassKeys(context_);
    EXPECT_EQ(generationCalls(), 0);
    EXPECT_EQ(keybagNotices(), 1);
    EXPECT_EQ(store_.word(), kInitialStatusWord);
}

TEST_F(ClassKeysTest, AChangeUnderWayRollsTheClassKeys) {
    ASSERT_TRUE(Dormath::control::setGenerationFlags(Dormath::kDMHGenerationChangeInProgress).ok());
    // The marker records that device management was already told, so its presence must keep the
    // notice count at 0.
    ASSERT_TRUE(createPrivateFile(kRollingMarkerName).ok());
    rollClassKeys(context_);
    EXPECT_EQ(keybagNotices(), 0) << "the marker was there";
    EXPECT_TRUE(bit(store_.word(), 18));
    EXPECT_TRUE(logged("Set CPWrap bit and class key rolling completed"));

    // Without the marker it is made and device management told.
    ASSERT_TRUE(removePrivateFile(kRollingMarkerName).ok());
    rollClassKeys(context_);
    EXPECT_TRUE(privateFileExists(kRollingMarkerName));
    EXPECT_EQ(keybagNotices(), 1);
}

TEST_F(ClassKeysTest, HeldOffByDeviceManagementNothingHappens) {
    ASSERT_TRUE(Tamsk::control::setShouldDestroyOldKeybag(false).ok());
    rollClassKeys(context_);
    EXPECT_TRUE(logged("Tamsk held us off, pending rolling"));
    // The generation was not even queried, so the hold is checked before the key bag is touched.
    EXPECT_EQ(Dormath::control::callCounts()["DMHKeyBagGetSystemGeneration"], 0);
}

TEST_F(ClassKeysTest, TheKeychainIsAskedOnlyOnceTheClassKeysRolled) {
    // 0xC sets bits 18 and 19, the later 4 just bit 18. Since the first is refused, bit 18 alone
    // does not open the way to the keychain.
    store_.update([](TrevadStatus &s) { setBits(s.word, 16, 19, 0xC); });
    EXPECT_FALSE(roll_keychain(context_));
    EXPECT_TRUE(sec::keyRollForceFlags().empty());

    // A forced roll that succeeds completes nothing: only an unforced success does.
    store_.update([](TrevadStatus &s) { setBits(s.word, 16, 19, 4); });
    // The results are used in order: the unforced try fails, then the forced one succeeds. The
    // step still returns false and the field stays at 1.
    sec::scriptKeyRoll(false);
    sec::scriptKeyRoll(true);
    EXPECT_FALSE(roll_keychain(context_));
    EXPECT_EQ(sec::keyRollForceFlags(), (std::vector<bool>{false, true}));
    EXPECT_EQ((store_.word() >> 56) & 0xF, 1u);
    // This success answers the unforced try, so the step returns true and the field becomes 4.
    sec::scriptKeyRoll(true);
    EXPECT_TRUE(roll_keychain(context_));
    EXPECT_EQ((store_.word() >> 56) & 0xF, 4u);
}

} // namespace
