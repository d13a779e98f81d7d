// The maps data sync: the first sync after pairing reported to the paired-sync daemon in both
// completion orders and on the wrist's time-out, the pins file, and updates reaching every
// maps-app connection.
#include "fixture.h"

#include <algorithm>

#include <Concordel/activity_interface.h>
#include <Hendrow/sync_manager.h>
#include <foundation/plist.h>
#include <xpc/connection.h>
#include <xpc/in_process.h>

namespace flc_test {
namespace {

using platform::Value;
using namespace platform::xpc;

// Serves the tests that care how often an event came and not about the progress steps around it.
size_t countOf(const std::vector<std::string> &events, const std::string &event) {
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

// Stands in for one maps-app connection and keeps a line of text for each pin or history update.
// The lock is there because the calls may arrive on another thread than the one that reads the
// list.
struct Peer : flc::FLMapsAppPeer {
    std::mutex mutex;
    std::vector<std::string> calls;
    void startDirectionsToPreviewRoute(std::function<void()>) override {}
    void clearPreviewRoute(std::function<void()>) override {}
    void stopDirections() override {}
    // Removing the pin arrives through this same call, with a value that has no name, and is
    // recorded as "pin none".
    void updateDroppedPin(const Value &pin) override { keep("pin " + pin["name"].textOr("none")); }
    void updateHistoryItem(const Value &item) override { keep("history " + item["query"].textOr()); }
    void keep(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Hands over the list and leaves it empty, so each expectation sees just the calls made since
    // the previous one.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// The wrist's end of the maps-support exchange: it reads what comes, so the phone gets receipts.
struct WristHendrow : tellis::TellisServiceDelegate {
    // Counted on the delegate's own queue and read from the test's thread, hence atomic.
    std::atomic<int> syncs{0};
    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &, const Value &,
                         const std::string &, const tellis::TellisMessageContext &) override {
        ++syncs;
    }
};

// Plays the two parties around the server: the wrist, which receives the start request and the
// maps-support exchange, and the daemon, which begins the activity. What the daemon hears is
// recorded as short strings, so a test can compare the order of events.
class SyncTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        InProcess::enable();
        entitle(kCNYSchedulerEntitlement);
        // The service created next belongs to the wrist. The side has to be switched back to the
        // phone before startServer(), or the server's own services would be made on the wrong end.
        pair_->use(Side::Wrist);
        wristHendrow_ = tellis::TellisService::create(kHDWService);
        wristHendrow_->addDelegate(wristEnd_, platform::Queue::serial("wrist.hendrow"));
        pair_->use(Side::Phone);
        options_.syncFolders = folders_;
        // The request is kept and not answered, so that a test decides through answerStart() when,
        // or whether, the wrist replies.
        wrist_->addMessageObserverForType(fl::START_INITIAL_SYNC, [this](fl::MessagePtr message) {
            std::lock_guard lock(mutex_);
            startRequests_.push_back(std::move(message));
        });
        startServer();
    }
    // The callbacks made in this fixture capture it, so the connection and the server go first.
    // settle() then lets work already queued run out before the in-process transport is switched
    // off.
    void TearDown() override {
        // Null in a test that never called begin().
        if (daemon_)
            daemon_->invalidate();
        {
            std::lock_guard lock(mutex_);
            startRequests_.clear();
        }
        server_.reset();
        wristHendrow_.reset();
        settle();
        InProcess::disable();
        ServerTest::TearDown();
    }
    // concordeld's begin of the activity; its progress and answer are recorded.
    void begin() {
        daemon_ = InterfaceConnection::make(Connection::create(flc::kMapsSyncService));
        // The connection works in both directions: the server is called through one interface and
        // calls back with progress through the other. Both interfaces and the exported object are
        // set before resume(), so the first progress call finds its handler.
        daemon_->setRemoteObjectInterface(CNYActivityXPCInterface());
        daemon_->setExportedInterface(CNYActivityProgressXPCInterface());
        auto progress = ExportedObject::make(CNYActivityProgressXPCInterface());
        progress
            ->on(kCNYDidUpdateProgress,
                 [this](const Invocation &call) {
                     // Two decimals turn the fractions into text that compares exactly. The tests
                     // expect "0.66"; a true two thirds would print as "0.67".
                     record(platform::format("%.2f", *call.arguments()[0].value.asDouble()));
                 })
            .on(kCNYDidCompleteSending, [this](const Invocation &) { record("sent"); });
        daemon_->setExportedObject(progress);
        daemon_->resume();
        // The reply arrives when the whole activity ends, not when it has begun. Anything other
        // than true is recorded as "NO".
        daemon_->remoteObjectProxy()->call(
            kCNYBeginSync, {Argument(CNYSyncOptions().encoded())},
            [this](const Arguments &reply) { record(reply[0].value.asBool() == true ? "YES" : "NO"); });
        settle();
    }
    // Requires exactly one start request and leaves it in the list, so a second call replies to
    // the same request again. The pointer is copied under the lock and the reply sent after
    // releasing it, because the observer takes the same mutex.
    void answerStart() {
        fl::MessagePtr request;
        settle();
        {
            std::lock_guard lock(mutex_);
            ASSERT_EQ(startRequests_.size(), 1u);
            request = startRequests_.front();
        }
        wrist_->sendReply(std::make_shared<fl::FLReply>(), request, std::nullopt);
        settle();
    }
    // A file that is missing or cannot be parsed gives an empty value, so a test fails on the
    // contents it then looks up.
    Value pinsFile() {
        auto bytes = platform::files::readFile(folders_.pinsPath());
        return bytes.ok() ? platform::plist::readValue(*bytes).valueOr(Value()) : Value();
    }

    const flc::SyncFolders folders_{"/var/mobile/Containers/Data/Maps/Library/Maps",
                                    "/var/mobile/Library/DeviceRegistry/Store/FarloMaps"};
    std::shared_ptr<tellis::TellisService> wristHendrow_;
    std::shared_ptr<WristHendrow> wristEnd_ = std::make_shared<WristHendrow>();
    InterfaceConnectionRef daemon_;
    std::mutex mutex_;
    std::vector<fl::MessagePtr> startRequests_;
};

TEST_F(SyncTest, TheWristAnsweringFirstCompletesTheFirstSyncWithTheExchangesReceipt) {
    // Holding the phone's receipts back for five seconds makes the wrist's answer the first half
    // to finish. The exchange has been sent by then but is not confirmed.
    pair_->receipts(Side::Phone, "delay", 5);
    begin();
    answerStart();
    EXPECT_EQ(events(), (std::vector<std::string>{"0.33", "0.66", "sent"}));
    // The wrist's answer alone did not complete the sync. The receipt arriving at five seconds is
    // the second half, and it brings both the last progress step and the final reply.
    platform::Clock::advance(platform::seconds(5));
    EXPECT_EQ(events(), (std::vector<std::string>{"1.00", "YES"}));
    EXPECT_EQ(wristEnd_->syncs, 1);
}

TEST_F(SyncTest, TheExchangeCompletingFirstWaitsForTheWristsAnswer) {
    // Receipts are not delayed here, so the exchange is finished by the time begin() returns and
    // the wrist's answer is all that is outstanding.
    begin();
    EXPECT_EQ(events(), (std::vector<std::string>{"0.33", "0.66", "sent"}));
    answerStart();
    EXPECT_EQ(events(), (std::vector<std::string>{"1.00", "YES"}));
    answerStart(); // a late second answer is no reply awaited any more
    EXPECT_TRUE(events().empty());
}

TEST_F(SyncTest, AnUnansweredStartEndsTheWristsHalfAfterThirtySeconds) {
    begin();
    EXPECT_EQ(events(), (std::vector<std::string>{"0.33", "0.66", "sent"}));
    // Nothing happens at 29 seconds, and one more ends the wait. The time-out counts as the end of
    // the wrist's half and not as a failure, so the activity still reports YES.
    platform::Clock::advance(platform::seconds(29));
    EXPECT_TRUE(events().empty());
    platform::Clock::advance(platform::seconds(1));
    EXPECT_EQ(events(), (std::vector<std::string>{"1.00", "YES"}));
}

TEST_F(SyncTest, AStartRefusedWhileTheWristIsAwayIsSentOnceItIsBackAndOnlyThenCompletes) {
    // The link has to be down before begin(), so that the first attempt to send the start request
    // is refused.
    pair_->unlink();
    settle();
    begin();
    {
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(startRequests_.empty());
    }
    EXPECT_EQ(countOf(events(), "YES"), 0u);
    pair_->relink();
    settle();
    answerStart(); // exactly one START_INITIAL_SYNC reached the wrist
    // The refusal neither completed the activity early nor made it complete twice. The exchange
    // likewise reached the wrist once.
    EXPECT_EQ(countOf(events(), "YES"), 1u);
    EXPECT_EQ(wristEnd_->syncs, 1);
}

TEST_F(SyncTest, TheDroppedPinReplacesEveryPinAndReachesEveryMapsAppConnection) {
    auto first = std::make_shared<Peer>(), second = std::make_shared<Peer>();
    server_->addMapsAppPeer(first);
    server_->addMapsAppPeer(second);
    server_->setDroppedPin(Value::dictionary({{"name", "Gate"}}));
    settle();
    Value file = pinsFile();
    // The single entry is the new pin, stored as encoded data. The caller gave just a name; the
    // type and the 36-character identifier, the length of a UUID in text form, were added on the
    // way to the file.
    ASSERT_EQ(file["PinsKey"].asArray()->size(), 1u);
    EXPECT_EQ(file["PinsVersionKey"], Value(1));
    auto pin = HDWPinStorage::initWithData(*(*file["PinsKey"].asArray())[0].asData());
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->type, 1);
    EXPECT_EQ(pin->identifier.size(), 36u);
    EXPECT_EQ(first->taken(), (std::vector<std::string>{"pin Gate"}));
    EXPECT_EQ(second->taken(), (std::vector<std::string>{"pin Gate"}));
    server_->setDroppedPin(std::nullopt);
    settle();
    // Clearing the pin keeps the file and its version and leaves an empty list in it, so readers
    // still find a well-formed file.
    EXPECT_TRUE(pinsFile()["PinsKey"].asArray()->empty());
    EXPECT_EQ(pinsFile()["PinsVersionKey"], Value(1));
    EXPECT_EQ(first->taken(), (std::vector<std::string>{"pin none"}));
    EXPECT_EQ(second->taken(), (std::vector<std::string>{"pin none"}));
    // A record without identifier is left out.
    ASSERT_TRUE(flc::writeBinaryPlist(
        Value::dictionary(
            {{"PinsKey", Value::Array{Value(HDWPinStorage{1, "p1", Value()}.data()),
                                      Value(HDWPinStorage{1, "", Value()}.data()), Value("junk")}},
             {"PinsVersionKey", 1}}),
        folders_.pinsPath(), nullptr));
    // One of the three entries counts: the second has an empty identifier and the third is a
    // string, not pin data. The server itself last stored an empty list, so a count of one also
    // shows that pins are read from the file again.
    EXPECT_EQ(server_->syncManager()->pins().size(), 1u);
    // The wrist's history item reaches both connections.
    wristHendrow_->sendMessage(Value::dictionary({{"historyItem", Value::dictionary({{"query", "cafe"}})}}),
                               {tellis::TellisDefaultPairedDevice}, 200, Value(), nullptr, nullptr);
    settle();
    EXPECT_EQ(first->taken(), (std::vector<std::string>{"history cafe"}));
    EXPECT_EQ(second->taken(), (std::vector<std::string>{"history cafe"}));
}

TEST_F(SyncTest, AHistorySyncReplacesTheWristsCopyAndTheStartCommandKeepsIt) {
    ASSERT_TRUE(platform::files::createFolder(folders_.maps, true).ok());
    ASSERT_TRUE(platform::files::createFolder(folders_.farloRegistry, true).ok());
    ASSERT_TRUE(platform::files::writeAtomically(folders_.deviceHistoryPath(), std::string("phone")).ok());
    ASSERT_TRUE(platform::files::writeAtomically(folders_.farloHistoryPath(), std::string("wrist")).ok());
    begin();
    // Beginning the first sync has not copied the phone's history over the wrist's; that takes the
    // explicit call below.
    EXPECT_EQ(platform::files::readFile(folders_.farloHistoryPath()).value(),
              platform::Data({'w', 'r', 'i', 's', 't'}));
    bool replied = false;
    server_->syncHistory([&] { replied = true; });
    // Checked without settle(), so the completion has to run before syncHistory() returns.
    EXPECT_TRUE(replied);
    EXPECT_EQ(platform::files::readFile(folders_.farloHistoryPath()).value(),
              platform::Data({'p', 'h', 'o', 'n', 'e'}));
    // The start request was never answered. Thirty seconds takes it to its time-out, so the
    // activity ends here and is not left open for the teardown.
    platform::Clock::advance(platform::seconds(30));
    settle();
}

} // namespace
} // namespace flc_test
