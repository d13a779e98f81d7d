// The sync manager base over a paired link: one dictionary per sync with its three stages, pin
// transactions, and the wrist's changes coming back.
#include <Hendrow/changes.h>
#include <Hendrow/sync_manager.h>

#include <Tellis/testing.h>
#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace {

using Side = tellis::testing::Pair::Side;

// An in-memory store that records the hook calls in order, so the tests can compare whole
// sequences. The mutex is needed because hooks run on the manager's queue while the test thread
// reads the results.
class Store : public HDWSyncManager {
public:
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<HDWPinStorage> stored;
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Taking the events also empties the list, so each expectation covers only what happened
        // since the previous take.
        return std::exchange(events, {});
    }

protected:
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<HDWBookmarkStorage> readBookmarks() override {
        // One fixed bookmark and one fixed history entry give the sync message a known count for
        // each list.
        return {HDWBookmarkStorage{"b1", platform::Value()}};
    }
    std::vector<HDWPinStorage> readPins() override {
        std::lock_guard lock(mutex);
        return stored;
    }
    std::vector<HDWSearchRequestStorage> readHistory() override {
        return {platform::Value::dictionary({{"query", "cafe"}})};
    }
    void writeBookmarks(const std::vector<HDWBookmarkStorage> &) override {}
    void writePins(const std::vector<HDWPinStorage> &pins) override {
        std::lock_guard lock(mutex);
        stored = pins;
        // Pushes directly instead of calling add, which would lock the same non-recursive mutex a
        // second time and deadlock.
        events.push_back("pins " + std::to_string(pins.size()));
    }
    void writeHistory(const std::vector<HDWSearchRequestStorage> &) override {}
    void preparingSync() override { add("preparing"); }
    void completedPreparingSync() override { add("completed preparing"); }
    void completedSync() override { add("completed"); }
    void notifyObservers() override { add("observers"); }
    void updatedHistoryItem(const HDWSearchRequestStorage &item) override {
        add("history " + item["query"].textOr());
    }
};

// Plays the receiving device and keeps each message for inspection. Its callbacks use a queue of
// their own, hence the mutex.
struct Wrist : tellis::TellisServiceDelegate {
    std::mutex mutex;
    std::vector<platform::Value> received;
    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &,
                         const platform::Value &message, const std::string &,
                         const tellis::TellisMessageContext &) override {
        std::lock_guard lock(mutex);
        received.push_back(message);
    }
};

TEST(HDWSyncManager, ASyncGoesAsOneDictionaryAndCompletesOnTheWristsReceipt) {
    testing_support::DeviceEnvironment env;
    tellis::testing::Pair pair(true);
    // The side is selected before each service is created: this one under Wrist, and the store's,
    // made inside start, under Phone.
    pair.use(Side::Wrist);
    auto wristService = tellis::TellisService::create(kHDWService);
    auto wrist = std::make_shared<Wrist>();
    wristService->addDelegate(wrist, platform::Queue::serial("wrist"));
    pair.use(Side::Phone);
    auto store = std::make_shared<Store>();
    store->start();
    env.runUntilIdle();
    store->transaction([&](HDWTransaction &changes) {
        store->addPin(HDWPinStorage{1, "p1", platform::Value::dictionary({{"name", "here"}})}, changes);
    });
    env.runUntilIdle();
    // The first two events come from applying the transaction locally, the next two from the sync
    // queued behind it, and the last from the wrist's receipt.
    EXPECT_EQ(store->take(), (std::vector<std::string>{"pins 1", "observers", "preparing",
                                                       "completed preparing", "completed"}));
    {
        std::lock_guard lock(wrist->mutex);
        // A fatal assertion, because the next line indexes the first element and must not run on
        // an empty list.
        ASSERT_EQ(wrist->received.size(), 1u);
        const auto &sync = wrist->received[0];
        EXPECT_EQ(sync["pins"].asArray()->size(), 1u);
        EXPECT_EQ(sync["bookmarks"].asArray()->size(), 1u);
        EXPECT_EQ(HDWSearchRequestStorageArrayFromPropertyList(sync["history"]).size(), 1u);
    }
    // The wrist's own changes come back.
    const HDWPinStorage wristPin{1, "w1", platform::Value::dictionary({{"name", "there"}})};
    wristService->sendMessage(HDWPinsChange({wristPin}), {tellis::TellisDefaultPairedDevice}, 200,
                              platform::Value(), nullptr, nullptr);
    wristService->sendMessage(HDWHistoryItemChange(platform::Value::dictionary({{"query", "park"}})),
                              {tellis::TellisDefaultPairedDevice}, 200, platform::Value(), nullptr, nullptr);
    env.runUntilIdle();
    // No "preparing" appears here, which shows that applying the wrist's changes does not start a
    // sync in return.
    EXPECT_EQ(store->take(), (std::vector<std::string>{"pins 1", "observers", "history park"}));
    // The earlier pin "p1" is gone because a received list replaces the stored one and is not
    // merged with it.
    EXPECT_EQ(store->pins(), std::vector<HDWPinStorage>{wristPin});
    // Unlinked: the daemon keeps the sync; it completes once the wrist is back and has read it.
    pair.unlink();
    env.runUntilIdle();
    store->setNeedsFullSync();
    env.runUntilIdle();
    // Sending succeeds while unlinked, so preparation completes, but without a receipt there is no
    // "completed" yet.
    EXPECT_EQ(store->take(), (std::vector<std::string>{"preparing", "completed preparing"}));
    pair.relink();
    env.runUntilIdle();
    // Only the receipt is outstanding, so relinking adds a single event and no second preparation.
    EXPECT_EQ(store->take(), (std::vector<std::string>{"completed"}));
    // The store and the wrist's service are released while the environment still exists, and the
    // last run drains work they left queued.
    store.reset();
    wristService.reset();
    env.runUntilIdle();
}

} // namespace
