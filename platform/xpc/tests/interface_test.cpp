// Exported interfaces in one process: reply blocks, one-way calls, calls back through the client's
// exported object, a proxy handed back as a reply argument, and archives checked against the allow-list.
#include "inbox.h"

#include <xpc/in_process.h>
#include <xpc/interface.h>
#include <xpc/listener.h>

#include <foundation/keyed_archive.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace platform;
using namespace platform::xpc;
using xpctest::Inbox;

namespace {

// Wraps a plain value under the key "v", because an Inbox stores events; the tests read it back
// from the message with ["v"].
Event note(Value v) { return Event::message(Message(Value::dictionary({{"v", std::move(v)}}))); }

// Runs both ends in one process. Calls go from client_ to an object exported by the listener's
// side, and "ping" goes the other way. Each handler records what it got in an Inbox, which the
// test thread waits on.
class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        InProcess::enable();
        callback_ = Interface::make("TestCallback");
        callback_->add("ping", {ArgumentKind::value()});
        helper_ = Interface::make("TestHelper");
        helper_->add("add", {ArgumentKind::value(), ArgumentKind::value()},
                     std::vector{ArgumentKind::value()});
        service_ = Interface::make("TestService");
        // An operation declared with a second list answers with those kinds of argument. "note"
        // and "callMeBack" have none and are one-way, so their effect can only be seen through an
        // inbox.
        service_->add("echo", {ArgumentKind::value()}, std::vector{ArgumentKind::value()})
            .add("note", {ArgumentKind::value()})
            .add("record", {ArgumentKind::archived("Record", {"Record"})}, std::vector{ArgumentKind::value()})
            .add("makeHelper", {}, std::vector{ArgumentKind::proxy(helper_)})
            .add("callMeBack", {ArgumentKind::value()});

        auto listener = Listener::create("test.interface", Queue::serial("listener"));
        ASSERT_TRUE(listener.ok());
        listener_ = std::move(listener).value();
        listener_->setEventHandler([this](const ListenerEvent &event) {
            if (!event.connection)
                return;
            // Every accepted connection gets its own wrapper and its own exported object, while
            // the interfaces and inboxes are shared.
            auto server = InterfaceConnection::make(event.connection);
            server->setExportedInterface(service_);
            server->setRemoteObjectInterface(callback_);
            auto object = ExportedObject::make(service_);
            // The wrapper holds the object and the object holds its handlers, so a strong
            // reference in "callMeBack" would close a cycle.
            std::weak_ptr<InterfaceConnection> weak = server;
            object->on("echo", [](const Invocation &call) { call.reply({call.arguments()[0]}); })
                .on("note",
                    [notes = notes_](const Invocation &call) { notes.push(note(call.arguments()[0].value)); })
                .on("record",
                    [notes = notes_](const Invocation &call) {
                        // Recorded before the reply is sent. A test that has seen the reply can
                        // then count notes_ without waiting for it.
                        notes.push(note(call.arguments()[0].value));
                        call.reply({Value("stored")});
                    })
                .on("makeHelper",
                    [helperInterface = helper_](const Invocation &call) {
                        // A new helper is made for each call and goes into the reply as an object;
                        // the caller receives a proxy for it, as declared for "makeHelper".
                        auto helper = ExportedObject::make(helperInterface);
                        helper->on("add", [](const Invocation &add) {
                            add.reply({Value(*add.arguments()[0].value.asInt64() +
                                             *add.arguments()[1].value.asInt64())});
                        });
                        call.reply({Argument(helper)});
                    })
                .on("callMeBack", [weak](const Invocation &call) {
                    if (auto self = weak.lock())
                        self->remoteObjectProxy()->call("ping", {call.arguments()[0]});
                });
            server->setExportedObject(object);
            {
                // Keeps the wrapper alive after this handler returns and lets a test end the
                // connection from the server's side. The handler runs on the listener's queue,
                // hence the lock.
                std::lock_guard lock(mutex_);
                servers_.push_back(server);
            }
            server->resume();
        });
        listener_->resume();

        client_ = InterfaceConnection::make(Connection::create("test.interface"));
        client_->setRemoteObjectInterface(service_);
        client_->setExportedInterface(callback_);
        auto callbackObject = ExportedObject::make(callback_);
        // The inboxes are captured as copies that share one state, not through the fixture, so a
        // late call doesn't touch a destroyed test.
        callbackObject->on("ping", [pings = pings_](const Invocation &call) {
            pings.push(note(call.arguments()[0].value));
        });
        client_->setExportedObject(callbackObject);
        client_->setInvalidationHandler(
            [ended = ended_] { ended.push(Event::error(ConnectionError::Invalid)); });
        // Resumed last, once the interfaces, the exported object and the invalidation handler are
        // in place.
        client_->resume();
    }
    void TearDown() override {
        // Both ends are shut down before in-process delivery is switched off.
        client_->invalidate();
        listener_->cancel();
        InProcess::disable();
    }
    RemoteProxyRef proxy() {
        // A call that fails ends up here and not in its reply block, so tests wait on errors_ to
        // see a refusal.
        return client_->remoteObjectProxy([errors = errors_](const Error &error) {
            errors.push(Event::message(Message().setString("error", error.localizedDescription())));
        });
    }

    std::shared_ptr<Interface> service_, callback_, helper_;
    ListenerRef listener_;
    // Guards servers_ alone; each Inbox has a lock of its own.
    std::mutex mutex_;
    std::vector<InterfaceConnectionRef> servers_;
    InterfaceConnectionRef client_;
    Inbox notes_, pings_, errors_, ended_, replies_;
};

} // namespace

TEST_F(InterfaceTest, ReplyOneWayAndCallBack) {
    proxy()->call("echo", {Value("hello")},
                  [replies = replies_](const Arguments &args) { replies.push(note(args[0].value)); });
    ASSERT_TRUE(replies_.waitFor(1));
    EXPECT_EQ(replies_.at(0).message()->value()["v"], Value("hello"));

    // No reply block exists for a one-way call, so the test waits for the note the server's object
    // leaves.
    proxy()->call("note", {Value(7)});
    ASSERT_TRUE(notes_.waitFor(1));
    EXPECT_EQ(notes_.at(0).message()->value()["v"], Value(7));

    // The value makes a full circle: the client calls "callMeBack", the server calls "ping" on its
    // remote proxy, and the client's own object puts "back" into pings_.
    proxy()->call("callMeBack", {Value("back")});
    ASSERT_TRUE(pings_.waitFor(1));
    EXPECT_EQ(pings_.at(0).message()->value()["v"], Value("back"));
    EXPECT_EQ(errors_.size(), 0u);
}

TEST_F(InterfaceTest, ProxyHandedBackAsAReplyArgumentCanBeCalled) {
    // The inner block takes its own copy of the inbox, since it runs later, when the sum 2 + 3 = 5
    // arrives.
    proxy()->call("makeHelper", {}, [replies = replies_](const Arguments &args) {
        ASSERT_TRUE(args[0].proxy);
        args[0].proxy->call("add", {Value(2), Value(3)},
                            [replies](const Arguments &sum) { replies.push(note(sum[0].value)); });
    });
    ASSERT_TRUE(replies_.waitFor(1));
    EXPECT_EQ(replies_.at(0).message()->value()["v"], Value(5));
}

TEST_F(InterfaceTest, ArchivesOnlyOfAllowedClassesGetThrough) {
    Value record = archive::codedObject("Record", {{"title", "ok"}});
    proxy()->call("record", {record},
                  [replies = replies_](const Arguments &args) { replies.push(note(args[0].value)); });
    ASSERT_TRUE(replies_.waitFor(1));
    EXPECT_EQ(replies_.at(0).message()->value()["v"], Value("stored"));

    // The outer class is on the allow-list and only the nested one is not, so the refusal shows
    // that the check goes into the fields of an object.
    Value smuggled = archive::codedObject("Record", {{"inner", archive::codedObject("Evil", {{"x", 1}})}});
    proxy()->call("record", {smuggled},
                  [replies = replies_](const Arguments &) { replies.push(note("unexpected")); });
    ASSERT_TRUE(errors_.waitFor(1));
    EXPECT_EQ(notes_.size(), 1u); // only the first record reached the object
    EXPECT_EQ(replies_.size(), 1u);

    // Wrong argument count and unknown operations fail on the caller's side.
    proxy()->call("echo", {}, [](const Arguments &) {});
    proxy()->call("nonexistent", {});
    // Three errors in all: the refused archive, the "echo" call without its argument, and the
    // unknown operation.
    ASSERT_TRUE(errors_.waitFor(3));
}

TEST_F(InterfaceTest, InvalidationHandlerRunsWhenTheConnectionEnds) {
    proxy()->call("echo", {Value(1)},
                  [replies = replies_](const Arguments &args) { replies.push(note(args[0].value)); });
    // The reply proves that the server accepted the connection and listed its wrapper, so the loop
    // below has something to invalidate.
    ASSERT_TRUE(replies_.waitFor(1));
    {
        std::lock_guard lock(mutex_);
        for (auto &server : servers_)
            server->invalidate();
    }
    // Only the server's side was invalidated, so the event comes from the client noticing that its
    // peer is gone.
    ASSERT_TRUE(ended_.waitFor(1));
    EXPECT_EQ(ended_.at(0).error(), ConnectionError::Invalid);
}
