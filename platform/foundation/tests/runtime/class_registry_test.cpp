// Classes by name: families apart, a later registration replacing the earlier, unknown names.
#include <foundation/class_registry.h>
#include <foundation/module_loader.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

// Registers factories under a family and a name, makes objects from them, and asks the module
// loader for an entry point in files that cannot give one. env_ supplies the device root into
// which the second test writes its text file.
class ClassRegistryTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

} // namespace

TEST_F(ClassRegistryTest, FamiliesKeepTheirOwnNamesAndALaterRegistrationReplaces) {
    // Each factory returns a different number, so the value made tells which one ran.
    platform::classes::registerClass("test.a", "C", [] { return std::make_shared<int>(1); });
    platform::classes::registerClass("test.b", "C", [] { return std::make_shared<int>(2); });
    // The cast checks nothing: its type has to match what the factory made.
    EXPECT_EQ(*std::static_pointer_cast<int>(platform::classes::make("test.a", "C")), 1);
    EXPECT_EQ(*std::static_pointer_cast<int>(platform::classes::make("test.b", "C")), 2);
    platform::classes::registerClass("test.a", "C", [] { return std::make_shared<int>(3); });
    EXPECT_EQ(*std::static_pointer_cast<int>(platform::classes::make("test.a", "C")), 3);
    // An unknown name in a known family gives null.
    EXPECT_EQ(platform::classes::make("test.a", "D"), nullptr);
}

TEST_F(ClassRegistryTest, AModuleThatIsMissingOrNoModuleIsAnErrorNamingItsPath) {
    auto missing = platform::modules::entryOfModule("/usr/lib/none.so", "entry");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().localizedDescription().find("/usr/lib/none.so"), std::string::npos);
    env_.root().writeFile("/usr/lib/text.so", "not a module");
    EXPECT_FALSE(platform::modules::entryOfModule("/usr/lib/text.so", "entry").ok());
}
