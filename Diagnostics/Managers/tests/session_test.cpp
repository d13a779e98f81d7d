// The exchanges of a session's start: "session" (rows, identifiers, the accepted session
// identifier), "enroll" and "profile".
#include "fixture.h"

#include <net/url_error.h>

namespace diagnostics_test {
namespace {

using testing_diagserver::envelopeReply;
using testing_diagserver::jsonReply;

constexpr const char *kPhone = "F2LPHONE0001X";
constexpr const char *kWrist = "FHWRIST00042";

class SessionTest : public ClientTest {};

TEST_F(SessionTest, OneRowPerSerialOnlyThePhonesPrimaryAndTheStandinReadsTheIdentifiersBack) {
    std::optional<platform::Error> error;
    std::optional<std::string> identifier;
    ASSERT_TRUE(client_.sessionForSerialNumbers({{kPhone, true}, {kWrist, false}}, &error, &identifier));
    EXPECT_FALSE(error);
    EXPECT_EQ(identifier, "session-1");
    EXPECT_EQ(client_.sessionIdStr(), "session-1");
    ASSERT_TRUE(client_.sessionForSerialNumbers({{kPhone, true}, {kWrist, false}}, &error));
    EXPECT_EQ(client_.sessionIdStr(), "session-1") << "one session per phone while it is open";

    auto calls = server_->sessionCalls();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].rows.size(), 2u);
    EXPECT_EQ(calls[0].rows[0].serial, std::string(kPhone).substr(0, 12));
    EXPECT_EQ(calls[0].rows[1].serial, kWrist);
    EXPECT_EQ(calls[0].rows[0].row["primaryDevice"], Value(true));
    EXPECT_FALSE(calls[0].rows[1].row.contains("primaryDevice"));
    for (const auto &row : calls[0].rows) {
        EXPECT_EQ(row.identifier.size(), 52u);
        EXPECT_EQ(row.row["platform"], Value("Velomar"));
        EXPECT_TRUE(row.row.contains("appVersion"));
    }
    EXPECT_NE(calls[0].rows[0].identifier, calls[1].rows[0].identifier) << "new identifiers at every call";
    EXPECT_TRUE(env_.log().contains("[Session] < Session ID: session-1"));
}

TEST_F(SessionTest, ARowWithoutAnIdentifierCarriesNull) {
    ASSERT_TRUE(client_.sessionForSerialNumbers({{kPhone, true}, {"SHORT", false}}, nullptr));
    auto rows = server_->sessionCalls().at(0).rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1].row["identifier"].isNull());
}

TEST_F(SessionTest, BadSerialMapsSendNothing) {
    EXPECT_FALSE(client_.sessionForSerialNumbers({}, nullptr));
    EXPECT_FALSE(client_.sessionForSerialNumbers({{kPhone, true}, {"", false}}, nullptr));
    EXPECT_EQ(server_->server().requestCount(), 0u);
}

TEST_F(SessionTest, OnlyAnAcceptableSessionIdentifierIsTaken) {
    client_.setSessionIdStr("before");
    struct Case {
        const char *why;
        testing_diagserver::Reply reply;
        bool taken;
    } cases[] = {
        {"SessionSuccess with an identifier",
         jsonReply(Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", "S.1_a-Z"}})), true},
        {"NoError without one", envelopeReply(kNoError), false},
        {"a number", jsonReply(Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", 12}})),
         false},
        {"empty", jsonReply(Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", ""}})), false},
        {"a slash", jsonReply(Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", "a/b"}})),
         false},
        {"a line break",
         jsonReply(Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", "a\r\nb"}})), false},
        {"129 characters",
         jsonReply(Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", std::string(129, 'a')}})),
         false},
        {"128 characters",
         jsonReply(Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", std::string(128, 'b')}})),
         true},
        {"SessionInvalid", envelopeReply(kSessionInvalid, Value::dictionary({{"sessionId", "S2"}})), false},
    };
    for (const auto &c : cases) {
        server_->answer(Route::Session, c.reply);
        const auto before = client_.sessionIdStr();
        std::optional<std::string> got;
        EXPECT_EQ(client_.sessionForSerialNumbers({{kPhone, true}}, nullptr, &got), c.taken) << c.why;
        EXPECT_EQ(got.has_value(), c.taken) << c.why;
        if (c.taken)
            EXPECT_EQ(client_.sessionIdStr(), got) << c.why;
        else
            EXPECT_EQ(client_.sessionIdStr(), before) << c.why;
    }
}

TEST_F(SessionTest, ConcurrentCallersEachGetTheirOwnExchangesIdentifier) {
    constexpr int kCallers = 8;
    std::vector<std::future<std::optional<std::string>>> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.push_back(std::async(std::launch::async, [this, i] {
            std::optional<std::string> got;
            client_.sessionForSerialNumbers({{"PHONE" + std::to_string(1000000 + i), true}}, nullptr, &got);
            return got;
        }));
    std::map<std::string, std::string> answered; // phone serial -> identifier the stand-in gave
    std::vector<std::optional<std::string>> got;
    for (auto &caller : callers)
        got.push_back(caller.get());
    for (const auto &call : server_->sessionCalls())
        answered[*call.rows.at(0).serial] = *call.sessionId;
    ASSERT_EQ(answered.size(), size_t(kCallers));
    for (int i = 0; i < kCallers; ++i)
        EXPECT_EQ(got[i], answered["PHONE" + std::to_string(1000000 + i)]) << i;
}

TEST_F(SessionTest, ATransportErrorReachesTheOutParameter) {
    server_->refuse();
    std::optional<platform::Error> error;
    EXPECT_FALSE(client_.sessionForSerialNumbers({{kPhone, true}}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::net::URLErrorCannotConnectToHost);
}

TEST_F(SessionTest, EnrolmentGivesTheDevicesObjectRefusalsIncluded) {
    server_->setDeviceIdentifier(kPhone, "D-PHONE");
    server_->refuseSerial(kWrist);
    const Value rows = Value::array({Value::dictionary({{"identifier", kPhone}, {"primaryDevice", true}}),
                                     Value::dictionary({{"identifier", kWrist}})});
    std::optional<platform::Error> error;
    auto devices = client_.enrollDevices(rows, &error);
    ASSERT_TRUE(devices);
    EXPECT_EQ(*devices, Value::dictionary({{kPhone, "D-PHONE"}, {kWrist, Value::null()}}));
    EXPECT_EQ(server_->enrollments().at(0), rows);
    EXPECT_TRUE(env_.log().contains(std::string("[Enroll] < Devices IDs: 2  ") + kPhone + ": D-PHONE " +
                                    kWrist + ": (null) "));

    server_->answer(Route::Enroll, envelopeReply(kNoError));
    EXPECT_FALSE(client_.enrollDevices(rows, &error)) << "success without devices";
    EXPECT_FALSE(error);
    server_->refuse();
    EXPECT_FALSE(client_.enrollDevices(rows, &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(env_.log().contains("[Enroll] <ERROR> "));
}

TEST_F(SessionTest, ProfilesGiveTheAcceptedDevicesAndNothingIsSentWithoutThem) {
    EXPECT_FALSE(client_.sendProfilesForDevices(std::nullopt, nullptr));
    EXPECT_EQ(server_->server().requestCount(), 0u);
    server_->refuseDevice("D-2");
    Value::Array profiles = {Value::dictionary({{"deviceId", "D-1"}, {"components", Value::array()}}),
                             Value::dictionary({{"deviceId", "D-2"}})};
    auto accepted = client_.sendProfilesForDevices(profiles, nullptr);
    ASSERT_TRUE(accepted);
    EXPECT_EQ((*accepted)["D-2"], Value::null());
    EXPECT_TRUE(accepted->contains("D-1"));
    EXPECT_EQ(server_->profiles().size(), 2u);
    EXPECT_TRUE(env_.log().contains("[Profile] > Devices array count: 2 "));
    EXPECT_TRUE(env_.log().contains("[Profile] < Devices accepted: D-1 D-2"));
    std::optional<platform::Error> error;
    server_->refuse();
    EXPECT_FALSE(client_.sendProfilesForDevices(profiles, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(env_.log().contains("[Profiles] <ERROR> "));
}

} // namespace
} // namespace diagnostics_test
