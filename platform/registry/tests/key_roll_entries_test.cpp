// The key-rolling daemon's entries: the options entry and its deletion of a boot option (or the
// scripted kernel return), and the storage controller's instances polled through their status script.
#include <registry/block_storage.h>
#include <registry/boot_options.h>
#include <registry/registry.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using platform::Value;

// Drives the boot options entry and the block storage instances through the registry's public
// calls, with their answers scripted through registry::control. Each test first checks that
// nothing is found, then sets the state up and looks again. Handles are released by hand at the
// end of each test.
class KeyRollEntriesTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(KeyRollEntriesTest, DeletingABootOptionThroughTheOptionsEntry) {
    EXPECT_EQ(registry::entryFromPath(registry::kBootOptionsEntryPath), 0u) << "no store, no entry";
    ASSERT_TRUE(registry::control::setBootOption("enable-trevad-dev1", Value(true)).ok());
    registry::Handle options = registry::entryFromPath(registry::kBootOptionsEntryPath);
    ASSERT_NE(options, 0u);
    EXPECT_EQ(registry::entryProperty(options, "enable-trevad-dev1"), Value(true));
    // A scripted refusal comes back from the set unchanged, and the option must still be there
    // afterwards.
    ASSERT_TRUE(registry::control::scriptDeleteResult(registry::kNotPermitted).ok());
    EXPECT_EQ(registry::setEntryProperty(options, registry::kDeletePropertyKey, Value("enable-trevad-dev1")),
              registry::kNotPermitted);
    EXPECT_TRUE(registry::bootOption("enable-trevad-dev1"));
    ASSERT_TRUE(registry::control::scriptDeleteResult(registry::kSuccess).ok());
    EXPECT_EQ(registry::setEntryProperty(options, registry::kDeletePropertyKey, Value("enable-trevad-dev1")),
              registry::kSuccess);
    EXPECT_FALSE(registry::bootOption("enable-trevad-dev1"));
    // The delete key is an order to the entry and is not stored as a property, so reading it
    // answers nothing.
    EXPECT_FALSE(registry::entryProperty(options, registry::kDeletePropertyKey));
    registry::release(options);
}

TEST_F(KeyRollEntriesTest, ControllersAnswerTheirScriptOnePollAtATime) {
    EXPECT_TRUE(registry::matchingServices(registry::serviceMatching(registry::kBlockStorageClass)).empty());
    ASSERT_TRUE(registry::control::setBlockStorage(2, {"Working", "Done"}).ok());
    auto instances = registry::matchingServices(registry::serviceMatching(registry::kBlockStorageClass));
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(registry::setEntryProperty(instances[0], registry::kEraseTrimmedDataKey, Value(true)),
              registry::kSuccess);
    EXPECT_EQ(registry::control::blockStorageErases(), 1);
    // Each call reads the property once and so takes one step of the script. When the script has
    // run out, its last status repeats.
    const auto status = [&] {
        auto p = registry::entryProperty(instances[0], registry::kBlockStoragePropertiesKey);
        return p ? (*p)[registry::kEraseTrimmedDataStatusKey] : Value();
    };
    EXPECT_EQ(status(), Value("Working"));
    EXPECT_EQ(status(), Value("Done"));
    EXPECT_EQ(status(), Value("Done"));
    // One poll for each of the three status() calls; setting the erase key above counts as an
    // erase, not as a poll.
    EXPECT_EQ(registry::control::blockStoragePolls(), 3);
    // Replaces the set-up while the two earlier handles are still held; they are released below
    // with the new one.
    ASSERT_TRUE(registry::control::setBlockStorage(1, {}, registry::kNotPermitted).ok());
    auto refused = registry::matchingService(registry::serviceMatching(registry::kBlockStorageClass));
    EXPECT_EQ(registry::setEntryProperty(refused, registry::kEraseTrimmedDataKey, Value(true)),
              registry::kNotPermitted);
    for (auto h : instances)
        registry::release(h);
    registry::release(refused);
}

} // namespace
