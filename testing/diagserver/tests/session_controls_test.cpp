// The session route's per-call identifiers (set in code or by a script) and the session calls as
// text, rows read back to serials.
#include "client.h"

#include <VKRDeviceIdentifier.h>

#include <testing/device_environment.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace diagserver_test {
namespace {

// The version differs from a plain default so that it can be recognised in the call lines.
// "primaryDevice" is left out for a secondary row, and its line then lacks the word.
Value sessionRow(const std::string &serial, bool primary) {
    Value r = Value::dictionary({{"identifier", *Diagnostics::VKRDeviceIdentifierForSerial(serial)},
                                 {"platform", "Velomar"},
                                 {"appVersion", "2.1"}});
    if (primary)
        r.set("primaryDevice", true);
    return r;
}

class SessionControlsTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::unique_ptr<DiagserverStandin> server_ = DiagserverStandin::start();
    void TearDown() override { EXPECT_THAT(server_->violations(), ::testing::IsEmpty()); }

    // Goes through the JSON answer alone; the HTTP status is not checked, so a failed call shows
    // up as an unexpected identifier in the caller's comparison.
    std::string sessionOf(const Value &rows) {
        return post(*server_, "session", rows).json()["sessionId"].textOr();
    }
};

TEST_F(SessionControlsTest, PerCallEveryCallOfOnePhoneGetsItsOwnIdentifierScriptedFirst) {
    // Both settings come from one script. The ASSERT ends the test if the script is refused, since
    // every identifier below depends on it.
    ASSERT_TRUE(
        server_->applyScript(*platform::json::read(R"({"sessionIds": ["S-A"], "sessionPerCall": true})"))
            .ok());
    // The same phone and rows are sent each time, so a changed identifier can come only from the
    // per-call setting.
    const Value rows = Value::array({sessionRow("F2LPHONE0001", true)});
    EXPECT_EQ(sessionOf(rows), "S-A");
    EXPECT_EQ(sessionOf(rows), "session-1");
    EXPECT_EQ(sessionOf(rows), "session-2");
    // The per-call identifiers leave no open session behind: the next call makes "session-3", and
    // only the call after it reuses one.
    server_->setSessionPerCall(false);
    EXPECT_EQ(sessionOf(rows), "session-3") << "the phone's open session is made on its next call";
    EXPECT_EQ(sessionOf(rows), "session-3");
}

TEST_F(SessionControlsTest, SessionCallLinesShowTheRowsReadBack) {
    // The returned identifier is ignored, as the recorded call is what matters. The third row
    // covers both gaps: an identifier that gives no serial prints as "?", and a missing appVersion
    // leaves its label with nothing after it.
    sessionOf(Value::array({sessionRow("F2LPHONE0001", true), sessionRow("FHWRIST00042", false),
                            Value::dictionary({{"identifier", "not-scrambled"}, {"platform", "Velomar"}})}));
    EXPECT_THAT(server_->sessionCallLines(),
                ::testing::ElementsAre("session session-1",
                                       "  row F2LPHONE0001 platform Velomar appVersion 2.1 primaryDevice",
                                       "  row FHWRIST00042 platform Velomar appVersion 2.1",
                                       "  row ? platform Velomar appVersion "));
}

} // namespace
} // namespace diagserver_test
