// The device sync state through its file, the legacy defaults and the protection classes, its query
// service, and the initiator that asks for the initial sync and marks it complete.
#include "fixture.h"

#include <concordeld/records.h>
#include <concordeld/sync_initiator.h>
#include <concordeld/sync_state.h>

#include <Dormath/device_control.h>
#include <datavolume/protection.h>

#include <foundation/file_protection.h>
#include <foundation/files.h>
#include <foundation/keyed_archive.h>
#include <foundation/preferences.h>
#include <xpc/connection.h>
#include <xpc/notify.h>

#include <atomic>

namespace concordeld_tests {
namespace {

// Runs the sync state manager against its file in the storage folder, and the initiator with
// requests that are only counted. The manager loads, keeps and publishes the state. The initiator
// asks for a sync while the state is 1 and the device has been unlocked, and a completion
// notification makes it settle the state through the manager. A manager has to be loaded before an
// initiator is made from it. Both work on queues of their own, so tests call settle() or wait
// before they compare.
constexpr const char *kPairing = "0F4C2C1E-7A34-4B8E-9E51-6D2B1C3A9F10";

// Holds one manager and one initiator at a time. A test plays a daemon restart by dropping the
// manager and calling load() again on the same folder.
class SyncStateTest : public DaemonPartsTest {
protected:
    // The scheduler makes the folder at the daemon's start; the manager relies on it.
    void SetUp() override {
        DaemonPartsTest::SetUp();
        ASSERT_TRUE(platform::files::createFolder(kStorage).ok());
    }
    void TearDown() override {
        // The initiator goes first, as it was made with the manager.
        initiator_.reset();
        manager_.reset();
        // The gate is shared by the whole process, so one left in place would reach the tests that
        // follow.
        platform::files::setProtectionGate(nullptr);
        DaemonPartsTest::TearDown();
    }
    // The pairing is captured by value, because the manager keeps the provider after this call has
    // returned. With serve set, the manager also answers queries over its service.
    std::shared_ptr<CNDSyncStateManager> load(std::optional<std::string> pairing, bool serve = false) {
        manager_ = CNDSyncStateManager::make({kStorage, [pairing] { return pairing; }, serve});
        return manager_;
    }
    // An initiator whose requests are counted instead of sent.
    std::shared_ptr<CNDSyncInitiator> initiate() {
        // Takes manager_ as it stands now, so load() has to come first. Each call of the factory
        // is one request for a sync.
        initiator_ = CNDSyncInitiator::make({manager_, [this](std::weak_ptr<CNYConnectionDelegate> delegate) {
                                                 ++asked_;
                                                 return CNYConnection::make(std::move(delegate));
                                             }});
        return initiator_;
    }
    // Posts the completion a scheduler would post. The default options name no jobs and no dry
    // run, which makes it a full session; with nullopt the options key is left out.
    void complete(std::optional<CNYSyncOptions> options = CNYSyncOptions{}) {
        Value::Dictionary info;
        if (options)
            info[kCNDSchedulerOptionsKey] = options->encoded();
        platform::NotificationCenter::defaultCenter().post(CNDSchedulerDidCompleteNotification, nullptr,
                                                           Value(info));
    }
    // Waits until work already handed to the two queues is done. An empty synchronous block
    // returns only after the blocks before it. Two rounds are made because a block on one queue
    // can hand work to the other, which can hand some back.
    void settle() {
        if (initiator_)
            initiator_->queue()->sync([] {});
        manager_->queue()->sync([] {});
        if (initiator_)
            initiator_->queue()->sync([] {});
        manager_->queue()->sync([] {});
    }
    std::string file() { return manager_->syncStatePersistentURL(); }
    // Reads the published state through a registration that is cancelled again before the return.
    // The 99 is none of the expected states, so a read that fails shows up as a mismatch.
    static uint64_t published() {
        int token = -1;
        uint64_t state = 99;
        platform::xpc::notify::registerDispatch(kCNYDeviceSyncStateNotification, &token,
                                                platform::Queue::global(), [](int) {});
        platform::xpc::notify::getState(token, &state);
        platform::xpc::notify::cancel(token);
        return state;
    }

    std::shared_ptr<CNDSyncStateManager> manager_;
    std::shared_ptr<CNDSyncInitiator> initiator_;
    std::atomic<int> asked_{0};
};

TEST_F(SyncStateTest, APairingWithoutAFileStartsAt1SavesAnnouncesAndIsSyncedOnceUnlocked) {
    std::atomic<int> changed{0}, available{0};
    auto &center = platform::NotificationCenter::defaultCenter();
    // The observers have to be there before load(), which announces while it makes the manager:
    // both counts are 1 right after it.
    auto a = center.addObserver(CNDDeviceSyncStateDidChangeNotification, nullptr,
                                [&](const auto &) { ++changed; });
    auto b = center.addObserver(CNDDeviceSyncStateDidBecomeAvailableNotification, nullptr,
                                [&](const auto &) { ++available; });
    load(kPairing);
    EXPECT_EQ(manager_->syncState(), (CNDDeviceSyncState{kPairing, 1}));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(available, 1);
    EXPECT_EQ(published(), 1u);
    // The state is needed before the first unlock too, so its file must carry no protection. A
    // file without a protection value counts as None.
    auto attributes = platform::files::attributes(file());
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes->protection.value_or(platform::files::ProtectionClass::None),
              platform::files::ProtectionClass::None);

    initiate();
    settle();
    EXPECT_EQ(asked_, 0);
    EXPECT_EQ(logged("Can't sync because device has not been unlocked since boot.", 5), 1u);
    // The unlock is the only thing that changes here, so it must be what makes the initiator ask.
    ASSERT_TRUE(Dormath::control::unlock().ok());
    ASSERT_TRUE(waitFor([&] { return asked_ == 1; }));
    complete();
    settle();
    EXPECT_EQ(manager_->syncState(), (CNDDeviceSyncState{kPairing, 3}));
    EXPECT_FALSE(initiator_->hasConnection());
    // Read back from its file by the next daemon.
    manager_.reset();
    initiator_.reset();
    EXPECT_EQ(load(kPairing)->syncState().syncState, 3u);
}

TEST_F(SyncStateTest, NoPairingGives0AndALegacyEntryCountsOnlyForTheCurrentPairing) {
    EXPECT_EQ(load(std::nullopt)->syncState(), (CNDDeviceSyncState{std::nullopt, 0}));
    manager_.reset();
    // Even without a pairing the first load wrote a file. It has to go, so that the next load
    // turns to the legacy entry.
    ASSERT_TRUE(platform::files::removeItem(std::string(kStorage) + "/syncState.state").ok());
    // An entry for another pairing is passed over and the state starts at 1; one for the current
    // pairing hands on its 3.
    for (const auto &[stored, expected] : std::vector<std::pair<std::string, uint64_t>>{
             {"11111111-2222-4333-8444-555555555555", 1}, {kPairing, 3}}) {
        auto bytes = platform::archive::archive(CNDDeviceSyncState{stored, 3}.encoded());
        ASSERT_TRUE(
            platform::preferences::setValue(kCNDLegacySyncStateKey, Value(*bytes), kCNDDaemonDefaultsDomain)
                .ok());
        EXPECT_EQ(load(kPairing)->syncState().syncState, expected) << stored;
        // The legacy entry is removed in both cases, also when it belonged to another pairing, so
        // it can count only once.
        EXPECT_FALSE(platform::preferences::copyValue(kCNDLegacySyncStateKey, kCNDDaemonDefaultsDomain));
        manager_.reset();
        ASSERT_TRUE(platform::files::removeItem(std::string(kStorage) + "/syncState.state").ok());
    }
}

TEST_F(SyncStateTest, AProtectedStateBeforeTheFirstUnlockIsUnknownUnsavedAndReloadedAtTheUnlock) {
    const std::string path = std::string(kStorage) + "/syncState.state";
    auto bytes = platform::archive::archive(CNDDeviceSyncState{kPairing, 3}.encoded());
    ASSERT_TRUE(
        platform::files::writeAtomically(path, *bytes, 0644, platform::files::ProtectionClass::C).ok());
    // Turned on only after the file is written. From here on the class C file can't be read until
    // the device is unlocked.
    datavolume::enableFileProtection();
    load(kPairing);
    // The state becomes 4 and not 1: a fresh start would ask for a second sync and replace the
    // finished state in the file.
    EXPECT_EQ(manager_->syncState(), (CNDDeviceSyncState{std::nullopt, 4}));
    EXPECT_EQ(logged("Device sync state is protected and couldn't be read.", 3), 1u);
    initiate();
    settle();
    EXPECT_EQ(asked_, 0);
    ASSERT_TRUE(Dormath::control::unlock().ok());
    ASSERT_TRUE(waitFor([&] { return manager_->syncState().syncState == 3; }));
    // Written back without protection.
    auto attributes = platform::files::attributes(path);
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes->protection.value_or(platform::files::ProtectionClass::None),
              platform::files::ProtectionClass::None);
    // The state read at the unlock is already 3, so the unlock leads to no request, unlike in the
    // test that starts at 1.
    settle();
    EXPECT_EQ(asked_, 0);
}

TEST_F(SyncStateTest, OnlyAFullSessionTheInitiatorAskedForMarksTheStateComplete) {
    ASSERT_TRUE(Dormath::control::unlock().ok());
    load(kPairing);
    // A session the tool started while the initiator holds no connection.
    initiator_ = CNDSyncInitiator::make({manager_, [this](std::weak_ptr<CNYConnectionDelegate> delegate) {
                                             ++asked_;
                                             return CNYConnection::make(std::move(delegate));
                                         }});
    settle();
    ASSERT_EQ(asked_, 1);
    CNYSyncOptions jobs;
    jobs.jobs = std::vector<std::string>{"maps"};
    // A session limited to some jobs does not count as the initial sync, so the state stays 1.
    complete(jobs);
    settle();
    EXPECT_EQ(manager_->syncState().syncState, 1u);
    EXPECT_EQ(asked_, 2); // dropped its connection and asked again
    CNYSyncOptions dry;
    dry.dryRun = true;
    // A dry run is treated in the same way: no change of state, and a third request.
    complete(dry);
    settle();
    EXPECT_EQ(manager_->syncState().syncState, 1u);
    EXPECT_EQ(asked_, 3);
    // Neither jobs nor a dry run this time, so the state goes to 3. With that nothing is left to
    // ask for, and the count stays at 3.
    complete();
    settle();
    EXPECT_EQ(manager_->syncState().syncState, 3u);
    // Without a connection a completion changes nothing.
    complete();
    settle();
    EXPECT_EQ(manager_->syncState().syncState, 3u);
    EXPECT_EQ(asked_, 3);
}

TEST_F(SyncStateTest, AStateWithoutAPairingIsCompletedAs0WithTheSystemLogLine) {
    ASSERT_TRUE(Dormath::control::unlock().ok());
    // The record has state 1 but no pairing. It is written by hand, since loading without a
    // pairing and without a file gives 0, for which no sync would be asked.
    ASSERT_TRUE(concordeld::writeRecord(std::string(kStorage) + "/syncState.state",
                                        CNDDeviceSyncState{std::nullopt, 1}.encoded())
                    .ok());
    load(kPairing);
    initiate();
    settle();
    ASSERT_EQ(asked_, 1);
    complete();
    settle();
    // The provider returns kPairing, yet the missing pairing of the record is kept, so the
    // completion gives 0 instead of 3.
    EXPECT_EQ(manager_->syncState(), (CNDDeviceSyncState{std::nullopt, 0}));
    EXPECT_TRUE(env_.log().contains(
        "CNYConnection become invalid while no device is connected... This shouldn't happen."));
}

TEST_F(SyncStateTest, TheQueryAnswersAnyRequestButTheKeysOwnName) {
    load(kPairing, true);
    auto connection = platform::xpc::Connection::create(kCNYDeviceSyncStateMachServiceName);
    // A connection needs its event handler before it is resumed, even one that does nothing.
    connection->setEventHandler([](const platform::xpc::Event &) {});
    connection->resume();
    std::atomic<int> ignoredAnswered{0};
    platform::xpc::Message ignored;
    // The value equals the key's own name, which is the one request that gets no answer.
    ignored.setString(kCNYDeviceSyncStateRequestKey, kCNYDeviceSyncStateRequestKey);
    connection->sendWithReply(ignored, platform::Queue::global(), [&](const platform::xpc::Event &event) {
        // Only a message counts as an answer, because a connection that ends can call the handler
        // with an error instead.
        if (event.isMessage())
            ++ignoredAnswered;
    });
    platform::xpc::Message asked;
    asked.setString(kCNYDeviceSyncStateRequestKey, "state");
    // Sent after the ignored request on the same connection, so waiting for this answer also gives
    // the first one time to be handled.
    auto answer = connection->sendWithReplySync(asked);
    ASSERT_TRUE(answer.isMessage());
    EXPECT_EQ(answer.message()->uint64(kCNYDeviceSyncStateValueKey), 1u);
    EXPECT_EQ(ignoredAnswered, 0);
    connection->cancel();
}

} // namespace
} // namespace concordeld_tests
