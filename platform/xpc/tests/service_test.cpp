// Transactions, exit when clean, idle exit on the virtual clock, and the property-list transport.
#include "inbox.h"

#include <xpc/frame.h>
#include <xpc/in_process.h>
#include <xpc/plist_transport.h>
#include <xpc/service.h>

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using namespace platform::xpc;

namespace {

// Collects the statuses handed to the exit handler, so a test can assert on an exit and keep
// running. The mutex lets the handler be called from another thread than the one that reads
// exits().
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Service::setExitHandler([this](int status) {
            std::lock_guard lock(mutex_);
            exits_.push_back(status);
        });
    }
    void TearDown() override {
        // Idle exit, exit handler and clock are set through static calls and outlive the fixture,
        // so each is put back here. The handler captures this and must be gone before the fixture
        // is destroyed.
        Service::setIdleExit(Duration::zero());
        Service::setExitHandler(nullptr);
        Clock::useReal();
    }
    std::vector<int> exits() {
        std::lock_guard lock(mutex_);
        return exits_;
    }
    std::mutex mutex_;
    std::vector<int> exits_;
};

} // namespace

TEST_F(ServiceTest, ExitWhenCleanWaitsForTheLastTransaction) {
    {
        Transaction outer;
        Service::beginTransaction();
        // One from outer, one from the explicit begin; both forms feed the same count.
        EXPECT_EQ(Service::transactionCount(), 2u);
        Service::exitWhenClean(3);
        EXPECT_TRUE(exits().empty());
        Service::endTransaction();
        EXPECT_TRUE(exits().empty());
    }
    // The end of outer's scope closed the last transaction, and the status asked for earlier is
    // already recorded.
    EXPECT_EQ(exits(), std::vector<int>{3});
    Service::setExitHandler([this](int s) { exits_.push_back(s); });
    Service::exitWhenClean(4); // nothing open: at once
    EXPECT_EQ(exits(), (std::vector<int>{3, 4}));
}

// Idle time starts when busy ends, at virtual second 60, not when the limit was set: 60 s pass
// unpunished while it is open, second 89 is still short of 90, and second 91 is past it, giving a
// single exit with status 0.
TEST_F(ServiceTest, IdleExitCountsFromTheLastTransaction) {
    Clock::useVirtual();
    {
        Transaction busy;
        Service::setIdleExit(seconds(30));
        Clock::advance(seconds(60));
        EXPECT_TRUE(exits().empty());
    }
    Clock::advance(seconds(29));
    EXPECT_TRUE(exits().empty());
    Clock::advance(seconds(2));
    EXPECT_EQ(exits(), std::vector<int>{0});
}

TEST(PlistTransport, OpenSendReceiveWithTimeOutAndClose) {
    InProcess::enable();
    auto server = PlistServer::start(
        "test.plist", Queue::serial("plist"), [](const Value &request, const PeerIdentity &peer) {
            return std::optional<Value>(
                Value::dictionary({{"echo", request["q"]}, {"pid", static_cast<long long>(peer.pid)}}));
        });
    ASSERT_TRUE(server.ok());
    auto client = PlistClient::open("test.plist");
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE((*client)->send(Value::dictionary({{"q", "hi"}})).ok());
    auto answer = (*client)->receive();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ((*answer)["echo"], Value("hi"));
    // Client and server share this process, so the peer's pid is our own.
    EXPECT_EQ((*answer)["pid"].asInt64(), ::getpid());

    Clock::useVirtual();
    std::thread advancer([] {
        // Advancing before receive has registered its deadline would leave that deadline ahead of
        // a clock nobody moves again, and receive would hang. Once it is pending, 10 s passes the
        // 5 s limit.
        while (Clock::pendingDeadlines() == 0)
            std::this_thread::yield();
        Clock::advance(seconds(10));
    });
    auto nothing = (*client)->receive(seconds(5));
    advancer.join();
    Clock::useReal();
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().code(), kXPCErrorTimedOut);
    (*client)->close();
    // A closed client must report an invalid connection, not a timeout.
    auto closed = (*client)->receive(seconds(5));
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().code(), kXPCErrorConnectionInvalid);
    EXPECT_FALSE(PlistClient::open("test.plist.none").ok());
    InProcess::disable();
}
