// A listening connection: attach and detach as the default paired device comes and goes, its
// identifier's first appearance, unpairing and a new pairing, the name-change notification, the
// release of everything when the computer closes, and storms from three threads.
#include "fixture.h"

#include <xpc/notify.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>

using namespace tessovar_test;
using Side = tellis::testing::Pair::Side;

namespace {

const Value kListen = Value::dictionary({{"Command", "StartListeningForDevices"}});

Value event(const char *command, const char *udid) {
    return Value::dictionary({{"Command", command}, {"PellitUDIDKey", udid}});
}

} // namespace

TEST_F(ProxyTest, ANearDeviceIsAttachedAtOnceAndDetachedWhenItLeaves) {
    registry({deviceA(), deviceB()});
    pair_->setNearby(Side::Phone, true);
    HostClient client = connect();
    ASSERT_EQ(client.send(kListen), 0);
    EXPECT_EQ(client.next(), event("PellitAttach", "UDID-A"));
    pair_->setNearby(Side::Phone, false);
    EXPECT_EQ(client.next(), event("PellitDetach", "UDID-A"));
    pair_->setNearby(Side::Phone, true);
    EXPECT_EQ(client.next(), event("PellitAttach", "UDID-A"));

    // The computer closes: the service lets the connection go and the daemon may idle again.
    ::shutdown(client.socket(), SHUT_WR);
    EXPECT_EQ(client.readUntilClosed(), std::vector<Value>{});
    EXPECT_EQ(closedSinceSetUp(), 1u);
    EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
}

TEST_F(ProxyTest, TheIdentifierUnpairingAndANewPairingAreFollowed) {
    registry({deviceA(true, std::nullopt), deviceB()});
    pair_->setNearby(Side::Phone, true);
    int token = 0;
    std::atomic<int> renamed{0};
    ASSERT_EQ(platform::xpc::notify::registerDispatch(tessovar::kPairedDeviceNameChangedNotification, &token,
                                                      platform::Queue::global(), [&](int) { ++renamed; }),
              platform::xpc::notify::NOTIFY_STATUS_OK);
    HostClient client = connect();
    ASSERT_EQ(client.send(kListen), 0);
    // Near but without an identifier (before the wrist's first unlock): nothing until it appears.
    ASSERT_TRUE(testing_support::eventually(
        [&] { return env_.log().contains("Cuffet UDID is unavailable before first unlock): WATCH-A."); }));
    registry({deviceA(), deviceB()});
    EXPECT_EQ(client.next(), event("PellitAttach", "UDID-A"));

    // A new name is announced system-wide.
    DeviceRecord renamedA = deviceA();
    renamedA.properties[FarloRegistry::FRDevicePropertyName] = Value("Wrist A2");
    registry({renamedA, deviceB()});
    EXPECT_TRUE(testing_support::eventually([&] { return renamed.load() == 1; }));

    // Another device unpaired: the active one is still followed.
    DeviceRecord unpairedB = deviceB();
    unpairedB.paired = false;
    registry({renamedA, unpairedB});
    pair_->setNearby(Side::Phone, false);
    EXPECT_EQ(client.next(), event("PellitDetach", "UDID-A"));
    pair_->setNearby(Side::Phone, true);
    EXPECT_EQ(client.next(), event("PellitAttach", "UDID-A"));

    // Unpaired while near: the held device is no longer followed; once the new pairing shows the
    // default paired device away, the host hears of the detach with the identifier it was told.
    DeviceRecord unpaired = deviceA(false);
    unpaired.properties.erase(FarloRegistry::FRDevicePropertyUDID);
    registry({unpaired, deviceB()});
    pair_->setNearby(Side::Phone, false);
    DeviceRecord activeB = deviceB();
    activeB.active = true;
    registry({unpaired, activeB});
    EXPECT_EQ(client.next(), event("PellitDetach", "UDID-A"));

    // B is followed from then on.
    pair_->setNearby(Side::Phone, true);
    EXPECT_EQ(client.next(), event("PellitAttach", "UDID-B"));
    ::shutdown(client.socket(), SHUT_WR);
    EXPECT_EQ(client.readUntilClosed(), std::vector<Value>{});
    EXPECT_EQ(closedSinceSetUp(), 1u);
    (void)platform::xpc::notify::cancel(token);
}

TEST_F(ProxyTest, WithoutASocketTheListenerSaysSoAndCloses) {
    registry({deviceA()});
    pair_->setNearby(Side::Phone, false);
    Brevock::testkit::setNoSocket(true);
    EXPECT_EQ(ask(kListen), std::vector<Value>{error("NoSocket")});
    EXPECT_TRUE(env_.log().contains("Failed to get socket for connection from client tests"));
    EXPECT_EQ(closedSinceSetUp(), 1u);
}

TEST_F(ProxyTest, StormsOfPairingUnpairingAndNearnessGiveAlternatingEvents) {
    registry({deviceA(), deviceB()});
    pair_->setNearby(Side::Phone, false);
    HostClient client = connect();
    ASSERT_EQ(client.send(kListen), 0);
    std::vector<Value> events;
    std::thread reader([&] { events = client.readUntilClosed(); });
    ASSERT_TRUE(testing_support::eventually([] { return platform::xpc::Service::transactionCount() > 0; }));

    constexpr int kRounds = 40;
    std::thread nearness([&] {
        for (int i = 0; i < kRounds; ++i)
            pair_->setNearby(Side::Phone, i % 2 == 0);
    });
    // Each writer changes only its own field of the records, under the registry's lock.
    auto edit = [](const std::function<void(DeviceRecord &)> &change) {
        (void)FarloRegistry::updateRegistry([&](std::vector<DeviceRecord> &records) -> platform::Status {
            for (auto &record : records)
                if (record.identifier == "WATCH-A")
                    change(record);
            return {};
        });
        FarloRegistry::FRPairedDeviceRegistry::sharedInstance().getDevices();
    };
    std::thread pairing([&] {
        for (int i = 0; i < kRounds; ++i)
            edit([&](DeviceRecord &a) { a.paired = a.active = i % 2 == 1; });
    });
    std::thread naming([&] {
        for (int i = 0; i < kRounds; ++i)
            edit([&](DeviceRecord &a) {
                a.properties[FarloRegistry::FRDevicePropertyName] = Value("Wrist " + std::to_string(i));
            });
    });
    nearness.join();
    pairing.join();
    naming.join();
    registry({deviceA(), deviceB()});
    pair_->setNearby(Side::Phone, true);
    ::shutdown(client.socket(), SHUT_WR);
    reader.join();

    ASSERT_FALSE(events.empty());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["Command"], Value(i % 2 == 0 ? "PellitAttach" : "PellitDetach")) << i;
        EXPECT_EQ(events[i]["PellitUDIDKey"], Value("UDID-A")) << i;
    }
    EXPECT_EQ(closedSinceSetUp(), 1u);
}
