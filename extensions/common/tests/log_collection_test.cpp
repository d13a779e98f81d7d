// The log-collection template: the switch, the request, and every way a collection ends.
#include <ExtensionsCommon/log_collection_extension.h>

#include <Tracehold/collect.h>

#include <foundation/files.h>
#include <foundation/json.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <thread>

using platform::Value;

namespace {

// The switch key and the collection's name are separate values: the first is looked up in the
// preference file, the second goes to the framework.
constexpr SDQLogCollectionValues kValues{
    "BrevanneLogging",           "Messages", 1023, "Quillet Log Dump", "Messages logging failed",
    "Messages logging timed out"};

class LogCollectionTest : public ::testing::Test {
protected:
    void script(const std::string &json) {
        env_.root().writeFile("/private/var/db/standins/Tracehold.json", json);
    }
    // Reads the request log as one JSON value per line. No file means no request so far, and a
    // last line without its newline is not counted. A line that cannot be parsed still adds an
    // empty value, so the count stays right.
    std::vector<Value> requests() {
        std::vector<Value> out;
        auto bytes = platform::files::readFile(kTraceholdRequestLogPath);
        if (!bytes.ok())
            return out;
        std::string text(bytes->begin(), bytes->end());
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(platform::json::read(text.substr(at, end - at)).valueOr(Value()));
        return out;
    }
    size_t collect() {
        return SDQFlattenAttachments(extension_.attachmentsWithParams(Value::dictionary())).size();
    }

    // The virtual clock moves by itself here, so collect() can run through a 120 s wait on the
    // test's own thread with nobody advancing it.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
    SDQLogCollectionExtension extension_{kValues};
};

TEST_F(LogCollectionTest, SwitchedOffNothingIsAskedFor) {
    EXPECT_FALSE(extension_.isLoggingEnabled());
    // With the switch off the result is empty, but so it would be after a failure; the empty
    // request log shows that nothing was asked.
    EXPECT_EQ(collect(), 0u);
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(extension_.canEnableLogging());
    EXPECT_TRUE(SDQFlattenAttachments(extension_.attachmentList()).empty());
}

TEST_F(LogCollectionTest, SwitchedOnTheCollectionsFileIsTheOneItem) {
    extension_.enableLogging();
    ASSERT_EQ(collect(), 1u);
    auto logged = requests();
    ASSERT_EQ(logged.size(), 1u);
    // Title and flags come from kValues, while "displayFlags" is a fixed 0 for every service.
    EXPECT_EQ(logged[0],
              Value::dictionary({{"name", Value("Messages")},
                                 {"options", Value::dictionary({{"collectionFlags", Value(1023)},
                                                                {"displayFlags", Value(0)},
                                                                {"title", Value("Quillet Log Dump")}})}}));
    extension_.disableLogging();
    EXPECT_EQ(collect(), 0u);
}

TEST_F(LogCollectionTest, RefusedFailedPathlessAndLateCollectionsGiveNothing) {
    extension_.enableLogging();
    // A collection that does not start returns at once and logs the failure message; the two after
    // it start but bring no path.
    script(R"({"Messages": {"started": false}})");
    EXPECT_EQ(collect(), 0u);
    EXPECT_TRUE(env_.log().contains("Messages logging failed"));
    script(R"({"Messages": {"success": false}})");
    EXPECT_EQ(collect(), 0u);
    script(R"({"Messages": {"path": false}})");
    EXPECT_EQ(collect(), 0u);
    // Has to come before the late case: the log keeps its lines, and that case does write "timed
    // out". Here it shows that a failed or pathless collection still signals and is not waited
    // out.
    EXPECT_FALSE(env_.log().contains("timed out"));
    // At 121 s the wait has ended; the late completion writes only what it shares with the call.
    script(R"({"Messages": {"delay": 121}})");
    EXPECT_EQ(collect(), 0u);
    EXPECT_TRUE(env_.log().contains("Messages logging timed out"));
    // The call gave up 120 s after its start; 2 s more take the clock to 122 s, past the
    // completion's 121.
    platform::Clock::advance(platform::seconds(2));
    // Lets the late completion run while the test is still going, so that a write to memory
    // already gone would show up here.
    testing_support::DeviceEnvironment::runUntilIdle();
}

TEST_F(LogCollectionTest, EachServiceKeepsItsOwnKeyInTheSharedFile) {
    extension_.enableLogging();
    // Same preference file, other key: switching this one on and off again must not touch the
    // first extension's switch.
    SDQLogCollectionExtension video({"CallLogging", "Vispen", 223, "Vispen Log Dump", "f", "t"});
    video.enableLogging();
    video.disableLogging();
    EXPECT_TRUE(extension_.isLoggingEnabled());
    EXPECT_FALSE(video.isLoggingEnabled());
}

} // namespace
