// The JSON routes under both bases: sessions by phone serial read from the scrambled identifiers,
// enrolment and profiles with refusals, status commands in turn or by reported value, and results.
#include "client.h"

#include <VKRDeviceIdentifier.h>

#include <testing/device_environment.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace diagserver_test {
namespace {

// The identifier is the scrambled form of the serial, so the server has to turn it back before a
// test can compare it. "primaryDevice" is set only when true; a secondary row leaves the key out
// instead of sending false.
Value row(const std::string &serial, bool primary) {
    Value r = Value::dictionary({{"identifier", *Diagnostics::VKRDeviceIdentifierForSerial(serial)},
                                 {"platform", "Velomar"},
                                 {"appVersion", "1.0"}});
    if (primary)
        r.set("primaryDevice", true);
    return r;
}

// The device environment is declared before the server, so it is built first and destroyed last.
// TearDown makes every test also a check that the server objected to nothing; a test that provokes
// a violation on purpose has to replace the server before it ends.
class RoutesTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();
    void TearDown() override { EXPECT_THAT(server_->violations(), ::testing::IsEmpty()); }
};

TEST_F(RoutesTest, ASessionIsOnePerPhoneWhileOpenAndItsRowsReadBackToSerials) {
    // Only one identifier is scripted, so the first new session takes "S-A" and later ones fall
    // back to generated names.
    server_->setSessionIdentifiers({"S-A"});
    auto first =
        post(*server_, "session", Value::array({row("F2LPHONE0001", true), row("FHWRIST00042", false)}));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.json(), Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", "S-A"}}));
    // The watch's row is missing this time and the answer is still "S-A": an open session belongs
    // to the phone, not to the exact set of rows.
    EXPECT_EQ(post(*server_, "session", Value::array({row("F2LPHONE0001", true)})).json()["sessionId"],
              Value("S-A"));
    // A second phone does not share the open session. The scripted identifier is used up, so the
    // generated count starts at "session-1".
    EXPECT_EQ(post(*server_, "session", Value::array({row("OTHERPHONE01", true)})).json()["sessionId"],
              Value("session-1"));
    // Once closed, the session is no longer reused, and the same phone's next call makes a new
    // one. The count runs across phones, hence "session-2" after the other phone's "session-1".
    server_->closeSession("F2LPHONE0001");
    EXPECT_EQ(post(*server_, "session", Value::array({row("F2LPHONE0001", true)})).json()["sessionId"],
              Value("session-2"));

    // All four calls are recorded, including the second, which made no new session. The ASSERT
    // stops the test before the indexing below could run past the end.
    auto calls = server_->sessionCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].rows[0].serial, "F2LPHONE0001");
    EXPECT_EQ(calls[0].rows[1].serial, "FHWRIST00042");
    EXPECT_EQ(calls[0].sessionId, "S-A");

    // A null identifier cannot be read back to a serial. The refusal comes as a status code in the
    // answer and does not count as a violation, or TearDown would fail this test.
    auto unreadable =
        post(*server_, "session", Value::array({Value::dictionary({{"identifier", Value::null()}})}));
    EXPECT_EQ(unreadable.json()["status"]["code"], Value("SessionInvalid"));
}

TEST_F(RoutesTest, EnrolmentAndProfilesNameTheDevicesAndNullTheRefusedOnes) {
    server_->setDeviceIdentifier("F2LPHONE0001", "D-PHONE");
    // Serials are refused at enrolment and device identifiers at the profile route, so each route
    // needs its own refusal.
    server_->refuseSerial("FHWRIST00042");
    server_->refuseDevice("D-OLD");
    // Three cases in one call: a serial with a set identifier, a refused one, which stays in the
    // answer as null, and an unprepared one, whose identifier is "device-" followed by the serial.
    auto enrolled =
        post(*server_, "enroll",
             Value::array({Value::dictionary({{"identifier", "F2LPHONE0001"}, {"primaryDevice", true}}),
                           Value::dictionary({{"identifier", "FHWRIST00042"}}),
                           Value::dictionary({{"identifier", "NEWWRIST0007"}})}));
    EXPECT_EQ(enrolled.json(),
              Value::dictionary({{"response", "EnrollSuccess"},
                                 {"devices", Value::dictionary({{"F2LPHONE0001", "D-PHONE"},
                                                                {"FHWRIST00042", Value::null()},
                                                                {"NEWWRIST0007", "device-NEWWRIST0007"}})}}));
    // This call names the development base, unlike the others, and "D-PHONE" and the refusal set
    // up above still apply there.
    auto profiled = post(*server_, "profile",
                         Value::array({Value::dictionary({{"deviceId", "D-PHONE"}}),
                                       Value::dictionary({{"deviceId", "D-OLD"}})}),
                         testing_diagserver::kDevelopmentBase);
    EXPECT_EQ(profiled.json()["devices"],
              Value::dictionary({{"D-PHONE", "D-PHONE"}, {"D-OLD", Value::null()}}));
    // One call with two devices counts as two profile requests, the refused one included.
    EXPECT_EQ(server_->profiles().size(), 2u);
}

TEST_F(RoutesTest, StatusCommandsComeInTurnByReportedValueOrAsNone) {
    server_->scriptStatus("D-1", {Value::dictionary({{"command", "StartNewTest"}, {"testId", 2749}}),
                                  Value::dictionary({{"command", "Exit"}})});
    // This answer is tied to a reported value and kept apart from the two commands scripted in
    // turn above.
    server_->scriptStatusFor("D-1", "TestCompleted", Value::dictionary({{"command", "SendTestResults"}}));
    // Each use also checks for "NoError", so having no command to give is still a successful
    // answer. The caller gets only the command part.
    auto report = [&](const char *device, const char *status) {
        auto answer = post(*server_, "clientstatus",
                           Value::dictionary({{"deviceId", device},
                                              {"clientStatus", status},
                                              {"currentTest", Value::null()},
                                              {"progress", 0}}));
        EXPECT_EQ(answer.json()["status"]["code"], Value("NoError"));
        return answer.json()["statusResponse"];
    };
    // The scripted command had no "deviceId"; the server adds that of the reporting device.
    EXPECT_EQ(report("D-1", "Idle"),
              Value::dictionary({{"command", "StartNewTest"}, {"testId", 2749}, {"deviceId", "D-1"}}));
    // The answer by value takes nothing from the turn: "Exit" is still waiting and comes with this
    // device's next "Idle" report. The report from "D-2" in between does not use it up either.
    EXPECT_EQ(report("D-1", "TestCompleted")["command"], Value("SendTestResults"));
    EXPECT_EQ(report("D-2", "Idle")["command"], Value("None"));
    EXPECT_EQ(report("D-1", "Idle")["command"], Value("Exit"));
    // Both scripted commands are spent, so the answer is "None" and not a repeat of the last one.
    EXPECT_EQ(report("D-1", "Idle")["command"], Value("None"));
    // There is one report per call above, in order and across devices, so index 1 is the
    // "TestCompleted" report.
    EXPECT_EQ(server_->statusReports().size(), 5u);
    EXPECT_EQ(server_->statusReports()[1].report["clientStatus"], Value("TestCompleted"));

    EXPECT_EQ(post(*server_, "results", Value::dictionary({{"deviceId", "D-1"}, {"test", 2749}})).json(),
              Value::dictionary({{"status", Value::dictionary({{"code", "NoError"}})}}));
    EXPECT_EQ(server_->results().size(), 1u);
}

TEST_F(RoutesTest, AnUnknownRouteIsAViolation) {
    auto answer = post(*server_, "sessions", Value::array());
    EXPECT_EQ(answer.status, 404);
    // The text holds the method and the full path with its base, so a change to the default base
    // changes this expectation too.
    EXPECT_THAT(server_->violations(), ::testing::ElementsAre("POST /velomar/v1.01/sessions: no such route"));
    server_ = DiagserverStandin::start(); // the next check sees a clean one
}

} // namespace
} // namespace diagserver_test
