// Scenarios run in the test's process: the sample scenario prints its fixture; broken ones fail
// naming their step.
#include <AXHosts/scenario.h>

#include <axrt/testing.h>

#include <foundation/json.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include "scenario_files.h"

#include <fstream>
#include <sstream>

namespace axhosts {
namespace {

// Scenarios are run inside the test process, from JSON text or from a committed file, and judged
// by the returned status and, for the sample, by the printed output. Output and progress go to
// separate streams, so progress text can't disturb the comparison with the fixture. The run helper
// parses a scenario and runs it with the SampleAX bundle for the table of broken scenarios.
class ScenarioTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    platform::Status run(const std::string &json, std::ostringstream &out) {
        auto scenario = platform::json::read(json);
        // An ASSERT can't be used here because it returns nothing, and this helper has to return a
        // Status.
        EXPECT_TRUE(scenario.ok());
        std::ostringstream progress;
        return runScenario(*scenario, {"SampleAX"}, ScenarioClock::Owned, out, progress);
    }
};

TEST_F(ScenarioTest, TheSampleScenarioPrintsItsFixture) {
    std::ostringstream out, progress;
    auto status = runScenarioFile(axhosts::tests::scenarioPath("sample.json"), {"SampleAX"},
                                  ScenarioClock::Owned, out, progress);
    // Stopping here reports the run's own error instead of a long difference between partial
    // output and the fixture.
    ASSERT_TRUE(status.ok()) << status.error().description();
    EXPECT_EQ(out.str(), axhosts::tests::fileText(axhosts::tests::scenarioPath("sample.expected")));
}

TEST_F(ScenarioTest, AStepThatCannotRunFailsNamingIt) {
    struct Case {
        const char *json;
        const char *fragment;
    };
    // Each row pairs a scenario with a part of the message it must cause, so the wording around it
    // is free to change. Steps count from 0, and the last row fails for lack of a "steps" list,
    // before there is a step to name.
    const std::vector<Case> cases = {
        {R"({"steps": [{"do": "fly"}]})", "step 0: no op \"fly\""},
        {R"({"steps": [{"do": "dump", "root": "nobody"}]})", "no object named \"nobody\""},
        {R"({"steps": [{"do": "make", "name": "x", "class": "NoSuchClass"}]})", "no class NoSuchClass"},
        {R"({"steps": [{"do": "make", "name": "x", "class": "QOBObject", "frame": [0, 0, 1, 1]}]})",
         "QOBObject makes no view"},
        {R"({"steps": [{"do": "send", "to": "root", "selector": "fly"}]})", "unrecognized selector"},
        {R"({"steps": [{"do": "classes", "classes": [{"name": "A", "superclass": "Nothing"}]}]})",
         "no superclass Nothing"},
        {R"({"nosteps": []})", "no steps"},
    };
    for (const auto &c : cases) {
        std::ostringstream out;
        auto status = run(c.json, out);
        ASSERT_FALSE(status.ok()) << c.json;
        EXPECT_NE(status.error().localizedDescription().find(c.fragment), std::string::npos)
            << status.error().localizedDescription();
        // The rows share one fixture, so env_ isn't rebuilt between them; this clears the runtime
        // before the next row loads SampleAX again.
        axrt::testkit::reset();
    }
}

TEST_F(ScenarioTest, AMissingBundleFailsTheRun) {
    std::ostringstream out, progress;
    // An empty list of steps is still a list, so the bundle's name is what makes this run fail.
    auto scenario = platform::json::read(R"({"steps": []})");
    auto status = runScenario(*scenario, {"NoSuchBundle"}, ScenarioClock::Owned, out, progress);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().localizedDescription().find("NoSuchBundle: not found"), std::string::npos);
}

} // namespace
} // namespace axhosts
