// The answer in process against the server stand-in: the stored session against the server's, the
// exchange's failures, the identifier's checks, the 60 s bound and a phone without a serial.
#include "fixture.h"

#include <testing/http/server.h>

#include <future>

namespace tolvance_test {
namespace {

using testing_diagserver::envelopeReply;
using testing_diagserver::jsonReply;
using testing_diagserver::Reply;

struct AnswerCase {
    const char *why;
    std::optional<Value> stored;         // "currentSessionID" (none: absent)
    std::optional<Reply> reply;          // instead of the stand-in's own session reply
    std::optional<std::string> expected; // the answer
    const char *logs = nullptr;          // a fragment the log must hold
};

// Body and HTTP status are set separately, which lets a case pair a success envelope with status
// 500 and still expect its identifier.
Reply session(const Value &identifier, int status = 200) {
    return jsonReply(Value::dictionary({{"response", "SessionSuccess"}, {"sessionId", identifier}}), status);
}

// A stored text equal to the identifier just received gives kVKRInCurrentSession; a different,
// empty, non-text or absent one gives the identifier itself. A refused envelope or identifier
// gives none, even when the stored session is "X-1".
TEST_F(TolvanceTest, TheAnswerComparesTheStoredSessionWithTheOneThisExchangeGot) {
    // One character over the limit: 129 are refused, while substr(1) leaves 128, which pass.
    const std::string tooLong(129, 'a');
    const std::vector<AnswerCase> cases = {
        {"the running session", Value("X-1"), session("X-1"), kVKRInCurrentSession},
        {"nothing stored", std::nullopt, session("X-1"), "X-1"},
        {"another session stored", Value("Y-9"), session("X-1"), "X-1"},
        {"an empty stored text", Value(""), session("X-1"), "X-1"},
        {"a stored number", Value(7), session("X-1"), "X-1"},
        {"the stand-in's own session", std::nullopt, std::nullopt, "session-1"},
        {"HTTP 500 with a success envelope", Value("Y-9"), session("X-1", 500), "X-1"},
        {"SessionInvalid", Value("X-1"), envelopeReply("SessionInvalid"), std::nullopt,
         "Could not start session for unknown reason"},
        {"no sessionId", std::nullopt, jsonReply(Value::dictionary({{"response", "SessionSuccess"}})),
         std::nullopt, "Could not start session for unknown reason"},
        {"a number", std::nullopt, session(Value(42)), std::nullopt,
         "Could not start session for unknown reason"},
        {"a slash", std::nullopt, session("a/b"), std::nullopt, "Could not start session for unknown reason"},
        {"CR LF", std::nullopt, session("a\r\nb"), std::nullopt,
         "Could not start session for unknown reason"},
        {"129 characters", std::nullopt, session(tooLong), std::nullopt,
         "Could not start session for unknown reason"},
        {"128 characters", std::nullopt, session(tooLong.substr(1)), tooLong.substr(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Set for every case, absent included, so that the previous case's session does not carry
        // over.
        setPreference(kVKRCurrentSessionIDKey, c.stored);
        // A prepared reply serves a single request: the case without one follows several "X-1"
        // replies and still expects "session-1".
        if (c.reply)
            server_->answer(Route::Session, *c.reply);
        // Several cases expect the same message, so the count is compared with its value before
        // the call. The "\x01" stands in when no fragment is given, because a string_view cannot
        // be made from a null pointer.
        const size_t before = logged(c.logs ? c.logs : "\x01");
        EXPECT_EQ(getSessionID(), c.expected);
        if (c.logs) {
            EXPECT_EQ(logged(c.logs), before + 1);
        }
    }
    // One request per case: a stored session does not spare the exchange, and a refused reply is
    // not retried.
    EXPECT_EQ(server_->requests(Route::Session).size(), cases.size());
}

TEST_F(TolvanceTest, TransportFailuresAreLoggedWithTheirError) {
    setPreference(kVKRCustomServerURLKey, Value("http://diagnostics.invalid/velomar/v1.01/"));
    EXPECT_EQ(getSessionID(), std::nullopt);
    EXPECT_EQ(logged("Could not start session: "), 1u);
    EXPECT_EQ(logged("Code=-1022"), 1u) << "plain http only to loopback";

    setPreference(kVKRCustomServerURLKey, Value(server_->baseURL()));
    server_->refuse();
    EXPECT_EQ(getSessionID(), std::nullopt);
    // The log is not cleared between the two halves, so the general message counts both failures
    // while each error code appears once.
    EXPECT_EQ(logged("Could not start session: "), 2u);
    EXPECT_EQ(logged("Code=-1004"), 1u);
    EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(TolvanceTest, ASilentServerGivesNoneAfterSixtySecondsAndItsLateReplyChangesNothing) {
    auto held = std::make_shared<testing_http::Release>();
    server_->fault(Route::Session, testing_http::Fault::delayed(held));
    // getSessionID blocks until it has an answer, so it runs on another thread while this one
    // moves the virtual clock.
    auto answer = std::async(std::launch::async, [] { return getSessionID(); });
    // Time may move only after the request has arrived: if the clock jumped earlier, the wait
    // could start after the jump and its end would not be reached.
    ASSERT_TRUE(held->waitForArrivals(1));
    // The bound was set before the request went out.
    platform::Clock::advance(kVKRSessionAnswerWait);
    EXPECT_EQ(answer.get(), std::nullopt);
    EXPECT_EQ(logged("Could not start session: "), 1u);
    EXPECT_EQ(logged("Code=-1001"), 1u);

    held->release();
    // Waits until the server has recorded the released request, so that the checks below run after
    // the late reply and not before it.
    ASSERT_TRUE(server_->waitForRequests(1));
    EXPECT_EQ(VKRConnectionManager::sharedInstance().sessionIdStr(), std::nullopt)
        << "the late reply lands nowhere";
    EXPECT_EQ(getSessionID(), "session-1") << "the service goes on answering";
}

TEST_F(TolvanceTest, APhoneWithoutAUsableSerialSendsNothing) {
    const std::vector<std::pair<const char *, std::optional<Value>>> cases = {
        {"missing", std::nullopt}, {"empty", Value("")}, {"not text", Value(12)}};
    for (const auto &[why, serial] : cases) {
        SCOPED_TRACE(why);
        setPhoneSerial(serial);
        EXPECT_EQ(getSessionID(), std::nullopt);
    }
    // Counted once after the loop: three cases, three records, and no request because the serial
    // is read before anything is sent.
    EXPECT_EQ(logged("Could not read the device serial number"), cases.size());
    EXPECT_EQ(server_->requestCount(), 0u);
}

} // namespace
} // namespace tolvance_test
