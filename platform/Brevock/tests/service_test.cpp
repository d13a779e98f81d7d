// The service side: the in-process form hands a socket pair to the checked-in handler, the
// connection closes once, and the test control takes its socket away.
#include <Brevock/service.h>
#include <Brevock/testing.h>

#include <xpc/in_process.h>
#include <xpc/service.h>

#include <foundation/clock.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>

#include <gtest/gtest.h>

#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

using namespace Brevock;
using platform::Value;

namespace {

// env_ is built before SetUp and destroyed after TearDown, so the in-process form is switched on
// and off within its lifetime.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { platform::xpc::InProcess::enable(); }
    void TearDown() override { platform::xpc::InProcess::disable(); }
    testing_support::DeviceEnvironment env_;
};

} // namespace

TEST_F(ServiceTest, AnInProcessHostReachesTheHandlerWithItsCheckInInformation) {
    // Guards what the handler hands over, as it may still be running while the test looks.
    std::mutex mutex;
    Value seenInfo;
    BrevockConnectionRef seen;
    auto checkIn =
        ServiceCheckIn::checkIn("com.corvane.test.brevock", [&](BrevockConnectionRef connection, Value info) {
            Value request;
            EXPECT_EQ(connection->receiveMessage(request), kReceiveSucceeded);
            EXPECT_EQ(connection->sendMessage(Value::dictionary({{"Echo", request}}), 200), 0);
            // The second close must have no effect; the closedCount() check below expects exactly
            // one more.
            connection->close();
            connection->close();
            EXPECT_EQ(connection->socket(), -1);
            EXPECT_EQ(connection->sendMessage(request, 200), EBADF);
            // Stored last, so a non-null `seen` tells the test that the handler has made all its
            // calls on the connection.
            std::lock_guard lock(mutex);
            seenInfo = info;
            seen = connection;
        });
    ASSERT_TRUE(checkIn.ok());
    // The count is shared by all connections of the process, so only the difference is compared.
    const uint64_t closedBefore = BrevockConnection::closedCount();
    auto host = connectInProcess("com.corvane.test.brevock",
                                 Value::dictionary({{kClientNameKey, "tests"}, {kHostIDKey, "HOST-1"}}));
    ASSERT_TRUE(host.ok());
    ASSERT_EQ(writeFrame(host->get(), Value::dictionary({{"Command", "Ping"}}), platform::seconds(1)), 0);
    Value answer;
    ASSERT_EQ(readFrame(host->get(), answer, platform::seconds(1)), kReceiveSucceeded);
    EXPECT_EQ(answer["Echo"]["Command"], Value("Ping"));
    // The answer sent before close() must still arrive, and only then the end of the stream.
    EXPECT_EQ(readFrame(host->get(), answer, platform::seconds(1)), kReceiveClosed);
    // The host can see the close before the handler has stored its results, hence the wait.
    // Afterwards seenInfo can be read without the lock, since the handler writes nothing more.
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(mutex);
        return seen != nullptr;
    }));
    EXPECT_EQ(seenInfo[kHostIDKey], Value("HOST-1"));
    EXPECT_EQ(BrevockConnection::closedCount(), closedBefore + 1);
    EXPECT_TRUE(testing_support::eventually([] { return platform::xpc::Service::transactionCount() == 0; }));

    // No handler checked in under this name, so connecting must fail instead of waiting.
    EXPECT_FALSE(connectInProcess("com.corvane.test.nobody", Value::dictionary()).ok());
}

TEST_F(ServiceTest, TheTestControlTakesTheSocketAway) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[0]);
    // Takes over pair[1], so the test closes only the other end. socket() still gives the
    // descriptor although the peer is gone.
    BrevockConnection connection{platform::xpc::FileDescriptor(pair[1])};
    EXPECT_GE(connection.socket(), 0);
    // The control acts on a connection that already exists and only hides its descriptor: after
    // reset() the same object shows it again.
    testkit::setNoSocket(true);
    EXPECT_EQ(connection.socket(), -1);
    testkit::reset();
    EXPECT_GE(connection.socket(), 0);
}
