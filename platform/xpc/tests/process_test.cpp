// Across processes: named sockets under the device root, the peer's identity from the kernel,
// entitlements from the recorded table, audit tokens of ended processes.
#include "device_root.h"
#include "inbox.h"

#include <xpc/connection.h>
#include <xpc/listener.h>
#include <xpc/peer.h>

#include <foundation/plist.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace platform::xpc;
using xpctest::Inbox;

namespace {

class ProcessTest : public xpctest::DeviceRootTest {
protected:
    void writeEntitlements(const Value &table, mode_t mode) {
        std::filesystem::create_directories(root_ / "etc/xpc");
        auto bytes = plist::write(table, plist::Format::XML);
        ASSERT_TRUE(bytes.ok());
        auto path = root_ / "etc/xpc/entitlements.plist";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the mode is set. The mode is left to chmod because the umask would trim it at
        // creation: 0666 under a umask of 022 would become 0644, and the table would no longer be
        // writable by others.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
        ::chmod(path.c_str(), mode);
    }

    // Listens on `name`, starts the echo program as a client of it, and answers the first
    // connection's identity.
    std::optional<PeerIdentity> identifyChild(const std::string &name, pid_t &child) {
        auto listener = Listener::create(name);
        EXPECT_TRUE(listener.ok());
        Inbox peers;
        // Keeps accepted connections referenced after the handler returns, so that the peer can
        // still be asked for below. The handler and this method both touch it, hence the mutex.
        std::vector<ConnectionRef> keep;
        std::mutex mutex;
        (*listener)->setEventHandler([&](const ListenerEvent &event) {
            if (!event.connection)
                return;
            // The connection holds its handler, so a handler holding the connection strongly would
            // be a cycle that keeps both alive. Errors carry no message and get no reply.
            std::weak_ptr<Connection> weak = event.connection;
            event.connection->setEventHandler([weak](const Event &e) {
                if (auto self = weak.lock(); self && e.message())
                    (void)self->reply(*e.message(), Message());
            });
            event.connection->resume();
            {
                std::lock_guard lock(mutex);
                keep.push_back(event.connection);
            }
            // Pushed after `keep` is filled: the wait below wakes on this event and then takes
            // `keep.front()`.
            peers.push(Event::message(Message()));
        });
        (*listener)->resume();
        child = spawn({program("xpc-echo-service"), "--connect", name});
        if (child <= 0)
            return std::nullopt;
        EXPECT_TRUE(peers.waitFor(1));
        // The child is reaped before its identity is returned, so callers hold the token of an
        // ended process, and peer() still has to answer for it.
        EXPECT_EQ(WEXITSTATUS(reap(child)), 0);
        std::lock_guard lock(mutex);
        // The wait above is only an EXPECT, so a child that never connected gets this far, and
        // front() on an empty vector is undefined.
        if (keep.empty())
            return std::nullopt;
        return keep.front()->peer();
    }
};

} // namespace

TEST_F(ProcessTest, EchoServiceAnswersAcrossProcessesAndServerDeathInterrupts) {
    pid_t server = spawn({program("xpc-echo-service"), "test.xp.echo"});
    ASSERT_GT(server, 0);
    ConnectionRef connection;
    Event reply = Event::error(ConnectionError::Invalid);
    // Until the child listens, connecting fails; each try is a fresh connection.
    for (int attempt = 0; attempt < 200000 && !reply.message(); ++attempt) {
        connection = Connection::create("test.xp.echo");
        connection->setEventHandler([](const Event &) {});
        connection->resume();
        reply = connection->sendWithReplySync(Message().setUInt64("u", 7).setInt64("s", -1));
    }
    ASSERT_TRUE(reply.message());
    EXPECT_EQ(reply.message()->uint64("u"), 7u);
    EXPECT_EQ(reply.message()->int64("s"), -1);

    Inbox events;
    // Replaces the handler that ignored everything, and does so before the kill, so that the
    // interruption lands in `events`.
    connection->setEventHandler(events.handler());
    ::kill(server, SIGKILL);
    reap(server);
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.at(0).error(), ConnectionError::Interrupted);
    // Nobody listens any more: the reconnect finds a stale socket and gives Invalid.
    EXPECT_EQ(connection->sendWithReplySync(Message()).error(), ConnectionError::Invalid);
}

TEST_F(ProcessTest, ListenerKnowsTheChildAndItsEntitlements) {
    // The table is keyed by the path of the peer's executable, so symbolic links and `..` are
    // resolved first; the same string is compared with `identity->executable` below.
    std::string exe = std::filesystem::canonical(program("xpc-echo-service")).string();
    writeEntitlements(Value::dictionary({{exe, Value::dictionary({{"com.corvane.test.allowed", true},
                                                                  {"com.corvane.test.text", "yes"}})}}),
                      0644);
    pid_t child = 0;
    auto identity = identifyChild("test.xp.who", child);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->pid, child);
    EXPECT_EQ(identity->uid, ::getuid());
    EXPECT_EQ(identity->gid, ::getgid());
    EXPECT_EQ(identity->executable, exe);
    EXPECT_TRUE(identity->hasEntitlement("com.corvane.test.allowed"));
    // Only boolean true counts, but the raw value is there.
    EXPECT_FALSE(identity->hasEntitlement("com.corvane.test.text"));
    EXPECT_EQ(identity->entitlement("com.corvane.test.text"), Value("yes"));
    EXPECT_FALSE(identity->entitlement("com.corvane.test.missing"));
    // The child has ended: its token resolves to nothing, even though it was real.
    EXPECT_FALSE(identityForAuditToken(identity->auditToken));
    EXPECT_FALSE(entitlementsForAuditToken(identity->auditToken));
}

TEST_F(ProcessTest, WritableTableIsIgnored) {
    std::string exe = std::filesystem::canonical(program("xpc-echo-service")).string();
    // The same boolean grant as in the test above, now with mode 0666, so its absence is down to
    // the mode and not to the contents.
    writeEntitlements(Value::dictionary({{exe, Value::dictionary({{"com.corvane.test.allowed", true}})}}),
                      0666);
    pid_t child = 0;
    auto identity = identifyChild("test.xp.writable", child);
    ASSERT_TRUE(identity);
    EXPECT_FALSE(identity->hasEntitlement("com.corvane.test.allowed"));
    EXPECT_EQ(entitlementsForExecutable(exe), Value(Value::Dictionary{}));
}

TEST_F(ProcessTest, TokenOfAReusedPidResolvesToNothing) {
    auto self = PeerIdentity::current();
    ASSERT_TRUE(self.ok());
    // The untouched token must resolve first; otherwise the refusal at the end would prove
    // nothing.
    auto resolved = identityForAuditToken(self->auditToken);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->pid, ::getpid());
    // Same pid, another start time: what a later process with this pid would present.
    AuditToken reused = self->auditToken;
    // XOR flips the lowest bit, so the byte differs from the real one whatever it was: 0x40
    // becomes 0x41, and 0x41 becomes 0x40.
    reused.bytes[16] ^= 0x01;
    EXPECT_FALSE(identityForAuditToken(reused));
}

TEST_F(ProcessTest, LongDeviceRootStillReachesItsSockets) {
    // The two directories add 122 characters with their separators, more than the 108 bytes a Unix
    // socket address has for its path on Linux, so the full path cannot be passed as it is. Each
    // name alone stays well under the usual limit of 255.
    auto deep = root_ / std::string(60, 'd') / std::string(60, 'e');
    std::filesystem::create_directories(deep);
    ::setenv("DEVICE_ROOT", deep.c_str(), 1);
    auto listener = Listener::create("test.xp.long");
    ASSERT_TRUE(listener.ok()) << listener.error().description();
    (*listener)->setEventHandler([](const ListenerEvent &event) {
        if (!event.connection)
            return;
        std::weak_ptr<Connection> weak = event.connection;
        event.connection->setEventHandler([weak](const Event &e) {
            if (auto self = weak.lock(); self && e.message())
                (void)self->reply(*e.message(), Message(e.message()->value()));
        });
        event.connection->resume();
    });
    (*listener)->resume();
    // A second listener on a live name fails; after the first goes, the stale socket is replaced.
    EXPECT_FALSE(Listener::create("test.xp.long").ok());
    // The refused second listener must have left the first one's socket in place, since the first
    // has to answer this connection.
    auto connection = Connection::create("test.xp.long");
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    Event reply = connection->sendWithReplySync(Message().setInt64("n", 3));
    ASSERT_TRUE(reply.message());
    EXPECT_EQ(reply.message()->int64("n"), 3);
}
