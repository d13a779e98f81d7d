// How a finished transfer reaches the caller: the envelope decides, the HTTP status does not; no
// body, no JSON, no object and no success each give no reply; errors of the client's own, the
// transport's and a cancel end the exchange once.
#include "fixture.h"

#include <net/url_error.h>

#include <cmath>
#include <limits>

namespace diagnostics_test {
namespace {

using testing_diagserver::envelopeReply;
using testing_diagserver::Fault;
using testing_diagserver::jsonReply;
using testing_diagserver::rawReply;

class ReplyTest : public ClientTest {};

TEST_F(ReplyTest, TheEnvelopeDecidesWhatTheCallerGets) {
    // Nothing means that the caller gets neither a reply nor an error, which callers must treat as
    // a third outcome. DecoderError means no reply and an error from reading the JSON.
    enum Expect { Reply, Nothing, DecoderError };
    // The cases show which stage decides. The HTML page fails because it is not JSON, not because
    // of its 503, and a 500 with NoError passes. An array is read without trouble but is no
    // envelope, so it gives nothing, whereas a bare number is already refused by the reader. An
    // empty body is not handed on as a reading error.
    struct Case {
        const char *why;
        Route route;
        testing_diagserver::Reply answer;
        Expect expect;
    } cases[] = {
        {"NoError", Route::Results, envelopeReply(kNoError), Reply},
        {"RetryRequested", Route::Results, envelopeReply(kRetryRequested), Nothing},
        {"SessionInvalid", Route::Results, envelopeReply(kSessionInvalid), Nothing},
        {"ProfileSuccess on clientstatus", Route::ClientStatus,
         jsonReply(Value::dictionary({{"response", "ProfileSuccess"}})), Reply},
        {"a response that is no text", Route::Results, jsonReply(Value::dictionary({{"response", 1}})),
         Nothing},
        {"an empty status", Route::Results, jsonReply(Value::dictionary({{"status", Value::dictionary()}})),
         Nothing},
        {"a status without a code", Route::Results,
         jsonReply(Value::dictionary({{"status", Value::dictionary({{"reason", "x"}})}})), Nothing},
        {"an array", Route::Results,
         jsonReply(Value::array({Value::dictionary({{"response", "EnrollSuccess"}})})), Nothing},
        {"an empty body with 200", Route::Results, rawReply(""), Nothing},
        {"a body that is no JSON", Route::Results, rawReply("<html>busy</html>", 503), DecoderError},
        {"a bare number", Route::Results, rawReply("5"), DecoderError},
        {"500 with a successful envelope", Route::Results, envelopeReply(kNoError, Value::dictionary(), 500),
         Reply},
    };
    for (const auto &c : cases) {
        // The answer must be in place before the request goes out, and each pass replaces it for
        // its own route.
        server_->answer(c.route, c.answer);
        auto out = send(c.route == Route::ClientStatus ? "clientstatus" : "results", Value::dictionary());
        EXPECT_EQ(out.reply.has_value(), c.expect == Reply) << c.why;
        EXPECT_EQ(out.error.has_value(), c.expect == DecoderError) << c.why;
        // The second condition keeps a missing error from being dereferenced; that case has
        // already been reported by the line above.
        if (c.expect == DecoderError && out.error) {
            EXPECT_EQ(out.error->code(), platform::kPropertyListReadCorruptError) << c.why;
        }
    }
}

TEST_F(ReplyTest, ABodyJSONCannotCarrySendsNothing) {
    // JSON has no form for NaN, infinity, raw data or dates. Each value sits inside a dictionary,
    // so the check has to look below the top level.
    for (const Value &body : {Value(std::nan("")), Value(std::numeric_limits<double>::infinity()),
                              Value(platform::Data{1, 2}), Value(platform::Date{0})}) {
        auto out = send("results", Value::dictionary({{"value", body}}));
        EXPECT_FALSE(out.reply);
        ASSERT_TRUE(out.error);
        EXPECT_TRUE(out.error->is(VKRConnectionErrorDomain, VKRConnectionJSONSerializationError))
            << out.error->description();
    }
    // All four bodies were turned away before the transport, so the server never saw a request.
    EXPECT_EQ(server_->server().requestCount(), 0u);
}

TEST_F(ReplyTest, ATransportWithoutAnHTTPResponseGivesTheClientsOwnError) {
    auto transport = std::make_shared<Diagnostics::testing::ScriptedTransport>();
    // The body would pass as NoError on its own. That the call still fails shows that the missing
    // HTTP response is noticed before the envelope is read.
    transport->push({0, "{\"status\":{\"code\":\"NoError\"}}", std::nullopt, false});
    client_.setTransport(transport);
    auto out = send("results", Value::dictionary());
    EXPECT_FALSE(out.reply);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is(VKRConnectionErrorDomain, VKRConnectionHTTPError));
    EXPECT_EQ(out.error->localizedDescription(), "Error making http connection");
}

TEST_F(ReplyTest, TransportErrorsPassUnchanged) {
    // The cases run in order on one server: the first leaves it refusing connections, which is why
    // the second reopens it. The last reply is 17 << 20 = 17825792 bytes, above the limit of 16
    // MiB, or 16777216 bytes.
    struct Case {
        const char *why;
        std::function<void()> arrange;
        int64_t code;
    } cases[] = {
        {"refused", [&] { server_->refuse(); }, platform::net::URLErrorCannotConnectToHost},
        {"cut before the reply",
         [&] {
             server_->reopen();
             server_->fault(Route::Results, Fault::reset());
         },
         platform::net::URLErrorNetworkConnectionLost},
        {"a reply past 16 MiB", [&] { server_->fault(Route::Results, Fault::oversize(size_t(17) << 20)); },
         platform::net::URLErrorReplyLengthExceedsMaximum},
    };
    for (const auto &c : cases) {
        c.arrange();
        auto out = send("results", Value::dictionary());
        EXPECT_FALSE(out.reply) << c.why;
        ASSERT_TRUE(out.error) << c.why;
        EXPECT_EQ(out.error->domain(), platform::kURLErrorDomain) << c.why;
        EXPECT_EQ(out.error->code(), c.code) << c.why;
    }
}

TEST_F(ReplyTest, CancelEndsEveryExchangeOnceWithTheCancelError) {
    // The fault is set for two requests, so both exchanges hang and are still open when the cancel
    // comes.
    server_->fault(Route::Results, Fault::stall(), 2);
    std::atomic<int> calls{0};
    std::promise<std::vector<int64_t>> codes;
    // The completions hold the list and its mutex through shared pointers, so both stay alive as
    // long as a completion does. The promise and the counter are captured by reference and depend
    // on the test waiting.
    auto gathered = std::make_shared<std::vector<int64_t>>();
    auto lock = std::make_shared<std::mutex>();
    for (int i = 0; i < 2; ++i)
        client_.sendToEndpoint(
            "results", Value::dictionary(),
            [&, gathered, lock](const std::optional<Value> &reply, const std::optional<platform::Error> &e) {
                EXPECT_FALSE(reply);
                // The two completions may run at the same time on different threads, so the list
                // and the step that counts and publishes are guarded together.
                std::lock_guard hold(*lock);
                // A completion without an error would record 0, which shows up as a wrong code in
                // the comparison below.
                gathered->push_back(e ? e->code() : 0);
                // The promise can be set once, so it is set exactly at the second call. A third
                // call would leave it alone but raise the counter to 3, which the last check of
                // the test would catch.
                if (++calls == 2)
                    codes.set_value(*gathered);
            });
    // Both requests must have reached the server before the cancel; otherwise the test might
    // cancel an exchange that had not really begun.
    ASSERT_TRUE(server_->waitForArrivals(2));
    client_.cancelConnection();
    EXPECT_EQ(codes.get_future().get(),
              (std::vector<int64_t>{platform::net::URLErrorCancelled, platform::net::URLErrorCancelled}));
    // A later exchange ends after anything the cancelled ones could still deliver.
    EXPECT_TRUE(send("results", Value::dictionary()).reply);
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(ReplyTest, CompletionsRunOffTheCallersThread) {
    auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> ranOn;
    client_.sendToEndpoint("results", Value::dictionary(),
                           [&](const std::optional<Value> &, const std::optional<platform::Error> &) {
                               ranOn.set_value(std::this_thread::get_id());
                           });
    // Waiting on the future also keeps the promise alive until the completion has used it, since
    // the lambda captures it by reference.
    EXPECT_NE(ranOn.get_future().get(), caller);
    std::promise<std::thread::id> failedOn;
    // This body fails while it is being turned into JSON, before any network work. The error must
    // still not arrive inside the call, so a caller may hold a lock here that its completion also
    // takes.
    client_.sendToEndpoint("results", Value(std::nan("")),
                           [&](const std::optional<Value> &, const std::optional<platform::Error> &) {
                               failedOn.set_value(std::this_thread::get_id());
                           });
    EXPECT_NE(failedOn.get_future().get(), caller) << "also when nothing is sent";
}

// An error left from an earlier call is cleared whether the envelope is accepted or not, so a
// false result comes without an error. That is how a refused envelope ends as neither reply nor
// error in the table above.
TEST(ReplyEnvelope, ValidateResponseClearsTheErrorAndReadsTheEnvelopeOnly) {
    std::optional<platform::Error> error = platform::Error("x", 1);
    EXPECT_TRUE(
        VKRConnectionManager::validateResponse(Value::dictionary({{"response", "EnrollSuccess"}}), &error));
    EXPECT_FALSE(error);
    error = platform::Error("x", 1);
    // The status has to be a dictionary with a code in it; the text "NoError" in its place does
    // not count.
    EXPECT_FALSE(VKRConnectionManager::validateResponse(Value::dictionary({{"status", "NoError"}}), &error));
    EXPECT_FALSE(error);
    for (const char *text : {"SessionSuccess", "EnrollSuccess", "ProfileSuccess"})
        EXPECT_TRUE(VKRConnectionManager::validResponseString(text)) << text;
    // The comparison is case-sensitive.
    EXPECT_FALSE(VKRConnectionManager::validResponseString("sessionsuccess"));
}

} // namespace
} // namespace diagnostics_test
