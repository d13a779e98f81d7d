// Log tasking on the wrist: install with rollback, removal, validation, configuration matching with
// peer patterns, deferral, a damaged record, the body's copy; and the wrist's "acceptTasking" rules.
#include "fixture.h"

#include <Ferrimond/ota_task.h>

#include <foundation/preferences.h>

#include <sys/stat.h>
#include <sys/utsname.h>

using namespace ferrimond_test;
using ferrimond::OTATask;

namespace {

// The tests build a property-list body from entries, hand it to an OTATask, and look at what
// became of the preferences, the stored record and the task identifier. Validation happens when
// the task is constructed; install() then passes the entries one by one to the tasking agent,
// whose logged requests show what was asked and in which order. Removal is a task with an empty
// body and the identifier "-1", and it works from the record an earlier install left behind. The
// last test drives the same path through messages sent to the wrist.
Value entry(const std::string &domain, const std::string &key, Value value,
            const std::string &user = "mobile") {
    return Value::dictionary({{"User", user}, {"Domain", domain}, {"Key", key}, {"Value", std::move(value)}});
}

// `content` is an array of entries, or an array of configurations when the type is
// "TaskingConfigurations". A failed write would give empty data, which a task treats as an empty
// body.
platform::Data body(const Value &content, const std::string &type = "Configuration") {
    return platform::plist::write(Value::dictionary({{"PayloadContent", content}, {"PayloadType", type}}),
                                  platform::plist::Format::Binary)
        .valueOr({});
}

// Synchronises first, so that a set or delete made through the agent is seen. It reads user
// "mobile", the default of entry(); a value set for another user would not show here.
std::optional<Value> pref(const std::string &domain, const std::string &key) {
    platform::preferences::synchronize(domain, platform::preferences::User::named("mobile"));
    return platform::preferences::copyValue(key, domain, platform::preferences::User::named("mobile"));
}

class TaskingTest : public FerrimondTest {
protected:
    // False means either that validation failed or that the install did, and an invalid task never
    // gets as far as install(). A test that needs to know which must look at the log or the
    // agent's requests.
    bool installKov(const Value &entries, const std::string &id = "T1") {
        OTATask task(body(entries), id, ferrimond::kTaskTypeKov, std::string("digest"));
        return task.isValid() && task.install();
    }
};

TEST_F(TaskingTest, InstallSetsEveryEntryAndRemovalWithMinusOneTakesThemBack) {
    ASSERT_TRUE(installKov(Value::array({entry("com.a", "k1", 1), entry("com.b", "k2", "x")})));
    EXPECT_EQ(pref("com.a", "k1"), Value(1));
    EXPECT_EQ(pref("com.b", "k2"), Value("x"));
    EXPECT_EQ(OTATask::taskIdForInstalledTaskOfType(ferrimond::kTaskTypeKov), "T1");
    EXPECT_TRUE(exists(OTATask::getTaskPathForType(ferrimond::kTaskTypeKov)));

    // No body and no digest are acceptable only because the identifier is "-1"; the same task with
    // the identifier "T" is invalid in a later test.
    OTATask removal({}, "-1", ferrimond::kTaskTypeKov, std::nullopt);
    ASSERT_TRUE(removal.isValid());
    // The removal happens inside install(), which still answers false, so its success has to be
    // read from the checks that follow.
    EXPECT_FALSE(removal.install()); // nothing to install after the removal
    EXPECT_FALSE(pref("com.a", "k1"));
    EXPECT_FALSE(pref("com.b", "k2"));
    EXPECT_FALSE(exists(OTATask::getTaskPathForType(ferrimond::kTaskTypeKov)));
    EXPECT_FALSE(exists(OTATask::taskIdPathForTaskType(ferrimond::kTaskTypeKov)));
    // With the identifier file gone the answer is "-1", the same value that asks for a removal.
    EXPECT_EQ(OTATask::taskIdForInstalledTaskOfType(ferrimond::kTaskTypeKov), "-1");
}

TEST_F(TaskingTest, ARefusalHalfwayRollsBackWhatWasSet) {
    // The agent's script makes it refuse the second request, so one entry is already set when the
    // failure comes.
    ASSERT_TRUE(
        logagents::writeScript(logagents::kTaskingAgentName, Value::dictionary({{"refuse", 2}})).ok());
    EXPECT_FALSE(installKov(
        Value::array({entry("com.a", "k1", 1), entry("com.a", "k2", 2), entry("com.a", "k3", 3)})));
    EXPECT_FALSE(pref("com.a", "k1"));
    EXPECT_FALSE(pref("com.a", "k2"));
    EXPECT_FALSE(pref("com.a", "k3"));
    EXPECT_FALSE(exists(OTATask::getTaskPathForType(ferrimond::kTaskTypeKov)));
    EXPECT_FALSE(exists(OTATask::taskIdPathForTaskType(ferrimond::kTaskTypeKov)));
    std::vector<std::string> commands;
    for (const auto &r : logagents::loggedRequests(logagents::kTaskingAgentName))
        commands.push_back(r["Command"].textOr() + " " + r["Preference"].textOr());
    // The sequence is the proof: k3 is never tried after the refusal, and only k1 is deleted
    // because k2 was never set.
    EXPECT_EQ(commands, (std::vector<std::string>{"SetPref k1", "SetPref k2", "DeletePref k1"}));
    EXPECT_TRUE(logs().contains("Applying kov task failed."));
}

TEST_F(TaskingTest, AnAgentThatIsAbsentOrAnswersWithoutSuccessIsARefusal) {
    for (const std::string answer : {"absent", "no-success"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(
            logagents::writeScript(logagents::kTaskingAgentName, Value::dictionary({{"answer", answer}}))
                .ok());
        // An answer that doesn't state success has to count as a refusal, otherwise the identifier
        // would be stored for settings that were never applied.
        EXPECT_FALSE(installKov(Value::array({entry("com.a", "k1", 1)})));
        EXPECT_FALSE(exists(OTATask::taskIdPathForTaskType(ferrimond::kTaskTypeKov)));
    }
    // Checked after the loop because the log gathers the lines of both answers.
    EXPECT_TRUE(logs().contains("Missing status in server response, assuming request failed"));
    EXPECT_TRUE(logs().contains("Error in response from XPC"));
}

TEST_F(TaskingTest, InvalidTaskingNeverReachesTheAgent) {
    // Each row but the last spoils one thing and leaves the rest valid, so a failure names the
    // rule concerned. The last looks like a removal except for its identifier.
    struct Case {
        const char *why;
        platform::Data body;
        std::optional<std::string> digest;
        std::string id;
    } cases[] = {
        {"empty Domain", body(Value::array({entry("", "k", 1)})), "d", "T"},
        {"empty User", body(Value::array({entry("com.a", "k", 1, "")})), "d", "T"},
        {"no Value",
         body(Value::array({Value::dictionary({{"User", "mobile"}, {"Domain", "com.a"}, {"Key", "k"}})})),
         "d", "T"},
        {"no digest", body(Value::array({entry("com.a", "k", 1)})), std::nullopt, "T"},
        {"not a plist", platform::Data{'x', 'y'}, "d", "T"},
        {"not an array", body(Value("x")), "d", "T"},
        {"empty body, other id", {}, std::nullopt, "T"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        OTATask task(c.body, c.id, ferrimond::kTaskTypeKov, c.digest);
        // install() is not called here: the constructor alone must settle validity, and the empty
        // request list below shows that it does so without contacting the agent.
        EXPECT_FALSE(task.isValid());
    }
    EXPECT_TRUE(logagents::loggedRequests(logagents::kTaskingAgentName).empty());
    EXPECT_TRUE(logs().contains("Task digest not set, marking as invalid"));
    EXPECT_TRUE(logs().contains("Missing or invalid 'Domain' key"));
}

TEST_F(TaskingTest, TheBodyIsCopiedPrivatelyAndAPlantedLinkIsReplaced) {
    writeReport("/var/mobile/victim.txt");
    // The link sits at the path of the body's copy before the task is made. Writing through it
    // would overwrite victim.txt.
    ASSERT_TRUE(platform::files::createSymbolicLink("/tmp/tasking.2.dat", "/var/mobile/victim.txt").ok());
    const platform::Data blob = body(Value::array({entry("com.a", "k", 1)}));
    OTATask task(blob, "T", ferrimond::kTaskTypeKov, std::string("d"));
    // Reads the attributes of the path itself without following a link, so a regular file here
    // means that the link was replaced.
    auto attributes = platform::files::attributesOfLink("/tmp/tasking.2.dat");
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes->type, platform::files::FileType::Regular);
    // Read and write for the owner alone, as the copy lies in a shared folder.
    EXPECT_EQ(attributes->permissions, 0600u);
    EXPECT_EQ(platform::files::readFile("/tmp/tasking.2.dat").valueOr({}), blob);
    EXPECT_NE(platform::files::readFile("/var/mobile/victim.txt").valueOr({}), blob);
}

TEST_F(TaskingTest, ConfigurationsMatchOnCountryOSVersionAndProductPatterns) {
    // The patterns are made from the name of the machine running the test, so they match on any
    // host.
    struct utsname name {};
    ASSERT_EQ(::uname(&name), 0);
    const std::string machine = name.machine;
    // Builds one configuration whose single entry carries `key`, so the key later tells which
    // configuration was chosen. Selectors left out are simply absent from the dictionary.
    auto config = [](std::initializer_list<std::pair<const std::string, Value>> selectors,
                     const std::string &key) {
        Value c = Value::dictionary();
        for (const auto &[selector, pattern] : selectors)
            c.set(selector, pattern);
        c.set("ConfigurationContent", Value::array({entry("com.a", key, 1)}));
        return c;
    };
    // Gives the key of the chosen configuration's first entry, or "none" when nothing matched or
    // the content is empty.
    auto chosen = [&](const Value &configurations) {
        auto content = OTATask::findFirstMatchingConfig(configurations);
        return content && content->asArray() && !content->asArray()->empty()
                   ? (*content->asArray())[0]["Key"].textOr()
                   : std::string("none");
    };
    ::setenv("DEVICE_LOCALE", "en_US", 1);
    // An anchored product pattern, the build, the country.
    EXPECT_EQ(
        chosen(Value::array({config(
            {{"Product", "^" + machine.substr(0, 2)}, {"OS Version", "1A"}, {"Country", "US"}}, "first")})),
        "first");
    // The first configuration fails on its product and the search goes on to the next, so one
    // mismatch doesn't end it.
    EXPECT_EQ(chosen(Value::array({config({{"Product", "^zz"}}, "a"), config({{"Product", machine}}, "b")})),
              "b");
    // Invalid and runaway patterns match nothing.
    EXPECT_EQ(chosen(Value::array({config({{"Product", "(unclosed"}}, "a")})), "none");
    EXPECT_TRUE(logs().contains("Invalid regex '(unclosed'"));
    env_.root().writeFile(
        platform::process::kSystemVersionPath,
        plistText(Value::dictionary({{"ProductBuildVersion", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"}})));
    // The nested repeats let a backtracking matcher split the run of "a" in exponentially many
    // ways before the final "!" defeats each of them. A time limit must end the attempt, and the
    // result counts as no match.
    EXPECT_EQ(chosen(Value::array({config({{"OS Version", "(a+)+$"}}, "a")})), "none");
    EXPECT_TRUE(logs().contains("Regex '(a+)+$' timed out"));
    // The server-version dictionary comes first when there is one.
    env_.root().writeFile(platform::process::kServerVersionPath,
                          plistText(Value::dictionary({{"ProductBuildVersion", "15S1"}})));
    // The system version file still holds the long run of "a", so a match on "^15S" can only come
    // from the server version file.
    EXPECT_EQ(chosen(Value::array({config({{"OS Version", "^15S"}}, "a")})), "a");
    // A locale without a country: a configuration without "Country" does not match.
    ::setenv("DEVICE_LOCALE", "en", 1);
    EXPECT_EQ(chosen(Value::array({config({}, "a")})), "none");
    ::setenv("DEVICE_LOCALE", "en_US", 1);
    // The same configuration without selectors now matches, so an absent selector restricts
    // nothing once the locale has a country.
    EXPECT_EQ(chosen(Value::array({config({}, "a")})), "a");
    ::unsetenv("DEVICE_LOCALE");
    // The whole body chooses its entries this way.
    OTATask task(
        body(Value::array({config({{"Product", "^zz"}}, "a"), config({}, "b")}), "TaskingConfigurations"),
        "T", ferrimond::kTaskTypeKov, std::string("d"));
    ASSERT_TRUE(task.isValid());
    // verifiedTask() holds the entries of the chosen configuration, not the list of
    // configurations, so install() needs no knowledge of the selection.
    EXPECT_EQ(task.verifiedTask()->at(0)["Key"], Value("b"));
}

TEST_F(TaskingTest, Da2IsDeferredForTheOtherComponent) {
    OTATask task(body(Value::array({entry("com.a", "k", 1)})), "D1", ferrimond::kTaskTypeDa2,
                 std::string("dig"));
    ASSERT_TRUE(task.isValid());
    // Deferring stores the whole tasking under one key for later use instead of sending its
    // entries to the agent.
    EXPECT_TRUE(task.defer());
    auto scheduled = pref(ferrimond::kOTADomain, "ScheduledTasking");
    ASSERT_TRUE(scheduled);
    EXPECT_EQ((*scheduled)["TaskingID"], Value("D1"));
    EXPECT_EQ((*scheduled)["TaskingDigest"], Value("dig"));
    EXPECT_EQ((*scheduled)["TaskingPayload"], Value::array({entry("com.a", "k", 1)}));
    // The identifier is recorded at once, although the setting itself is not applied, as the next
    // check shows.
    EXPECT_EQ(OTATask::taskIdForInstalledTaskOfType(ferrimond::kTaskTypeDa2), "D1");
    EXPECT_FALSE(pref("com.a", "k"));
}

TEST_F(TaskingTest, ADamagedRecordStillHasItsWellFormedEntriesRemoved) {
    // A real install comes first, so that there is a set value for the removal to take back.
    ASSERT_TRUE(installKov(Value::array({entry("com.a", "k1", 1)})));
    // Damage the record: a malformed entry beside the real one.
    env_.root().writeFile(OTATask::getTaskPathForType(ferrimond::kTaskTypeKov),
                          plistText(Value::array({entry("com.a", "k1", 1), Value("junk")})));
    OTATask removal({}, "-1", ferrimond::kTaskTypeKov, std::nullopt);
    // The result is ignored because a removal answers false even when it works.
    removal.install();
    // The bad entry must not stop the loop: k1 would otherwise stay set with no record left to
    // remove it by.
    EXPECT_FALSE(pref("com.a", "k1"));
    EXPECT_TRUE(logs().contains("Cannot remove malformed tasking entry: junk"));
    EXPECT_FALSE(exists(OTATask::getTaskPathForType(ferrimond::kTaskTypeKov)));
}

TEST_F(TaskingTest, TheAgentRefusesUnknownUsersBadDomainsAndUnentitledCallers) {
    // These three pass through a helper that hides the reason: an unknown user, a domain with a
    // leading dot, and one with a path separator.
    EXPECT_FALSE(installKov(Value::array({entry("com.a", "k", 1, "nobody-here")})));
    EXPECT_FALSE(installKov(Value::array({entry(".hidden", "k", 1)})));
    EXPECT_FALSE(installKov(Value::array({entry("../x", "k", 1)})));
    // The counterpart to the refusals: dots inside the name, a hyphen, an underscore and a digit
    // are all allowed in a domain.
    EXPECT_TRUE(installKov(Value::array({entry("com.ok-domain_1", "k", 1)})));
    // An agent started afresh judges the caller again at accept.
    agent_.reset();
    // The entitlements are emptied before the new agent starts, so its first connection is already
    // judged against the empty list.
    env_.root().writeFile("/etc/xpc/entitlements.plist", plistText(Value::dictionary()));
    auto restarted = logagents::TaskingAgentServer::start();
    ASSERT_TRUE(restarted.ok());
    agent_ = std::move(*restarted);
    EXPECT_FALSE(installKov(Value::array({entry("com.a", "k2", 1)})));
    // k2 has not been used before in this test, so a value here could only come from the refused
    // call.
    EXPECT_FALSE(pref("com.a", "k2"));
}

TEST_F(TaskingTest, TheWristAcceptsOnlyWellFormedTaskingMessages) {
    auto device = wrist();
    ASSERT_TRUE(device);
    // A bare peer in place of the phone device, which lets the test send messages of any shape.
    auto phoneEnd = peer(Side::Phone);
    const Value settings = Value::array({entry("com.a", "k", 1)});
    // Malformed: "-1" with settings, an identifier without a digest, no routing.
    phoneEnd->send(Value::dictionary({{"messageType", "acceptTasking"},
                                      {"forRouting", "kov"},
                                      {"withTaskingId", "-1"},
                                      {"settings", settings}}));
    // The same message is accepted further down once it carries "taskingDigest", so the missing
    // digest is the only reason for dropping it.
    phoneEnd->send(Value::dictionary({{"messageType", "acceptTasking"},
                                      {"forRouting", "kov"},
                                      {"withTaskingId", "T"},
                                      {"settings", settings}}));
    phoneEnd->send(Value::dictionary({{"messageType", "acceptTasking"}, {"withTaskingId", "-1"}}));
    // Nothing observable follows a dropped message, so the test lets the queues run dry before it
    // counts the log lines.
    settle();
    EXPECT_EQ(logs().count("dropping malformed acceptTasking message"), 3u);
    phoneEnd->send(Value::dictionary({{"messageType", "acceptTasking"},
                                      {"forRouting", "kov"},
                                      {"withTaskingId", "T9"},
                                      {"settings", settings},
                                      {"taskingDigest", "d"}}));
    ASSERT_TRUE(settleUntil([&] { return pref("com.a", "k").has_value(); }));
    EXPECT_EQ(device->getTaskingIdForRouting("kov"), "T9");
    EXPECT_TRUE(logs().contains("installation of tasking 'T9' payload for routing 'kov': succeeded"));
    // A removal needs neither settings nor a digest; the first malformed message was dropped for
    // having settings beside "-1".
    phoneEnd->send(Value::dictionary(
        {{"messageType", "acceptTasking"}, {"forRouting", "kov"}, {"withTaskingId", "-1"}}));
    ASSERT_TRUE(settleUntil([&] { return !pref("com.a", "k").has_value(); }));
    EXPECT_EQ(device->getTaskingIdForRouting("kov"), "-1");
    // An unknown routing gives no value at all, which a caller can tell from "-1", a known routing
    // with nothing installed.
    EXPECT_FALSE(device->getTaskingIdForRouting("zzz"));
}

} // namespace
