// The XPC server by name, in-process: an accepted peer's messages reach the peer-event handler on the
// server's queue, a refused peer is cancelled unheard, and a lost registration calls the auth-port
// handler.
#include <ZQKFoundation/xpc_server.h>

#include <xpc/in_process.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;
using namespace platform::xpc;

namespace {

// Runs server and client in one process over the in-process transport, with the main queue serving
// both, so tests must pump that queue to see any event.
class ZQKXPCServerTest : public ::testing::Test {
protected:
    void SetUp() override { InProcess::enable(); }
    void TearDown() override { InProcess::disable(); }
    // Copies the current process's identity and replaces only its entitlements, so the entitlement
    // is the one thing that differs between an accepted and a refused peer.
    void setEntitled(bool entitled) {
        PeerIdentity identity = *PeerIdentity::current();
        identity.entitlements = Value::dictionary({{"com.test.allowed", entitled}});
        InProcess::setPeerIdentity(identity);
    }
    std::shared_ptr<zqk::ZQKXPCServer> serve(const std::string &name) {
        zqk::ZQKXPCServer::Handlers handlers;
        handlers.acceptPeer = [](const ConnectionRef &c) {
            return c->peer() && c->peer()->hasEntitlement("com.test.allowed");
        };
        handlers.peerEvent = [this](const ConnectionRef &c, const Event &e) {
            // Error events carry no message, so they are neither counted nor answered.
            if (auto *m = e.message()) {
                ++messages_;
                (void)c->reply(*m, Message(Value::dictionary({{"ok", true}})));
            }
        };
        handlers.authPortDied = [this] { ++died_; };
        auto server = zqk::ZQKXPCServer::create(name, Queue::main(), std::move(handlers));
        EXPECT_TRUE(server.ok());
        (*server)->resume();
        return *server;
    }
    // Sends one message over a new connection and returns the reply or error event, or nullopt if
    // none came.
    std::optional<Event> ask(const std::string &name) {
        auto client = Connection::create(name);
        client->setEventHandler([](const Event &) {});
        client->resume();
        std::optional<Event> answer;
        client->sendWithReply(Message(Value::dictionary({{"q", 1}})), Queue::main(),
                              [&](const Event &e) { answer = e; });
        // Pumps until the answer arrives, with a bounded number of rounds so a lost reply fails
        // the test and does not hang it.
        for (int i = 0; i < 1000 && !answer; ++i)
            testing_support::DeviceEnvironment::runUntilIdle();
        client->cancel();
        return answer;
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    std::atomic<int> messages_{0}, died_{0};
};

} // namespace

TEST_F(ZQKXPCServerTest, EntitledPeersAreHeardAndOthersRefused) {
    auto server = serve("com.test.zqk.server");
    setEntitled(true);
    auto answer = ask("com.test.zqk.server");
    ASSERT_TRUE(answer && answer->message());
    EXPECT_EQ(answer->message()->boolean("ok"), true);
    EXPECT_EQ(messages_, 1);

    // The identity changes before the second ask, whose new connection goes through acceptPeer
    // afresh.
    setEntitled(false);
    answer = ask("com.test.zqk.server");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), ConnectionError::Invalid);
    // The count stays at 1: the refused peer's message never reached peerEvent, and the client saw
    // Invalid in place of a reply.
    EXPECT_EQ(messages_, 1);
}

TEST_F(ZQKXPCServerTest, ALostRegistrationCallsTheAuthPortHandler) {
    auto server = serve("com.test.zqk.lost");
    // The fault is set on a server already resumed, so it stands for a registration that is lost
    // later.
    InProcess::setFault("com.test.zqk.lost", InProcess::Fault::FailRegistration);
    for (int i = 0; i < 1000 && died_ == 0; ++i)
        testing_support::DeviceEnvironment::runUntilIdle();
    EXPECT_EQ(died_, 1);
}
