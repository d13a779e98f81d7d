// The service's XPC side in process: who is served, one reply per call, concurrent callers each
// answered with their own exchange's session, and a caller gone mid-call.
#include "fixture.h"

#include <Tolvance/VKRTolvance.h>

#include <dispatch/semaphore.h>
#include <xpc/in_process.h>
#include <xpc/peer.h>

#include <atomic>
#include <set>

namespace tolvance_test {
namespace {

using Tolvance::kTolvanceClientEntitlement;
using Tolvance::kTolvanceServiceName;

// What one caller got: the reply (none for nil) or the connection's error.
struct Called {
    // The outer optional says whether a reply came, the inner one whether it held text. Outer set
    // and inner empty is a nil answer; outer empty means the call ended in an error.
    std::optional<std::optional<std::string>> reply;
    std::optional<platform::Error> error;
    // Counts replies and errors together, so a second callback of either kind shows as 2.
    int calls = 0;
};

class ServiceTest : public TolvanceTest {
protected:
    void SetUp() override {
        TolvanceTest::SetUp();
        platform::xpc::InProcess::enable();
        entitle(true);
        auto listener = Tolvance::startServiceListener(delegate_);
        ASSERT_TRUE(listener.ok()) << listener.error().description();
        listener_ = std::move(listener).value();
    }
    // Undoes SetUp in reverse: the listener is cancelled while the in-process transport still
    // exists, and the base fixture goes last.
    void TearDown() override {
        listener_->cancel();
        platform::xpc::InProcess::disable();
        TolvanceTest::TearDown();
    }

    // Replaces only the entitlements of the current identity. With false the dictionary stays
    // empty, so the key is absent and not merely false.
    static void entitle(bool entitled) {
        auto identity = platform::xpc::PeerIdentity::current();
        ASSERT_TRUE(identity.ok());
        identity->entitlements = Value::dictionary();
        if (entitled)
            identity->entitlements.set(kTolvanceClientEntitlement, true);
        platform::xpc::InProcess::setPeerIdentity(std::move(identity).value());
    }

    // A client connection, resumed.
    static platform::xpc::InterfaceConnectionRef connect() {
        // Each call makes a new connection, so a test can change the peer identity and have the
        // next connection judged by it.
        auto client =
            platform::xpc::InterfaceConnection::make(platform::xpc::Connection::create(kTolvanceServiceName));
        client->setRemoteObjectInterface(Tolvance::VKRTolvanceProtocol());
        client->resume();
        return client;
    }

    // One call, waited for until its reply or error (and the count of both, to see a second).
    static std::shared_ptr<Called> call(const platform::xpc::InterfaceConnectionRef &client,
                                        platform::Semaphore done) {
        // The callbacks can run after this method has returned, so they share ownership of the
        // result and its mutex instead of referring to locals.
        auto called = std::make_shared<Called>();
        auto mutex = std::make_shared<std::mutex>();
        auto proxy = client->remoteObjectProxy([called, mutex, done](const platform::Error &error) mutable {
            std::lock_guard lock(*mutex);
            // The first callback sees 0, stores its outcome and signals. Later ones only raise the
            // count, so each call gives exactly one signal and the waits in the tests match the
            // calls.
            if (called->calls++ == 0) {
                called->error = error;
                done.signal();
            }
        });
        proxy->call(Tolvance::kCheckAvailabilityWithReply, {},
                    [called, mutex, done](const platform::xpc::Arguments &reply) mutable {
                        std::lock_guard lock(*mutex);
                        if (called->calls++ == 0) {
                            const auto *text = reply.at(0).value.asText();
                            // Both branches make an optional string, so the assignment sets the
                            // outer optional even for nil. Assigning a bare nullopt would clear it
                            // and look like no reply.
                            called->reply = text ? std::optional<std::string>(*text) : std::nullopt;
                            done.signal();
                        }
                    });
        return called;
    }
    static Called callOnce() {
        platform::Semaphore done;
        auto client = connect();
        auto called = call(client, done);
        // The wait must come before invalidate, since a connection cut during a call ends in the
        // error handler.
        done.wait();
        client->invalidate();
        return *called;
    }

    std::shared_ptr<Tolvance::ServiceDelegate> delegate_ = std::make_shared<Tolvance::ServiceDelegate>();
    platform::xpc::ListenerRef listener_;
};

TEST_F(ServiceTest, AnEntitledCallerGetsTheAnswerOnceAndOthersAreRefusedBeforeAnyRequest) {
    auto first = callOnce();
    EXPECT_EQ(first.reply, std::optional<std::optional<std::string>>("session-1"));
    // Once the stored session equals the one the server answers, the caller gets the fixed text
    // kVKRInCurrentSession and not the identifier.
    setPreference(kVKRCurrentSessionIDKey, Value("session-1"));
    EXPECT_EQ(callOnce().reply, std::optional<std::optional<std::string>>(kVKRInCurrentSession));
    server_->answer(Route::Session, testing_diagserver::envelopeReply("SessionInvalid"));
    auto none = callOnce();
    ASSERT_TRUE(none.reply);
    EXPECT_EQ(*none.reply, std::nullopt) << "none arrives as nil";
    EXPECT_EQ(none.calls, 1);
    // Each of the three calls asked the server, including the one whose session was already
    // current.
    EXPECT_EQ(server_->requests(Route::Session).size(), 3u);

    // Only the boolean true admits a caller. The null stands for a missing key, while "yes" and 1
    // are present but of the wrong type.
    for (const auto &value : {Value(), Value("yes"), Value(1)}) {
        auto identity = platform::xpc::PeerIdentity::current();
        ASSERT_TRUE(identity.ok());
        identity->entitlements =
            value.isNull() ? Value::dictionary() : Value::dictionary({{kTolvanceClientEntitlement, value}});
        platform::xpc::InProcess::setPeerIdentity(std::move(identity).value());
        auto refused = callOnce();
        EXPECT_FALSE(refused.reply);
        EXPECT_TRUE(refused.error);
    }
    EXPECT_EQ(server_->requestCount(), 3u) << "nothing of a refused caller reaches the server";
    EXPECT_EQ(logged("Refused a connection from pid "), 3u);
    EXPECT_EQ(logged(kTolvanceClientEntitlement), 3u);
}

TEST_F(ServiceTest, ConcurrentCallersEachGetTheSessionOfTheirOwnExchange) {
    // Gives every exchange its own identifier, so a reply handed to the wrong caller cannot go
    // unnoticed.
    server_->setSessionPerCall(true);
    constexpr int kCallers = 20;
    platform::Semaphore done;
    std::vector<platform::xpc::InterfaceConnectionRef> clients;
    std::vector<std::shared_ptr<Called>> calls;
    // All 20 calls are sent before the first wait, so they can overlap.
    for (int i = 0; i < kCallers; ++i) {
        clients.push_back(connect());
        calls.push_back(call(clients.back(), done));
    }
    for (int i = 0; i < kCallers; ++i)
        done.wait();
    // Multisets ignore the order of arrival but keep duplicates, so a session answered twice would
    // not match the record.
    std::multiset<std::string> replies, recorded;
    for (const auto &called : calls) {
        ASSERT_TRUE(called->reply && *called->reply);
        EXPECT_EQ(called->calls, 1);
        replies.insert(**called->reply);
    }
    for (const auto &session : server_->sessionCalls())
        recorded.insert(session.sessionId.value_or(""));
    EXPECT_EQ(replies, recorded);
    // Equal multisets could still hold one identifier 20 times; the set shows that all 20 differ.
    EXPECT_EQ(std::set<std::string>(replies.begin(), replies.end()).size(), size_t(kCallers));
    for (const auto &client : clients)
        client->invalidate();
}

TEST_F(ServiceTest, ACallerGoneMidCallLeavesTheServiceAnsweringTheNext) {
    auto held = std::make_shared<testing_http::Release>();
    server_->fault(Route::Session, testing_http::Fault::delayed(held));
    platform::Semaphore done;
    auto gone = connect();
    auto goneCall = call(gone, done);
    // The request must have reached the server before the caller leaves, otherwise the call would
    // not be cut in the middle.
    ASSERT_TRUE(held->waitForArrivals(1));
    gone->invalidate();
    // Invalidating ends the pending call through its error handler, which gives this signal while
    // the server still holds its answer.
    done.wait();
    EXPECT_TRUE(goneCall->error);
    held->release();
    ASSERT_TRUE(server_->waitForRequests(1));

    EXPECT_EQ(callOnce().reply, std::optional<std::optional<std::string>>("session-1"));
    // Connections are dropped asynchronously, so the count is polled until it reaches 0.
    EXPECT_TRUE(eventually([&] { return delegate_->connectionCount() == 0; }));
}

} // namespace
} // namespace tolvance_test
