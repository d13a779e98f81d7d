// Eight threads send while results, replies, failures and disconnects arrive: every reply callback
// runs exactly once, whatever ends its wait.
#include "fixture.h"

#include <thread>

using namespace fl_test;

TEST_F(ConnectionTest, EveryCallbackRunsOnceAmidResultsRepliesAndDisconnects) {
    constexpr int kThreads = 8;
    constexpr int kSendsPerThread = 40;
    echoOnWrist(fl::PING);
    Replies replies;
    std::vector<std::vector<fl::ReplyCallback>> callbacks(kThreads);
    for (auto &list : callbacks)
        for (int i = 0; i < kSendsPerThread; ++i)
            list.push_back(replies.callback());
    pair_->failAfterAcceptance(Side::Phone, 10);

    // Half of each thread's sends amid results and replies, the other half amid disconnects too.
    auto sendHalf = [&](int half) {
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([this, &callbacks, t, half] {
                for (int i = half * kSendsPerThread / 2; i < (half + 1) * kSendsPerThread / 2; ++i)
                    phone_->sendMessage(makeMessage(fl::PING, "hello"), std::nullopt,
                                        std::move(callbacks[t][i]));
            });
        return senders;
    };
    for (auto &sender : sendHalf(0))
        sender.join();
    auto senders = sendHalf(1);
    for (int round = 0; round < 2; ++round) {
        pair_->unlink();
        pair_->relink();
    }
    for (auto &sender : senders)
        sender.join();
    settle();
    advance(fl::kFLDefaultReplyTimeout);

    const auto calls = replies.calls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(kThreads * kSendsPerThread));
    size_t answered = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].size(), 1u) << "callback " << i;
        answered += calls[i].front().reply ? 1 : 0;
    }
    EXPECT_GT(answered, 0u);
}

// Send results are counted apart from the sends, and may come before a send's record is made:
// each still frees its place once, so a window kept full by many senders drains completely.
TEST_F(ConnectionTest, EveryResultFreesItsPlaceOnceWhileSendersKeepTheWindowFull) {
    constexpr int kThreads = 4;
    constexpr int kSendsPerThread = 50;
    auto queue = std::make_shared<fl::FLMessageQueue>();
    queue->setMaximumInFlightMessagesCount(3);
    phone_->setMessageQueue(queue, fl::FETCHED_TILE);
    wrist_->addMessageObserverForType(fl::FETCHED_TILE, wristInbox_.callback());
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([this] {
            for (int i = 0; i < kSendsPerThread; ++i)
                phone_->sendMessage(makeMessage(fl::FETCHED_TILE, "tile"), std::nullopt);
        });
    for (auto &sender : senders)
        sender.join();
    settle();
    EXPECT_EQ(wristInbox_.size(), static_cast<size_t>(kThreads * kSendsPerThread));
    EXPECT_EQ(queue->inFlightPayloadsCount(), 0u);
    EXPECT_EQ(queue->inFlightPayloadsSize(), 0u);
    EXPECT_EQ(queue->pendingCount(), 0u);
    EXPECT_FALSE(env_.log().contains("would underflow"));
}
