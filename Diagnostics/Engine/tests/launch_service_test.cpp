// The launch service's judgement of each request: only a caller entitled with boolean true is
// served, and its application identifier is the source application.
#include <VKRLaunchService.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using platform::Value;

// Judges a table of launch messages and entitlements with VKRJudgeLaunchRequest and compares the
// decision's result, URL, source application and refusal text with each row. The rows keep two
// refusals apart: EPERM when the open-url entitlement is missing, false or only the text "true",
// and EINVAL when an entitled caller's message holds no usable request. A launch without a URL
// still succeeds, with no URL in the decision.
TEST(LaunchService, ServesOnlyEntitledCallersAndNamesTheirApplication) {
    const Value open = Value::dictionary({{"OpenURL", "corvane-diagnostics://S-1"}});
    const Value entitled = Value::dictionary(
        {{"com.corvane.Diagnostics.open-url", true}, {"application-identifier", "com.corvane.opener"}});
    struct Case {
        const char *what;
        Value message;
        Value entitlements;
        int result;
        std::optional<std::string> url;
        // Empty on every refusal, even where the entitled caller names its application. A served
        // caller without an identifier gets an empty source too, so an empty source alone does not
        // mean refused.
        std::string source;
    } cases[] = {
        {"entitled URL", open, entitled, 0, "corvane-diagnostics://S-1", "com.corvane.opener"},
        {"no entitlements", open, Value::dictionary(), EPERM, std::nullopt, ""},
        {"entitlement false", open, Value::dictionary({{"com.corvane.Diagnostics.open-url", false}}), EPERM,
         std::nullopt, ""},
        {"entitlement as text", open, Value::dictionary({{"com.corvane.Diagnostics.open-url", "true"}}),
         EPERM, std::nullopt, ""},
        {"no application identifier", open, Value::dictionary({{"com.corvane.Diagnostics.open-url", true}}),
         0, "corvane-diagnostics://S-1", ""},
        {"a plain launch", Value::dictionary({{"Launch", Value::dictionary()}}), entitled, 0, std::nullopt,
         "com.corvane.opener"},
        {"URL of another kind", Value::dictionary({{"OpenURL", 7}}), entitled, EINVAL, std::nullopt, ""},
        {"no request", Value::dictionary(), entitled, EINVAL, std::nullopt, ""},
        {"not a dictionary", Value("OpenURL"), entitled, EINVAL, std::nullopt, ""},
    };
    for (const auto &c : cases) {
        auto decision = Diagnostics::VKRJudgeLaunchRequest(c.message, c.entitlements);
        EXPECT_EQ(decision.result, c.result) << c.what;
        EXPECT_EQ(decision.url, c.url) << c.what;
        EXPECT_EQ(decision.sourceApplication, c.source) << c.what;
        // The refusal text must be present exactly when the result is not 0.
        EXPECT_EQ(decision.refusal.empty(), c.result == 0) << c.what;
    }
}

} // namespace
