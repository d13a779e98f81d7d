// ZTFHTTPMethodInvocation against the loopback server kit: success and its empty body, a non-200
// status reported at once, cancel, error wrapping, untrusted TLS, the synchronous variant, and
// scheduling again in a mode.
#include "fixture.h"

#include <ZTFHTTPMethodInvocation.h>

#include <dispatch/run_loop.h>
#include <foundation/preferences.h>
#include <testing/http/server.h>
#include <testing/virtual_clock.h>

#include <future>
#include <thread>

using platform::Data;
using platform::Error;
using platform::RunLoop;
using testing_http::Fault;
using testing_http::Reply;
using testing_http::Server;

namespace {

// A run loop mode of the tests' own. Callbacks scheduled in it come in only while a test runs the
// loop in this mode, so a test can look at the invocation between invoke() and the answer.
constexpr const char *kMode = "ztf-test-mode";

// Writes each delegate call down as a short text, in order. One comparison of events then checks
// which callback came, how often and with which error code; a second callback after the first
// would show as an extra element.
class Recorder : public ZTFHTTPMethodInvocationDelegate {
public:
    void didFinishWithResult(ZTFHTTPMethodInvocation &, const std::optional<Data> &result) override {
        events.push_back("finish");
        body = result;
    }
    void didFailWithError(ZTFHTTPMethodInvocation &, const Error &e) override {
        events.push_back("fail " + std::to_string(e.code()));
        error = e;
    }
    std::vector<std::string> events;
    std::optional<Data> body;
    std::optional<Error> error;
};

// Drives an invocation on the test thread's own run loop: start() schedules and invokes it, and
// runUntilDone() turns the loop until the recorder holds an event. The recorder is handed over
// when the invocation is created, so a test with several cases must replace recorder_ before it
// builds the next invocation.
class HTTPInvocationTest : public ZTFTest {
protected:
    // The caller has to keep the returned pointer in a local until the exchange is over, even
    // where the test never reads it again.
    std::shared_ptr<ZTFHTTPMethodInvocation> start(const std::string &url,
                                                   std::shared_ptr<ZTFHTTPMethod> method) {
        auto invocation = ZTFHTTPMethodInvocation::invocationWithMethod(
            std::move(method), *platform::URL::fromString(url), 30, recorder_, false);
        invocation->scheduleInRunLoop(RunLoop::current(), kMode);
        invocation->invoke();
        return invocation;
    }
    // Bounded, so that a connection that never ends fails the test instead of hanging it.
    void runUntilDone() {
        // Stops at the first event, or after 1000 passes without one. Because it returns on that
        // first event, a test that must show that nothing follows has to run the loop once more
        // itself.
        for (int pass = 0; pass < 1000 && recorder_->events.empty(); ++pass)
            RunLoop::current().runInMode(kMode, platform::seconds(5), true);
        // A fatal assertion in a helper leaves only the helper: the failure is recorded, and the
        // test body goes on with its next line.
        ASSERT_FALSE(recorder_->events.empty());
    }
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(HTTPInvocationTest, SuccessSendsTheMethodAndGathersTheBody) {
    // Level 5 lets the debug entries through as well. The check below that the body stays out of
    // the log says more with them on than at the default level, which drops them.
    ASSERT_TRUE(platform::preferences::setValue(kZTFLogPreferencesKeyLogLevel, platform::Value(5),
                                                kZTFLogPreferencesAppID));
    auto kit = Server::start();
    kit->route("POST", "/auth", Reply::text("reply body"));
    auto method = ZTFHTTPMethod::methodWithName("POST", ZTFHTTPMethod::HeaderFields{{"X-Test", "1"}},
                                                Data{'s', 'e', 'c', 'r', 'e', 't'});
    auto invocation = start(kit->url("/auth"), method);
    EXPECT_TRUE(invocation->isWaitingForResponse());
    runUntilDone();
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"finish"});
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(recorder_->body, (Data{'r', 'e', 'p', 'l', 'y', ' ', 'b', 'o', 'd', 'y'}));
    EXPECT_FALSE(invocation->isWaitingForResponse());
    EXPECT_TRUE(invocation->isFinished());
    auto requests = kit->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-Test"), "1");
    EXPECT_EQ(requests[0].body, "secret");
    EXPECT_EQ(capture().count("secret"), 0u); // the body never reaches a log
    // Finding this entry also shows that the capture was taking entries when the count for the
    // body came out as zero.
    EXPECT_EQ(capture().count("Begins to load the data for the URL request POST " + kit->url("/auth")), 1u);
}

// Scheduling again in a mode replaces that mode's loop: the answer comes on the loop named last,
// never on the one it replaced (whose thread never runs the mode).
TEST_F(HTTPInvocationTest, SchedulingAgainInAModeReplacesTheLoop) {
    auto kit = Server::start();
    kit->route("GET", "/twice", Reply::text("ok"));
    // The first promise hands out the other thread's loop; the second keeps that thread alive, so
    // the pointer to its loop stays valid while the invocation may still refer to it.
    std::promise<RunLoop *> otherLoop;
    std::promise<void> release;
    std::thread other([&] {
        otherLoop.set_value(&RunLoop::current());
        release.get_future().wait();
    });
    RunLoop *elsewhere = otherLoop.get_future().get();
    auto invocation = ZTFHTTPMethodInvocation::invocationWithMethod(
        ZTFHTTPMethod::methodWithName("GET", std::nullopt, std::nullopt),
        *platform::URL::fromString(kit->url("/twice")), 30, recorder_, false);
    invocation->scheduleInRunLoop(*elsewhere, kMode);
    invocation->scheduleInRunLoop(RunLoop::current(), kMode);
    invocation->invoke();
    // Had the answer gone to the replaced loop, no event would come in here and the bounded wait
    // would fail the test.
    runUntilDone();
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"finish"});
    // The invocation goes first, while the other loop still exists. The promise must then be set
    // before join(), because the thread waits on it and join() would otherwise never return.
    invocation.reset();
    release.set_value();
    other.join();
}

// The invocation is held for the whole exchange: the connection holds its delegate weakly, and an
// invocation let go cancels its connection.
TEST_F(HTTPInvocationTest, AReplyLongerThanTheCapFailsBeforeItsBody) {
    ASSERT_TRUE(platform::preferences::setValue(kZTFLogPreferencesKeyLogLevel, platform::Value(5),
                                                kZTFLogPreferencesAppID));
    auto kit = Server::start();
    kit->route("POST", "/auth", Reply::text(std::string(1000, 'r')));
    struct Case {
        std::optional<platform::Value> cap;
        std::string outcome;
    };
    // The reply has 1000 bytes in each case, so the caps 1000 and 999 lie on either side of the
    // limit: 1000 is not more than 1000 and finishes, but is more than 999 and fails. The text
    // "999" acts like the number.
    const Case cases[] = {
        {std::nullopt, "finish"},          // the default is far above a service reply
        {platform::Value(1000), "finish"}, // exactly at the cap
        {platform::Value(999), "fail 65541"},
        {platform::Value(0), "finish"}, // not a cap: the default holds
        {platform::Value(-5), "finish"},
        {platform::Value("999"), "fail 65541"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cap ? platform::format("%@", *c.cap) : "none");
        ASSERT_TRUE(platform::preferences::setValue(kZTFHTTPMethodInvocationPreferencesKeyMaximumReplyLength,
                                                    c.cap, kZTFLogPreferencesAppID));
        // With the recorder of the previous case, runUntilDone() would find its old event and
        // return before this exchange had ended.
        recorder_ = std::make_shared<Recorder>();
        capture().clear();
        auto invocation = start(kit->url("/auth"), ZTFHTTPMethod::method());
        runUntilDone();
        // One more pass without waiting, so that a second callback already due would be recorded
        // and break the comparison below.
        RunLoop::current().runInMode(kMode, platform::Duration::zero(), false);
        EXPECT_EQ(recorder_->events, std::vector<std::string>{c.outcome});
        // A finished case has no error to dereference and no refusal in the log.
        if (c.outcome == "finish")
            continue;
        EXPECT_EQ(recorder_->error->domain(), kZTFHTTPMethodInvocationErrorDomain);
        // Both failing cases have a cap of 999, one stored as a number and one as text, so a
        // single expected message fits both.
        EXPECT_EQ(capture().count("Reply is longer than the 999 bytes allowed, 0 bytes of it received"), 1u);
        EXPECT_EQ(capture().count("Conection did receive data."), 0u);
    }
}

// The invocation's own check behind the connection's: what it does with a reply the connection
// let through.
TEST_F(HTTPInvocationTest, ItsOwnCheckRefusesWhatPassesTheCap) {
    ASSERT_TRUE(platform::preferences::setValue(kZTFLogPreferencesKeyLogLevel, platform::Value(5),
                                                kZTFLogPreferencesAppID));
    // This is 4194304, as the expected messages below spell out, so one byte more is 4194305.
    const size_t cap = kZTFHTTPMethodInvocationDefaultMaximumReplyLength;
    auto url = *platform::URL::fromString("http://127.0.0.1:9/auth");
    // Only an argument for the delegate methods. The test calls them by hand and never calls
    // invoke(), so it needs no server.
    auto connection =
        platform::net::URLConnection::connectionWithRequest(platform::net::URLRequest(url), {}, false);
    struct Case {
        std::optional<std::string> declared;
        std::vector<size_t> pieces;
        std::string logged;
    };
    // The first case is refused on its declared length alone. The second declares nothing and
    // grows: cap - 10 plus 10 is exactly the cap and still accepted, the next single byte makes
    // 4194305 and fails, and the last 5 bytes arrive after the refusal.
    const Case cases[] = {
        {std::to_string(cap + 1), {}, "Reply declares 4194305 bytes, more than the 4194304 bytes allowed"},
        {std::nullopt,
         {cap - 10, 10, 1, 5},
         "Reply body reached 4194305 bytes, more than the 4194304 bytes allowed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged);
        recorder_ = std::make_shared<Recorder>();
        capture().clear();
        auto invocation =
            ZTFHTTPMethodInvocation::invocationWithMethod(ZTFHTTPMethod::method(), url, 30, recorder_, false);
        platform::net::HeaderFields headers;
        if (c.declared)
            headers.emplace_back("Content-Length", *c.declared);
        // The status is 200, so only the length can cause a failure. In the first case no data
        // follows, so the failure has to come from this call.
        invocation->didReceiveResponse(*connection, platform::net::HTTPURLResponse(url, 200, headers));
        for (size_t piece : c.pieces)
            invocation->didReceiveData(*connection, Data(piece, 'r'));
        // A single event, although the second case goes on delivering data after it has failed;
        // the late piece must not report again.
        EXPECT_EQ(recorder_->events, std::vector<std::string>{"fail 65541"});
        EXPECT_EQ(capture().count(c.logged), 1u);
    }
}

TEST_F(HTTPInvocationTest, EmptyBodyFinishesWithNull) {
    auto kit = Server::start();
    kit->route("GET", "/empty", Reply::text(""));
    auto invocation = start(kit->url("/empty"),
                            ZTFHTTPMethod::methodWithName(kZTFHTTPMethodNameGET, std::nullopt, std::nullopt));
    runUntilDone();
    EXPECT_TRUE(invocation->isFinished());
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"finish"});
    // The recorder's body is also nullopt before any callback, so it is the "finish" event above
    // that proves the callback came.
    EXPECT_EQ(recorder_->body, std::nullopt);
}

TEST_F(HTTPInvocationTest, NotFoundFailsAtOnceAndNothingFollows) {
    auto kit = Server::start();
    kit->route("GET", "/missing", Reply::text(std::string(4 << 20, 'x'), 404));
    auto invocation =
        start(kit->url("/missing"), ZTFHTTPMethod::methodWithName("GET", std::nullopt, std::nullopt));
    runUntilDone();
    // The body is 4 << 20 = 4194304 bytes long. This pass gives whatever arrives of it after the
    // failure the chance to show up as a second event.
    RunLoop::current().runInMode(kMode, platform::Duration::zero(), false);
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"fail 65540"});
    EXPECT_EQ(recorder_->error->domain(), kZTFHTTPMethodInvocationErrorDomain);
    // The description is the platform's own text for the status code, not anything taken from the
    // reply.
    EXPECT_EQ(recorder_->error->localizedDescription(),
              platform::net::HTTPURLResponse::localizedStringForStatusCode(404));
    EXPECT_FALSE(invocation->isWaitingForResponse());
}

TEST_F(HTTPInvocationTest, CancelTellsNobody) {
    auto kit = Server::start();
    auto release = std::make_shared<testing_http::Release>();
    kit->route("GET", "/slow", Reply::text("late"));
    // The reply is held back until release() is called, which puts the cancel between the arrival
    // of the request and its answer.
    kit->fault("GET", "/slow", Fault::delayed(release));
    auto invocation =
        start(kit->url("/slow"), ZTFHTTPMethod::methodWithName("GET", std::nullopt, std::nullopt));
    // Without this wait the cancel could come before the request had reached the server, and no
    // exchange under way would be tested.
    ASSERT_TRUE(release->waitForArrivals(1));
    invocation->cancel();
    EXPECT_FALSE(invocation->isWaitingForResponse());
    release->release();
    // Runs the loop after the server was let go, so that a callback for the late reply would be
    // recorded if one were delivered.
    RunLoop::current().runInMode(kMode, platform::Duration::zero(), false);
    EXPECT_TRUE(recorder_->events.empty());
    // A cancelled invocation is neither waiting nor finished; isFinished() stays false, unlike
    // after a success.
    EXPECT_FALSE(invocation->isFinished());
}

TEST_F(HTTPInvocationTest, InvalidArgumentIsWrappedAndOthersPassUnchanged) {
    // The method can be null here because the invocation is never invoked; the errors are passed
    // straight to its delegate method.
    auto invocation = ZTFHTTPMethodInvocation::invocationWithMethod(
        nullptr, *platform::URL::fromString("http://127.0.0.1:1/"), 5, recorder_, false);
    auto connection = platform::net::URLConnection::connectionWithRequest(
        platform::net::URLRequest(*platform::URL::fromString("http://127.0.0.1:1/")), {});
    // POSIX code 22 is EINVAL, the invalid argument that is turned into the invocation's code
    // 65539. The URL error after it keeps its code -1004.
    invocation->didFailWithError(*connection, Error(platform::kPOSIXErrorDomain, 22));
    invocation->didFailWithError(*connection, Error(platform::kURLErrorDomain, -1004));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"fail 65539", "fail -1004"}));
    // The recorder keeps the latest error, so this is the domain of the second failure, passed on
    // as it was.
    EXPECT_EQ(recorder_->error->domain(), platform::kURLErrorDomain);
}

TEST_F(HTTPInvocationTest, SynchronousSuccessAndUntrustedServer) {
    auto kit = Server::start();
    kit->route("POST", "/sync", Reply::text("ok"));
    std::optional<Data> result;
    // The synchronous form uses neither recorder nor run loop mode: the error is the return value,
    // nullopt on success, and the body comes back through the last argument.
    auto error = ZTFHTTPMethodInvocation::invokeHTTPMethodSynchronously(
        ZTFHTTPMethod::method(), *platform::URL::fromString(kit->url("/sync")), {}, 10, &result);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(result, (Data{'o', 'k'}));

    Server::Options untrusted;
    untrusted.tls = true;
    // The server speaks TLS, but its anchor is not installed, so the client has no root to trust
    // its certificate by.
    untrusted.installAnchor = false;
    auto tls = Server::start(untrusted);
    tls->route("POST", "/sync", Reply::text("ok"));
    // The result still holds "ok" from the first call, so the nullopt expected below shows that a
    // failed call clears it.
    error = ZTFHTTPMethodInvocation::invokeHTTPMethodSynchronously(
        ZTFHTTPMethod::method(), *platform::URL::fromString(tls->url("/sync")), {}, 10, &result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1202);
    EXPECT_EQ(result, std::nullopt);
}

// The leak checker also guards this path: the connection cancelled at the deadline must not be
// kept alive by what its transfer reports afterwards.
TEST_F(HTTPInvocationTest, SynchronousSilentServerTimesOutOnTheVirtualClock) {
    // Opened before the first clock reading, so that both readings and the limit of 2 seconds are
    // on virtual time.
    testing_support::VirtualClockScope clock(testing_support::VirtualClockScope::kDefaultStart, true);
    auto kit = Server::start();
    kit->route("POST", "/silent", Reply::text("never"));
    // The server takes the request and never answers, which leaves the deadline as the way for the
    // call to end.
    kit->fault("POST", "/silent", Fault::stall());
    auto started = platform::Clock::monotonic();
    std::optional<Data> result;
    auto error = ZTFHTTPMethodInvocation::invokeHTTPMethodSynchronously(
        ZTFHTTPMethod::method(), *platform::URL::fromString(kit->url("/silent")), {}, 2, &result);
    double elapsed = platform::toSeconds(platform::Clock::monotonic() - started);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1001);
    EXPECT_EQ(result, std::nullopt);
    // The call may not give up before its 2 seconds are over, and may overrun them up to 5. The
    // 1e-6 leaves room for rounding in the conversion to double.
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LE(elapsed, 5.0 + 1e-6);
}

} // namespace
