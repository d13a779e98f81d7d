// The log-collection stand-in: its script per name, its request log and its completions.
#include <Tracehold/collect.h>

#include <foundation/files.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>

using platform::Value;

namespace {

class TraceholdTest : public ::testing::Test {
protected:
    // The completion runs on a global queue, so the counter is atomic. It is raised last, after
    // the other two fields are set, so a test that sees the count may then read them.
    struct Outcome {
        std::atomic<int> calls{0};
        bool success = false;
        Value result;
    };
    // The completion keeps a reference to `outcome`, which must therefore outlive the collection.
    bool collect(const std::string &name, Outcome &outcome) {
        return THLCollectLogsWithCompletionHandler(
            name, Value::dictionary({{"title", Value("T")}}),
            [&outcome](bool success, const Value &result, const std::optional<platform::Error> &) {
                outcome.success = success;
                outcome.result = result;
                ++outcome.calls;
            },
            platform::Queue::global());
    }
    testing_support::DeviceEnvironment env_;
};

TEST_F(TraceholdTest, ADefaultCollectionWritesANewFileAfterASecond) {
    Outcome first, second;
    ASSERT_TRUE(collect("Messages", first));
    ASSERT_TRUE(collect("Messages", second));
    // Two steps of half a second make up the default delay of 1: nothing may arrive after the
    // first, and both completions are due after the second.
    platform::Clock::advance(platform::seconds(0.5));
    EXPECT_EQ(first.calls, 0);
    platform::Clock::advance(platform::seconds(0.5));
    testing_support::DeviceEnvironment::runUntilIdle();
    ASSERT_EQ(first.calls + second.calls, 2);
    EXPECT_TRUE(first.success);
    const std::string *a = first.result[THLLogPathKey].asText();
    const std::string *b = second.result[THLLogPathKey].asText();
    ASSERT_TRUE(a && b);
    // Both collections have the same name, so this checks that the second did not reuse or
    // overwrite the first one's file.
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(platform::files::exists(*a) && platform::files::exists(*b));
    EXPECT_NE(env_.root()
                  .readFile("/private/var/db/standins/Tracehold.jsonl")
                  .find(R"({"name":"Messages","options":{"title":"T"}})"),
              std::string::npos);
}

// Entries the script leaves out keep their defaults, so B fails after one second, while C succeeds
// only at ten: one second is advanced first, then nine more.
TEST_F(TraceholdTest, TheScriptRefusesFailsDelaysOrLeavesOutThePath) {
    env_.root().writeFile(
        "/private/var/db/standins/Tracehold.json",
        R"({"A": {"started": false}, "B": {"success": false}, "C": {"path": false, "delay": 10}})");
    Outcome a, b, c;
    EXPECT_FALSE(collect("A", a));
    EXPECT_TRUE(collect("B", b));
    EXPECT_TRUE(collect("C", c));
    // This name is refused by the name check, not by the script. It shares `a` with the refused
    // collection A, so the final check on `a` covers both.
    EXPECT_FALSE(collect("../x", a));
    platform::Clock::advance(platform::seconds(1));
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(b.calls, 1);
    EXPECT_FALSE(b.success);
    EXPECT_EQ(c.calls, 0);
    platform::Clock::advance(platform::seconds(9));
    testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(c.calls, 1);
    EXPECT_TRUE(c.success);
    EXPECT_FALSE(c.result.contains(THLLogPathKey));
    EXPECT_EQ(a.calls, 0);
}

} // namespace
