// Notification centres: order, filters, queued delivery and removal while a post is running.
#include <foundation/notification_center.h>

#include <dispatch/queue.h>
#include <testing/gate.h>
#include <testing/notification_recorder.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace platform;

TEST(NotificationCenterTest, ObserversRunInRegistrationOrderOnThePoster) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto a = center.addObserver("N", nullptr, [&](const Notification &) { calls.push_back("a"); });
    // Without a name the observer hears every post. It keeps its place between a and b, so named
    // and unnamed observers share one order.
    auto all = center.addObserver(std::nullopt, nullptr,
                                  [&](const Notification &n) { calls.push_back("all:" + n.name); });
    auto b = center.addObserver("N", nullptr, [&](const Notification &) { calls.push_back("b"); });
    center.post("N");
    center.post("Other");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "all:N", "b", "all:Other"}));
}

TEST(NotificationCenterTest, ObjectFilterComparesIdentity) {
    NotificationCenter center;
    // Both hold 0, so a filter that compared values instead of addresses would let the post from
    // other through.
    int sender = 0, other = 0;
    testing_support::NotificationRecorder fromSender(center, "N", &sender);
    testing_support::NotificationRecorder fromAny(center, "N");
    center.post("N", &sender, Value::dictionary({{"k", 1}}));
    center.post("N", &other);
    center.post("N");
    ASSERT_EQ(fromSender.notifications().size(), 1u);
    EXPECT_EQ(fromSender.notifications()[0].userInfo, Value::dictionary({{"k", 1}}));
    // All three posts arrive here, including the one with no object, which the filtered recorder
    // must not receive.
    EXPECT_EQ(fromAny.count("N"), 3u);
}

TEST(NotificationCenterTest, QueuedDeliveryNeverMakesThePosterWait) {
    NotificationCenter center;
    auto queue = Queue::serial("observer");
    testing_support::Gate gate;
    queue->async([&] { gate.pass(); }); // holds the queue until the post has returned
    // Atomic because the block runs on the queue's thread while the test reads the values from its
    // own.
    std::atomic<int> delivered{0};
    std::atomic<bool> onQueue{false};
    auto token = center.addObserver(
        "N", nullptr,
        [&](const Notification &) {
            onQueue = queue->isCurrent();
            ++delivered;
        },
        queue);
    center.post("N");
    // The queue is still held at the gate, so 0 is certain and not a matter of timing. A post that
    // waited for delivery would hang here, as the gate opens only afterwards.
    EXPECT_EQ(delivered, 0);
    gate.open();
    // The queue is serial, so an empty sync returns only after the delivery queued before it has
    // run.
    queue->sync([] {});
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(onQueue);

    // Posted from the observer's own queue: it runs inline, before post returns.
    queue->sync([&] {
        // Waiting for a block queued behind the current one would deadlock, so a poster already on
        // the queue has to be served directly.
        center.post("N");
        EXPECT_EQ(delivered, 2);
    });
}

TEST(NotificationCenterTest, RemovedObserversAreNotCalledAgain) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // Declared before the first observer so that its block can refer to the token, which is filled
    // in once the second observer is registered.
    ObserverToken second;
    auto first = center.addObserver("N", nullptr, [&](const Notification &) {
        calls.push_back("first");
        second.remove(); // during the post that would reach it next
    });
    second = center.addObserver("N", nullptr, [&](const Notification &) { calls.push_back("second"); });
    ObserverToken self;
    self = center.addObserver("N", nullptr, [&](const Notification &) {
        calls.push_back("self");
        // Removes the observer whose block is running at that moment; the current call still
        // finishes.
        self.remove();
    });
    center.post("N");
    center.post("N");
    // In the first post, first removes second before its turn, then self runs and removes itself.
    // Only first is left for the second post.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "first"}));
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenterTest, RemovalCancelsAQueuedDelivery) {
    NotificationCenter center;
    auto queue = Queue::serial("observer");
    testing_support::Gate gate;
    // Holds the queue so that the delivery is certain to be still waiting when the token is
    // removed.
    queue->async([&] { gate.pass(); });
    std::atomic<int> delivered{0};
    auto token = center.addObserver(
        "N", nullptr, [&](const Notification &) { ++delivered; }, queue);
    center.post("N");
    token.remove();
    gate.open();
    // A delivery that had not been cancelled would have run by the time this returns.
    queue->sync([] {});
    EXPECT_EQ(delivered, 0);
}

} // namespace
