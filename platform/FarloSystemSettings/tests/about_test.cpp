// The paired device's about information: the wrist's answer (its battery facts and free bytes), an
// answer, an error or silence as a test makes them, and an error while the devices are not linked.
#include <FarloSystemSettings/about.h>

#include <Tellis/testing.h>

#include <Tessivo/device_property.h>

#include <foundation/plist.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace platform;
using namespace FarloSystemSettings;
using Side = tellis::testing::Pair::Side;

namespace {

// Filled in by the completion on another thread, hence the mutex. The flag tells silence from an
// answer, which the two optionals alone would not show if both were empty.
struct Answer {
    std::mutex mutex;
    bool came = false;
    std::optional<Value> info;
    std::optional<Error> error;
};

std::shared_ptr<Answer> ask() {
    // The completion shares ownership, so one that comes after ask() has returned still writes to
    // a live object.
    auto answer = std::make_shared<Answer>();
    FSSManager().getAboutInfo([answer](std::optional<Value> info, std::optional<Error> error) {
        std::lock_guard lock(answer->mutex);
        answer->came = true;
        answer->info = info;
        answer->error = error;
    });
    // Waits for the work to settle and not for the completion itself, so a wrist that stays silent
    // ends in an answer that never came instead of a hang.
    testing_support::DeviceEnvironment::runUntilIdle();
    return answer;
}

class AboutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The facts are written before the pair is made, and the first test expects exactly these
        // values back.
        auto facts =
            plist::write(Value::dictionary({{"BatteryIsCharging", true}, {"BatteryCurrentCapacity", 57}}),
                         plist::Format::XML);
        env_.root().writeFile(Tessivo::kDevicePropertiesPath, std::string(facts->begin(), facts->end()));
        pair_ = std::make_unique<tellis::testing::Pair>();
    }
    void TearDown() override { pair_.reset(); }
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<tellis::testing::Pair> pair_;
};

} // namespace

TEST_F(AboutTest, TheWristAnswersWithItsBatteryAndFreeBytes) {
    auto answer = ask();
    std::lock_guard lock(answer->mutex);
    ASSERT_TRUE(answer->came && answer->info);
    EXPECT_EQ((*answer->info)[kFSSAboutBatteryIsChargingKey], Value(true));
    EXPECT_EQ((*answer->info)[kFSSAboutBatteryCurrentCapacityKey], Value(57));
    // The free space is that of the machine running the test, so only a value above zero can be
    // expected.
    EXPECT_GT((*answer->info)[kFSSUsageAvailableStorageKey].asUInt64().value_or(0), 0u);
}

TEST_F(AboutTest, AnAnswerAnErrorOrSilenceAsATestMakesThem) {
    // The 12 differs from the 57 in the facts file, which shows that the reply set here was used.
    pair_->about(Side::Phone, "answer", Value::dictionary({{kFSSAboutBatteryCurrentCapacityKey, 12}}));
    auto answered = ask();
    EXPECT_EQ((*answered->info)[kFSSAboutBatteryCurrentCapacityKey], Value(12));
    pair_->about(Side::Phone, "error");
    auto erred = ask();
    EXPECT_TRUE(erred->came && erred->error && !erred->info);
    pair_->about(Side::Phone, "silent");
    auto silent = ask();
    // Neither an answer nor an error may be made up for a wrist that does not reply.
    EXPECT_FALSE(silent->came);
}

TEST_F(AboutTest, NotLinkedOrNotEntitledIsAnError) {
    pair_->unlink();
    auto unlinked = ask();
    ASSERT_TRUE(unlinked->came && unlinked->error);
    EXPECT_EQ(unlinked->error->code(), tellis::TellisErrorNotLinked);
    // The link is restored first, so that the second error can only come from the missing
    // entitlement.
    pair_->relink();
    pair_->setEntitlements(Value::dictionary());
    auto refused = ask();
    ASSERT_TRUE(refused->came && refused->error);
    EXPECT_EQ(refused->error->code(), tellis::TellisErrorNotEntitled);
}
