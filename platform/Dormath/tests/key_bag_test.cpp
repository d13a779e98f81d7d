// The key bag from the device's state file: lock state and first unlock with their notifications,
// generation changes and their scripted results, and the keychain items that follow the lock.
#include <Dormath/device_control.h>
#include <Dormath/key_bag.h>

#include <devicestate/record_file.h>

#include <security/keychain.h>

#include <xpc/notify.h>

#include <dispatch/queue.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace Dormath;
using platform::Value;

namespace {

// Counts the posts of one notification name.
class PostCounter {
public:
    explicit PostCounter(const std::string &name) {
        // The handler runs on a queue of its own and captures this object, so the registration
        // must not outlive it.
        platform::xpc::notify::registerDispatch(name, &token_, platform::Queue::serial("count"),
                                                [this](int) { ++posts_; });
    }
    // Ends the registration, since the handler would otherwise add to a counter that is gone.
    ~PostCounter() { platform::xpc::notify::cancel(token_); }
    int posts() const {
        // Posts arrive through the queue, so a count read straight after a control call could miss
        // one still waiting there.
        testing_support::DeviceEnvironment::runUntilIdle();
        return posts_.load();
    }
    // The number sent along with the latest post; for lock_status that is the lock state.
    uint64_t state() const {
        uint64_t value = 0;
        platform::xpc::notify::getState(token_, &value);
        return value;
    }

private:
    int token_ = 0;
    // Atomic because the queue adds to it while the test reads it.
    std::atomic<int> posts_{0};
};

class KeyBagTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test gets an environment of its own.
    testing_support::DeviceEnvironment env_;

    // Writes the file directly instead of through the control calls, which lets a test store
    // values of the wrong type.
    void writeState(const char *body) {
        env_.root().writeFile(devicestate::kStatePath,
                              std::string("<plist version=\"1.0\"><dict>") + body + "</dict></plist>");
    }
};

TEST_F(KeyBagTest, WithoutAUsableStateTheDeviceIsLockedAndNeverUnlocked) {
    struct Case {
        const char *name;
        const char *state; // nullptr: no state file
    } cases[] = {
        {"no state file", nullptr},
        {"empty state", ""},
        {"mistyped values",
         "<key>LockState</key><string>0</string><key>UnlockedSinceBoot</key><string>YES</string>"},
    };
    // The case without a file has to come first: the cases share one device root, and the later
    // ones write a file that stays.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.state)
            writeState(c.state);
        EXPECT_EQ(DMHGetDeviceLockState(), kDMHDeviceLocked);
        EXPECT_EQ(DMHDeviceUnlockedSinceBoot(), 0);
        // Starts at a value the answer cannot be here, so the 0 expected below proves that the
        // call filled it in.
        uint32_t flags = 99;
        EXPECT_EQ(DMHKeyBagGetSystemGeneration(&flags), kDMHSuccess);
        EXPECT_EQ(flags, 0u);
    }
}

TEST_F(KeyBagTest, UnlockLockAndRebootWithTheirNotifications) {
    // Both counters are registered before the first change, as they count only posts made from
    // then on.
    PostCounter lockStatus(kDMHLockStatusNotification), firstUnlock(kDMHFirstUnlockNotification);

    ASSERT_TRUE(control::unlock().ok());
    EXPECT_EQ(DMHGetDeviceLockState(), kDMHDeviceUnlocked);
    EXPECT_EQ(DMHDeviceUnlockedSinceBoot(), 1);
    EXPECT_EQ(lockStatus.posts(), 1);
    EXPECT_EQ(lockStatus.state(), 0u);
    EXPECT_EQ(firstUnlock.posts(), 1);

    ASSERT_TRUE(control::lock().ok());
    ASSERT_TRUE(control::unlock().ok());
    // Unlock, lock and unlock again are three lock changes, each with its own post.
    EXPECT_EQ(lockStatus.posts(), 3);
    EXPECT_EQ(firstUnlock.posts(), 1) << "only the first unlock since boot";

    ASSERT_TRUE(control::lock().ok());
    EXPECT_EQ(DMHGetDeviceLockState(), kDMHDeviceLocked);
    EXPECT_EQ(lockStatus.state(), 1u);
    EXPECT_EQ(DMHDeviceUnlockedSinceBoot(), 1) << "locking keeps the first unlock";

    // Clears the mark that locking kept, so the next state that unlocks is a first unlock again.
    ASSERT_TRUE(control::reboot().ok());
    EXPECT_EQ(DMHGetDeviceLockState(), kDMHDeviceLocked);
    EXPECT_EQ(DMHDeviceUnlockedSinceBoot(), 0);

    // A device without a passcode is never locked away: that counts as the first unlock.
    ASSERT_TRUE(control::setLockState(kDMHDeviceLockDisabled).ok());
    EXPECT_EQ(DMHGetDeviceLockState(), kDMHDeviceLockDisabled);
    EXPECT_EQ(DMHDeviceUnlockedSinceBoot(), 1);
    // One post from before the reboot and one from the disabled lock after it.
    EXPECT_EQ(firstUnlock.posts(), 2);
}

TEST_F(KeyBagTest, GenerationChangesFollowTheirScript) {
    // The steps build on each other, each starting from the flags the one before left: from 0 they
    // go to 2, 1, 1, 1, 3, 0 and 0. Reordering them changes the expected values.
    struct Step {
        const char *name;
        int operation; // 0: read the flags only
        std::optional<int32_t> scripted;
        int result;
        uint32_t flagsAfter;
    } steps[] = {
        {"start sets bit 1", kDMHGenerationStart, std::nullopt, kDMHSuccess, 2},
        {"stop clears it and flips bit 0", kDMHGenerationStop, std::nullopt, kDMHSuccess, 1},
        {"stop with no change under way", kDMHGenerationStop, std::nullopt, kDMHErrorBadArgument, 1},
        {"a scripted failure changes nothing", kDMHGenerationStart, -5, -5, 1},
        {"start again", kDMHGenerationStart, std::nullopt, kDMHSuccess, 3},
        {"stop flips bit 0 back", kDMHGenerationStop, std::nullopt, kDMHSuccess, 0},
        {"an unknown operation", 9, std::nullopt, kDMHErrorBadArgument, 0},
    };
    int changes = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        // Queued right before the change, so this step's own call takes it and the queue is empty
        // again for the next step.
        if (step.scripted) {
            ASSERT_TRUE(control::scriptResult(control::Call::ChangeSystemGeneration, *step.scripted).ok());
        }
        EXPECT_EQ(DMHKeyBagChangeSystemGeneration(nullptr, step.operation), step.result);
        // Failed steps are counted as well, because the key bag counts a call whatever it answers.
        ++changes;
        uint32_t flags = 99;
        // This read is a counted call too, one for each step, which the totals at the end rely on.
        ASSERT_EQ(DMHKeyBagGetSystemGeneration(&flags), kDMHSuccess);
        EXPECT_EQ(flags, step.flagsAfter);
    }

    ASSERT_TRUE(control::setGenerationFlags(kDMHGenerationNoAction).ok());
    // Any result other than 0 is a failure to the key bag, so this one keeps it from filling in
    // the flags.
    ASSERT_TRUE(control::scriptResult(control::Call::GetSystemGeneration, 3).ok());
    uint32_t flags = 99;
    EXPECT_EQ(DMHKeyBagGetSystemGeneration(&flags), 3);
    EXPECT_EQ(flags, 99u) << "a scripted failure leaves the flags untouched";
    // The scripted 3 was used up by the call before, so this one answers from the stored flags.
    EXPECT_EQ(DMHKeyBagGetSystemGeneration(&flags), kDMHSuccess);
    EXPECT_EQ(flags, kDMHGenerationNoAction);
    EXPECT_EQ(DMHKeyBagGetSystemGeneration(nullptr), kDMHErrorBadArgument);

    auto counts = control::callCounts();
    EXPECT_EQ(counts["DMHKeyBagChangeSystemGeneration"], changes);
    // One read in each of the seven steps, then the scripted one, the plain one and the one
    // without flags: 10 in all.
    EXPECT_EQ(counts["DMHKeyBagGetSystemGeneration"], changes + 3);
}

// No lock state is handed to the keychain here: it asks the provider that keychain_feed.cpp sets
// while the program loads, so the control calls alone steer it.
TEST_F(KeyBagTest, KeychainItemsFollowTheLockState) {
    using namespace platform::security;
    using namespace platform::security::keychain;
    // The items differ only in service and accessibility, so any difference in status comes from
    // the accessibility.
    auto item = [](const char *service, const char *accessible) {
        return Value::dictionary({{kClass, kClassGenericPassword},
                                  {kAttrService, service},
                                  {kAttrAccount, "a"},
                                  {kAttrAccessible, accessible},
                                  {kValueData, Value(platform::Data{1, 2, 3})}});
    };
    // Hands back the status alone; the data found is dropped.
    auto read = [](const char *service) {
        Value result;
        return copyMatching(
            Value::dictionary(
                {{kClass, kClassGenericPassword}, {kAttrService, service}, {kReturnData, true}}),
            &result);
    };
    // Before the first unlock nothing protected can be kept.
    EXPECT_EQ(addItem(item("cars", kAccessibleAfterFirstUnlock)), kStatusInteractionNotAllowed);
    // Shows that the refusal above comes from the item's protection and not from adding while
    // locked.
    EXPECT_EQ(addItem(item("always", kAccessibleAlways)), kStatusSuccess);

    ASSERT_TRUE(control::unlock().ok());
    ASSERT_EQ(addItem(item("cars", kAccessibleAfterFirstUnlock)), kStatusSuccess);
    ASSERT_EQ(addItem(item("tokens", kAccessibleWhenUnlocked)), kStatusSuccess);

    ASSERT_TRUE(control::lock().ok());
    // Locking keeps the unlocked-since-boot mark, which is all this item needs, while the next one
    // needs the device unlocked now.
    EXPECT_EQ(read("cars"), kStatusSuccess);
    EXPECT_EQ(read("tokens"), kStatusInteractionNotAllowed);

    ASSERT_TRUE(control::reboot().ok());
    // The same item was readable while merely locked; the reboot cleared the mark it depends on.
    EXPECT_EQ(read("cars"), kStatusInteractionNotAllowed);
    EXPECT_EQ(read("always"), kStatusSuccess);
}

} // namespace
