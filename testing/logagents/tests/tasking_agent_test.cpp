// The tasking agent's stand-in: what it sets and removes in whose domain, what it refuses, and how
// its script answers, reached as a program under xpclaunch.
#include <LogAgents/standin_script.h>
#include <LogAgents/tasking_agent.h>

#include <foundation/plist.h>
#include <foundation/preferences.h>
#include <xpc/connection.h>

#include <testing/device_environment.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <filesystem>

using platform::Value;
using platform::preferences::User;

namespace {

// Without a value the dictionary has no "Value" key at all, which suits DeletePref and also gives
// the incomplete SetPref that must be refused.
Value request(const std::string &command, const std::string &user, const std::string &domain,
              const std::string &key, std::optional<Value> value = std::nullopt) {
    Value r =
        Value::dictionary({{"Command", command}, {"User", user}, {"Domain", domain}, {"Preference", key}});
    if (value)
        r.set("Value", *value);
    return r;
}

// Synchronizing first matters when the launched program made the change, since this process could
// otherwise answer from what it read earlier. The user is fixed to "mobile", the account that the
// accepted requests name.
std::optional<Value> pref(const std::string &domain, const std::string &key) {
    platform::preferences::synchronize(domain, User::named("mobile"));
    return platform::preferences::copyValue(key, domain, User::named("mobile"));
}

class TaskingAgentTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(TaskingAgentTest, SetsAndDeletesInTheNamedUsersDomainAndRefusesWhatIsNotPlain) {
    EXPECT_TRUE(logagents::applyTaskingRequest(request("SetPref", "mobile", "com.a", "k", Value(3))));
    EXPECT_EQ(pref("com.a", "k"), Value(3));
    // The deletion runs on the key just set, so the empty result below comes from the removal and
    // not from a key that never existed.
    EXPECT_TRUE(logagents::applyTaskingRequest(request("DeletePref", "mobile", "com.a", "k")));
    EXPECT_FALSE(pref("com.a", "k"));
    // Each entry breaks one rule and is otherwise well formed: an unknown user, a leading dot, a
    // path, an empty domain, an empty key, a SetPref without a value and an unknown command.
    const Value refused[] = {
        request("SetPref", "ghost", "com.a", "k", Value(1)),
        request("SetPref", "mobile", ".global", "k", Value(1)),
        request("SetPref", "mobile", "../x", "k", Value(1)),
        request("SetPref", "mobile", "", "k", Value(1)),
        request("SetPref", "mobile", "com.a", "", Value(1)),
        request("SetPref", "mobile", "com.a", "k"),
        request("Erase", "mobile", "com.a", "k", Value(1)),
    };
    for (const auto &r : refused)
        EXPECT_FALSE(logagents::applyTaskingRequest(r)) << r.description();
}

TEST_F(TaskingAgentTest, TheProgramAnswersEntitledCallersByItsScript) {
    // The test binary is itself the caller, and the entitlement table is keyed by executable path,
    // so its own resolved path has to be the key.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto table = platform::plist::write(
        Value::dictionary({{self, Value::dictionary({{logagents::kTaskingAgentEntitlement, true}})}}),
        platform::plist::Format::XML);
    // The table is in place before the launcher starts and before the first connection is made.
    env_.root().writeFile("/etc/xpc/entitlements.plist", std::string(table->begin(), table->end()));
    testing_support::Launcher launcher(env_.root());
    launcher.addService("OTATaskingAgent.plist",
                        Value::dictionary({{"name", "OTATaskingAgent"},
                                           {"program", testing_support::Launcher::program("OTATaskingAgent")},
                                           {"services", Value::array({logagents::kTaskingAgentService})}}));
    std::string why;
    ASSERT_TRUE(launcher.start(&why)) << why;
    // Sends one request on a fresh connection and boils the outcome down to a word: "true",
    // "false", "no-success" for a reply without that key, or "none" for no reply. A new connection
    // each time is needed because the "absent" answer cancels the one it came on.
    auto ask = [&](const Value &body) {
        auto connection = platform::xpc::Connection::create(logagents::kTaskingAgentService);
        // An XPC connection needs an event handler before it is resumed, even though these events
        // are of no interest here.
        connection->setEventHandler([](const platform::xpc::Event &) {});
        connection->resume();
        auto reply = connection->sendWithReplySync(platform::xpc::Message(body), platform::seconds(600));
        connection->cancel();
        if (!reply.message())
            return std::string("none");
        // The optional keeps a missing Success apart from a false one, which are two different
        // scripted answers.
        auto success = reply.message()->boolean("Success");
        return success ? std::string(*success ? "true" : "false") : std::string("no-success");
    };
    EXPECT_EQ(ask(request("SetPref", "mobile", "com.a", "k", Value("v"))), "true");
    EXPECT_EQ(pref("com.a", "k"), Value("v"));
    // The request above was the first in the log, so the next one is number 2 and is the one
    // refused.
    ASSERT_TRUE(
        logagents::writeScript(logagents::kTaskingAgentName, Value::dictionary({{"refuse", 2}})).ok());
    EXPECT_EQ(ask(request("SetPref", "mobile", "com.a", "k2", Value(1))), "false");
    EXPECT_FALSE(pref("com.a", "k2"));
    // Writing a script replaces the whole file, so "refuse" is gone from here on.
    ASSERT_TRUE(
        logagents::writeScript(logagents::kTaskingAgentName, Value::dictionary({{"answer", "no-success"}}))
            .ok());
    EXPECT_EQ(ask(request("SetPref", "mobile", "com.a", "k2", Value(1))), "no-success");
    ASSERT_TRUE(
        logagents::writeScript(logagents::kTaskingAgentName, Value::dictionary({{"answer", "absent"}})).ok());
    EXPECT_EQ(ask(request("SetPref", "mobile", "com.a", "k2", Value(1))), "none");
    // The count includes the refused request and the "absent" one, since logging comes before the
    // script is consulted.
    EXPECT_EQ(logagents::loggedRequests(logagents::kTaskingAgentName).size(), 4u);
    // A caller without the entitlement is not served.
    ASSERT_TRUE(logagents::writeScript(logagents::kTaskingAgentName, Value::dictionary()).ok());
    // The empty script above would let the request succeed, so only the emptied entitlement table
    // can account for "none". The launched program is not restarted in between.
    env_.root().writeFile("/etc/xpc/entitlements.plist", "<plist version=\"1.0\"><dict/></plist>");
    EXPECT_EQ(ask(request("SetPref", "mobile", "com.a", "k3", Value(1))), "none");
    EXPECT_FALSE(pref("com.a", "k3"));
}

} // namespace
