// Delivery as the reader thread does it: a message's handler may run on the reader itself when its
// queue is idle, and large data values are read into values of their own. What must hold either
// way: every value arrives whole and the same, events keep their order, and a handler that waits for
// a frame of its own connection (a call back to its client) still gets it, on either clock.
#include <xpc/connection.h>
#include <xpc/in_process.h>
#include <xpc/listener.h>

#include <dispatch/semaphore.h>
#include <testing/virtual_clock.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::xpc;

namespace {

// A listener whose peers answer each request with what `answer` makes of it (nothing: no reply).
class Server {
public:
    using Answer = std::function<std::optional<Message>(const ConnectionRef &peer, const Message &request)>;

    Server(std::string name, Answer answer, QueueRef queue = Queue::serial("server")) {
        listener_ = Listener::create(std::move(name), std::move(queue)).value();
        listener_->setEventHandler([answer = std::move(answer)](const ListenerEvent &event) {
            if (!event.connection)
                return;
            std::weak_ptr<Connection> weak = event.connection;
            event.connection->setEventHandler([answer, weak](const Event &e) {
                auto peer = weak.lock();
                if (!peer || !e.message())
                    return;
                if (auto reply = answer(peer, *e.message()))
                    (void)peer->reply(*e.message(), *reply);
            });
            event.connection->resume();
        });
        listener_->resume();
    }
    ~Server() { listener_->cancel(); }

private:
    ListenerRef listener_;
};

Message echo(const Message &request) { return Message::fromWire(request.value(), {}); }

// A client whose own handler answers the server's calls back with {"answer": "yes"}.
ConnectionRef answeringClient(const std::string &name) {
    auto connection = Connection::create(name);
    std::weak_ptr<Connection> weak = connection;
    connection->setEventHandler([weak](const Event &e) {
        if (auto self = weak.lock(); self && e.message() && e.message()->wantsReply())
            (void)self->reply(*e.message(), Message().setString("answer", "yes"));
    });
    connection->resume();
    return connection;
}

class InPlaceTest : public ::testing::Test {
protected:
    void SetUp() override { InProcess::enable(); }
    void TearDown() override { InProcess::disable(); }
};

Data pattern(size_t size, uint8_t seed) {
    Data d(size);
    for (size_t i = 0; i < size; ++i)
        d[i] = static_cast<uint8_t>(seed + i * 7);
    return d;
}

} // namespace

TEST_F(InPlaceTest, LargeDataArrivesWholeWhereverItLies) {
    Server server("test.inplace.large", [](const ConnectionRef &, const Message &m) { return echo(m); });
    auto connection = Connection::create("test.inplace.large");
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    // Bytes early in the body that read as a data object's marker and a count of 64 KiB, inside a text.
    std::string decoy =
        std::string(100, 'x') + std::string("\x4F\x12\x00\x01\x00\x00", 6) + std::string(70000, 'y');
    Message manyKeys;
    for (int i = 0; i < 400; ++i)
        manyKeys.setString("key" + std::to_string(1000 + i), std::string(12, 'k'));
    manyKeys.setData("zz-payload", pattern(200 << 10, 3)); // starts past the leading bytes
    struct Case {
        const char *name;
        Message message;
    } cases[] = {
        {"one megabyte", Message().setData("payload", pattern(1 << 20, 1))},
        {"a little less, into the bytes zeroed ahead",
         Message().setData("payload", pattern((1 << 20) - 999, 8))},
        {"just under the size read in parts", Message().setData("payload", pattern((64 << 10) - 64, 2))},
        {"after many small values", manyKeys},
        {"two large values",
         Message().setData("a", pattern(300 << 10, 4)).setData("b", pattern(300 << 10, 5))},
        {"inside an array",
         Message().set("list", Value::array({Value(pattern(100 << 10, 6)), Value(1), Value("t")}))},
        {"a text that looks like data", Message().setString("text", decoy).setData("small", pattern(40, 7))},
        {"large text", Message().setString("text", std::string(1 << 20, 'q'))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Event reply = connection->sendWithReplySync(c.message);
        ASSERT_TRUE(reply.message());
        EXPECT_TRUE(reply.message()->value() == c.message.value());
    }
}

TEST_F(InPlaceTest, HandlerCallsItsClientBackAndWaitsForTheAnswer) {
    // Synchronously, and by a reply handler and a semaphore: either way the answer is a frame of the
    // very connection whose reader may be running the handler.
    Server server("test.inplace.callback",
                  [](const ConnectionRef &peer, const Message &request) -> std::optional<Message> {
                      if (request.boolean("semaphore")) {
                          Semaphore answered;
                          std::string answer = "none";
                          peer->sendWithReply(
                              Message().setString("question", "?"), Queue::global(), [&](const Event &e) {
                                  if (const std::string *text =
                                          e.message() ? e.message()->string("answer") : nullptr)
                                      answer = *text;
                                  answered.signal();
                              });
                          answered.wait();
                          return Message().setString("relayed", answer);
                      }
                      Event back = peer->sendWithReplySync(Message().setString("question", "?"));
                      const std::string *answer = back.message() ? back.message()->string("answer") : nullptr;
                      return Message().setString("relayed", answer ? *answer : "none");
                  });
    for (bool virtualClock : {false, true}) {
        SCOPED_TRACE(virtualClock ? "virtual clock" : "real clock");
        std::optional<testing_support::VirtualClockScope> scope;
        if (virtualClock)
            scope.emplace();
        auto connection = answeringClient("test.inplace.callback");
        for (bool semaphore : {false, true}) {
            Event reply = connection->sendWithReplySync(Message().setBool("semaphore", semaphore));
            ASSERT_TRUE(reply.message());
            const std::string *relayed = reply.message()->string("relayed");
            EXPECT_EQ(relayed ? *relayed : "", "yes");
        }
        connection->cancel();
    }
}

TEST_F(InPlaceTest, EventsKeepTheirOrderAcrossHandlersThatWait) {
    // Every tenth message makes the handler wait for its client, handing the socket to a new reader
    // while later messages queue behind it; the last one is answered once all came through.
    std::mutex mutex;
    std::vector<int64_t> seen;
    Server server("test.inplace.order",
                  [&](const ConnectionRef &peer, const Message &m) -> std::optional<Message> {
                      int64_t n = m.int64("n").value_or(-1);
                      if (n % 10 == 0)
                          (void)peer->sendWithReplySync(Message().setString("question", "?"));
                      std::lock_guard lock(mutex);
                      seen.push_back(n);
                      if (!m.wantsReply())
                          return std::nullopt;
                      return Message().setInt64("count", static_cast<int64_t>(seen.size()));
                  });
    auto connection = answeringClient("test.inplace.order");
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(connection->send(Message().setInt64("n", i)).ok());
    Event last = connection->sendWithReplySync(Message().setInt64("n", kCount));
    ASSERT_TRUE(last.message());
    EXPECT_EQ(last.message()->int64("count"), kCount + 1);
    std::lock_guard lock(mutex);
    std::vector<int64_t> expected(kCount + 1);
    for (int i = 0; i <= kCount; ++i)
        expected[i] = i;
    EXPECT_EQ(seen, expected);
}
