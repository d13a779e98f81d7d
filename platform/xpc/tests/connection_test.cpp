// Connections and listeners in one process: reply matching, progress then reply, the reply-once
// rule in every way a call can end, refusal and the in-process faults.
#include "inbox.h"

#include <xpc/connection.h>
#include <xpc/frame.h>
#include <xpc/in_process.h>
#include <xpc/listener.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace platform::xpc;
using xpctest::Inbox;

namespace {

// A server that answers {"n": x} with {"n": x}, after `progress` unsolicited messages; "silent"
// requests are held unanswered until the test lets go; "refuse" connections are cancelled.
class EchoServer {
public:
    // The listener is resumed before the constructor returns, so a client may connect as soon as
    // the object exists. In-process mode has to be on by then.
    explicit EchoServer(std::string name, int progress = 0) : progress_(progress) {
        auto created = Listener::create(std::move(name), Queue::serial("echo"));
        EXPECT_TRUE(created.ok());
        listener_ = std::move(created).value();
        listener_->setEventHandler([this](const ListenerEvent &event) {
            // An event without a connection says the listener lost its name. It is kept in lost_
            // for the registration fault test.
            if (!event.connection) {
                lost_.push(Event::error(ConnectionError::Invalid));
                return;
            }
            // Refusal comes before the peer gets a handler or is resumed, so no request on that
            // connection is ever read.
            if (refuse_) {
                event.connection->cancel();
                return;
            }
            auto peer = event.connection;
            // The connection stores this handler, so a strong reference captured in it would form
            // a cycle and keep the peer alive for good.
            std::weak_ptr<Connection> weak = peer;
            peer->setEventHandler([this, weak](const Event &e) {
                auto self = weak.lock();
                if (!self || !e.message())
                    return;
                const Message &request = *e.message();
                if (request.boolean("silent")) {
                    {
                        std::lock_guard lock(mutex_);
                        // The stored copy keeps the request open after the handler returns. It is
                        // stored before holding_ is signalled, so a test that has waited on
                        // holding_ can be sure releaseHeld finds it.
                        held_.push_back(request);
                    }
                    holding_.push(Event::message(Message()));
                    return;
                }
                // Progress goes out on the same connection ahead of the answer, which is what lets
                // a client check their order.
                for (int i = 0; i < progress_; ++i)
                    (void)self->send(Message().setInt64("progress", i));
                Message answer;
                answer.set("n", request.value()["n"]);
                (void)self->reply(request, answer);
                // A second answer to a request already answered, to show that the client sees just
                // the first.
                if (request.boolean("twice"))
                    (void)self->reply(request, answer);
            });
            peer->resume();
            peers_.fetch_add(1);
        });
        listener_->resume();
    }
    void setRefuse(bool refuse) { refuse_ = refuse; }
    // Drops the held requests without answering them. The lock is needed because the test's thread
    // calls this while a peer's handler may be adding to held_.
    void releaseHeld() {
        std::lock_guard lock(mutex_);
        held_.clear();
    }
    // Public so that a test can take the service down by resetting it while the server object,
    // which the handlers reach through `this`, stays alive.
    ListenerRef listener_;
    Inbox lost_;
    Inbox holding_; // one event per request held unanswered
    std::atomic<int> peers_{0};

private:
    int progress_;
    // Atomic because the test's thread sets it and the listener's handler reads it.
    std::atomic<bool> refuse_{false};
    std::mutex mutex_;
    std::vector<Message> held_;
};

// In-process mode is on for the length of one test. Servers and connections are locals of the test
// body, so they are gone before TearDown turns it off.
class InProcessTest : public ::testing::Test {
protected:
    void SetUp() override { InProcess::enable(); }
    void TearDown() override { InProcess::disable(); }
};

Message request(int64_t n) { return Message().setInt64("n", n); }

} // namespace

TEST_F(InProcessTest, InterleavedRequestsAreMatchedToTheirReplies) {
    EchoServer server("test.interleave");
    auto connection = Connection::create("test.interleave");
    Inbox events;
    connection->setEventHandler(events.handler());
    connection->resume();
    constexpr int kCount = 50;
    std::vector<Inbox> replies(kCount);
    // On a concurrent queue the reply handlers may run in any order, so each reply has to be
    // matched by its request and not by its position.
    auto queue = Queue::concurrent("replies");
    for (int i = 0; i < kCount; ++i)
        connection->sendWithReply(request(i), queue, replies[i].handler());
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(replies[i].waitFor(1));
        ASSERT_TRUE(replies[i].at(0).message());
        // Inbox i must hold number i; a reply handed to the wrong handler would show a different
        // number.
        EXPECT_EQ(replies[i].at(0).message()->int64("n"), i);
    }
    Event sync = connection->sendWithReplySync(request(77));
    ASSERT_TRUE(sync.message());
    EXPECT_EQ(sync.message()->int64("n"), 77);
}

TEST_F(InProcessTest, ProgressMessagesArriveBeforeTheReply) {
    EchoServer server("test.progress", 3);
    auto queue = Queue::serial("client");
    auto connection = Connection::create("test.progress", queue);
    Inbox all;
    connection->setEventHandler(all.handler());
    connection->resume();
    // Events and the reply share one inbox and one serial queue, so the index in `all` is the
    // order of arrival: progress 0, 1, 2 at 0 to 2 and the reply at 3. With separate queues that
    // order would prove nothing.
    connection->sendWithReply(request(9), queue, all.handler());
    ASSERT_TRUE(all.waitFor(4));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(all.at(i).message()->int64("progress"), i);
    EXPECT_EQ(all.at(3).message()->int64("n"), 9);
}

TEST_F(InProcessTest, ReplyHandlerRunsExactlyOnce) {
    // One way for a call to end. `arrange` changes the server, connection or message before
    // anything is sent; `after`, if set, acts once the server holds the request; an empty
    // `expected` means a normal reply.
    struct Case {
        const char *name;
        std::function<void(EchoServer &, ConnectionRef &, Message &)> arrange;
        std::function<void(EchoServer &, ConnectionRef &)> after;
        std::optional<ConnectionError> expected;
    } cases[] = {
        {"reply", [](EchoServer &, ConnectionRef &, Message &) {}, nullptr, std::nullopt},
        {"second reply dropped", [](EchoServer &, ConnectionRef &, Message &m) { m.setBool("twice", true); },
         nullptr, std::nullopt},
        {"server gone", [](EchoServer &, ConnectionRef &, Message &m) { m.setBool("silent", true); },
         [](EchoServer &s, ConnectionRef &) {
             // The listener goes first, so the name is no longer served when the held request is
             // dropped unanswered.
             s.listener_.reset();
             s.releaseHeld();
         },
         ConnectionError::Interrupted},
        {"refused", [](EchoServer &s, ConnectionRef &, Message &) { s.setRefuse(true); }, nullptr,
         ConnectionError::Invalid},
        {"oversize",
         [](EchoServer &, ConnectionRef &c, Message &m) {
             // The 4096-byte payload is over the 1024-byte limit set here, so the message cannot
             // be sent, yet its reply handler must still be told.
             c->setMaximumMessageSize(1024);
             m.setData("big", Data(4096, 1));
         },
         nullptr, ConnectionError::Invalid},
        {"silent then cancel", [](EchoServer &, ConnectionRef &, Message &m) { m.setBool("silent", true); },
         [](EchoServer &, ConnectionRef &c) { c->cancel(); }, ConnectionError::Invalid},
    };
    int index = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own for each case keeps the end of one server from touching the next.
        std::string name = "test.once." + std::to_string(index++);
        auto server = std::make_unique<EchoServer>(name);
        auto connection = Connection::create(name);
        connection->setEventHandler([](const Event &) {});
        Message m = request(1);
        // Must come before resume, so that a refusing server already refuses when the connection
        // reaches it.
        c.arrange(*server, connection, m);
        connection->resume();
        Inbox reply;
        connection->sendWithReply(m, Queue::serial("r"), reply.handler());
        if (c.after) {
            // The request must have reached the server before it goes away.
            ASSERT_TRUE(server->holding_.waitFor(1));
            c.after(*server, connection);
        }
        ASSERT_TRUE(reply.waitFor(1));
        if (c.expected) {
            EXPECT_EQ(reply.at(0).error(), c.expected);
        } else {
            ASSERT_TRUE(reply.at(0).message());
            EXPECT_EQ(reply.at(0).message()->int64("n"), 1);
        }
        // Nothing more comes, whatever else the server or the connection does.
        connection->cancel();
        server.reset();
        // The name has no server any more, so this call must fail. Making it before the count is
        // read also gives a stray second event a chance to show up.
        Event probe = Connection::create(name)->sendWithReplySync(request(2));
        EXPECT_TRUE(probe.isError());
        EXPECT_EQ(reply.size(), 1u);
    }
}

// On the real clock a synchronous caller reads its own reply: what the server sent before each reply
// still reaches the event handler in order, replies to others still find their handlers, and a
// connection ending under the caller ends its wait.
TEST_F(InProcessTest, SynchronousCallerReadingItsOwnReplyKeepsOrderAndEnds) {
    EchoServer server("test.selfread", 2);
    auto connection = Connection::create("test.selfread");
    Inbox events;
    connection->setEventHandler(events.handler());
    connection->resume();
    constexpr int kCount = 20;
    std::vector<Inbox> replies(kCount);
    // Sends from a second thread while this one makes synchronous calls on the same connection.
    // Numbers 100 to 119 here and 0 to 19 there cannot be mistaken for each other.
    std::thread asyncCaller([&] {
        for (int i = 0; i < kCount; ++i)
            connection->sendWithReply(request(100 + i), Queue::global(), replies[i].handler());
    });
    for (int i = 0; i < kCount; ++i) {
        Event reply = connection->sendWithReplySync(request(i));
        ASSERT_TRUE(reply.message());
        EXPECT_EQ(reply.message()->int64("n"), i);
    }
    // After the join every asynchronous request has been sent, so each inbox is sure to have a
    // reply due.
    asyncCaller.join();
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(replies[i].waitFor(1));
        EXPECT_EQ(replies[i].at(0).message()->int64("n"), 100 + i);
    }
    // 20 synchronous and 20 asynchronous requests with 2 progress messages each give 80 events.
    // The server sends both for one request before it takes the next, so the values alternate 0,
    // 1, 0, 1 whichever caller's request came first.
    ASSERT_TRUE(events.waitFor(4 * kCount));
    for (size_t i = 0; i < 4 * kCount; ++i)
        EXPECT_EQ(events.at(i).message()->int64("progress"), static_cast<int64_t>(i % 2)) << i;
    // A zero time-out gives up at once, and the late reply is dropped rather than delivered.
    EXPECT_EQ(connection->sendWithReplySync(Message().setBool("silent", true), Duration::zero()).error(),
              ConnectionError::TimedOut);

    struct Case {
        const char *name;
        // Run from another thread while the caller is blocked in its synchronous send.
        std::function<void(std::unique_ptr<EchoServer> &, const ConnectionRef &)> end;
        ConnectionError expected;
    } cases[] = {
        {"server gone",
         [](std::unique_ptr<EchoServer> &s, const ConnectionRef &) {
             // Only the listener is reset, not the server object, because its held requests and
             // inbox are still in use.
             s->listener_.reset();
             s->releaseHeld();
         },
         ConnectionError::Interrupted},
        {"cancelled", [](std::unique_ptr<EchoServer> &, const ConnectionRef &c) { c->cancel(); },
         ConnectionError::Invalid},
    };
    int index = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "test.selfread.end." + std::to_string(index++);
        auto silent = std::make_unique<EchoServer>(name);
        auto waiting = Connection::create(name);
        waiting->setEventHandler([](const Event &) {});
        waiting->resume();
        std::thread ender([&] {
            // Waiting for the request to be held makes the connection end under a caller already
            // waiting, not before its call.
            ASSERT_TRUE(silent->holding_.waitFor(1));
            c.end(silent, waiting);
        });
        EXPECT_EQ(waiting->sendWithReplySync(Message().setBool("silent", true)).error(), c.expected);
        // The thread uses `silent` and `waiting` by reference, so it must finish before they go
        // out of scope.
        ender.join();
    }
}

TEST_F(InProcessTest, UnknownNameIsInvalidAndInterruptedReconnects) {
    auto nobody = Connection::create("test.nobody");
    Inbox events;
    nobody->setEventHandler(events.handler());
    nobody->resume();
    // Nothing has been sent yet: resuming a connection to an unknown name is enough to bring the
    // error.
    ASSERT_TRUE(events.waitFor(1));
    EXPECT_EQ(events.at(0).error(), ConnectionError::Invalid);
    EXPECT_FALSE(nobody->send(request(1)).ok());

    auto server = std::make_unique<EchoServer>("test.relaunch");
    auto connection = Connection::create("test.relaunch");
    Inbox seen;
    connection->setEventHandler(seen.handler());
    connection->resume();
    // A full round trip first proves the connection was established, so losing the server counts
    // as Interrupted and not as the Invalid of an unknown name.
    ASSERT_TRUE(connection->sendWithReplySync(request(1)).message());
    server.reset(); // the server goes away ...
    ASSERT_TRUE(seen.waitFor(1));
    EXPECT_EQ(seen.at(0).error(), ConnectionError::Interrupted);
    server = std::make_unique<EchoServer>("test.relaunch"); // ... and comes back
    // The same connection object is used, with no new create or resume: after Interrupted the next
    // send connects again.
    Event again = connection->sendWithReplySync(request(2));
    ASSERT_TRUE(again.message());
    EXPECT_EQ(again.message()->int64("n"), 2);
}

TEST_F(InProcessTest, FaultsShowAsThePeerWouldSeeThem) {
    EchoServer drop("test.fault.drop");
    // Set before the client connects, so the fault is in place for its first request.
    InProcess::setFault("test.fault.drop", InProcess::Fault::DropMidCall);
    auto dropped = Connection::create("test.fault.drop");
    dropped->setEventHandler([](const Event &) {});
    dropped->resume();
    EXPECT_EQ(dropped->sendWithReplySync(request(1)).error(), ConnectionError::Interrupted);

    // Virtual time lets the five-second time-out below pass without a real wait.
    Clock::useVirtual();
    EchoServer silent("test.fault.silent");
    InProcess::setFault("test.fault.silent", InProcess::Fault::NeverReply);
    auto unanswered = Connection::create("test.fault.silent");
    unanswered->setEventHandler([](const Event &) {});
    unanswered->resume();
    uint64_t before = unansweredRequestCount();
    // Time moves once the sync send waits on the clock; the time-out then ends the wait (and the
    // hold its pending reply kept open).
    std::thread advancer([] {
        // Advancing too early would move the clock before the time-out is set; its deadline would
        // then lie five seconds after the new time, with nothing left to reach it.
        while (Clock::pendingDeadlines() == 0)
            std::this_thread::yield();
        // 30 seconds is well past the 5-second time-out, so one step is enough.
        Clock::advance(seconds(30));
    });
    EXPECT_EQ(unanswered->sendWithReplySync(request(1), seconds(5)).error(), ConnectionError::TimedOut);
    advancer.join();
    // A request that ended by time-out under this fault must not be counted as released
    // unanswered.
    EXPECT_EQ(unansweredRequestCount(), before);
    // TearDown only turns in-process mode off, so the test gives the real clock back itself.
    Clock::useReal();

    EchoServer odd("test.fault.odd");
    InProcess::setFault("test.fault.odd", InProcess::Fault::NonDictionaryEvent);
    auto oddClient = Connection::create("test.fault.odd");
    Inbox events;
    oddClient->setEventHandler(events.handler());
    oddClient->resume();
    ASSERT_TRUE(events.waitFor(1));
    // The event arrives as neither a message nor an error, and the handler still gets it.
    EXPECT_EQ(events.at(0).type(), Event::Type::Other);

    EchoServer lost("test.fault.registration");
    // The listener is already live here: it must be told of the loss through an event without a
    // connection, and creating one for the name must fail too.
    InProcess::setFault("test.fault.registration", InProcess::Fault::FailRegistration);
    ASSERT_TRUE(lost.lost_.waitFor(1));
    EXPECT_FALSE(Listener::create("test.fault.registration").ok());
}

TEST_F(InProcessTest, RequestReleasedUnansweredIsCounted) {
    auto queue = Queue::serial("unanswered");
    auto listener = Listener::create("test.unanswered", queue).value();
    Inbox seen;
    // Copies of an Inbox share their contents, so what the handlers push into theirs can be read
    // from `seen` here.
    listener->setEventHandler([seen](const ListenerEvent &event) {
        if (!event.connection)
            return;
        // Sees every message and answers none.
        event.connection->setEventHandler([seen](const Event &e) {
            if (e.message())
                seen.push(Event::message(Message()));
        });
        event.connection->resume();
    });
    listener->resume();
    // The count covers the whole process, so the test compares with its value now instead of with
    // zero.
    uint64_t before = unansweredRequestCount();
    auto connection = Connection::create("test.unanswered");
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    Inbox reply;
    connection->sendWithReply(request(1), nullptr, reply.handler());
    // A plain message between two requests: the server sees three messages, but only two of them
    // owe a reply, hence the rise of 2 checked below.
    ASSERT_TRUE(connection->send(request(2)).ok());
    connection->sendWithReply(request(3), nullptr, reply.handler());
    ASSERT_TRUE(seen.waitFor(3));
    // The handler has run for all three; the requests go once their blocks are done with them. The
    // plain message never owed a reply.
    for (int round = 0; round < 100000 && unansweredRequestCount() < before + 2; ++round)
        queue->sync([] {});
    EXPECT_EQ(unansweredRequestCount(), before + 2);
    // The connection and its listener are still up, so dropping the requests has not ended the
    // client's calls.
    EXPECT_EQ(reply.size(), 0u);
}

TEST_F(InProcessTest, SecondListenerForALiveNameFails) {
    EchoServer first("test.taken");
    // `first` is still alive and holds the name, so this must fail and leave it with its owner.
    auto second = Listener::create("test.taken");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code(), kXPCErrorNameInUse);
    // A name that would climb out of its folder is refused.
    EXPECT_FALSE(Listener::create("../escape").ok());
}
