// The Bluetooth car manager's rules over a Bluetooth library kept in memory: cars by their service
// bit, unpairing only what is paired, a session that never comes, and attaching again after a
// failure event.
#include "fixture.h"

#include <motraviad/bluetooth_car_manager.h>

#include <foundation/clock.h>

#include <atomic>
#include <cstring>

namespace motraviad_test {
namespace {

using Handle = MVKBluetoothClient::Handle;

// Plays the library with fixed handles: session 42, local device 1, pairing agent 7. It keeps the
// manager's callback and queue, so a test can send events as the library would.
class MemoryBluetooth : public MVKBluetoothClient {
public:
    struct Device {
        std::string address;
        std::optional<uint32_t> services;
    };
    std::map<Handle, Device> devices;
    std::vector<Handle> connected, paired, deleted;
    std::atomic<int> attaches{0};
    bool answerAttach = true;
    int32_t deleteError = 0;
    SessionCallback callback;
    platform::QueueRef queue;

    // Returns 0 whether or not a session will follow, since the session arrives only through the
    // callback. With answerAttach false the request is accepted and never answered.
    int32_t attachSession(const std::string &name, platform::QueueRef q, SessionCallback cb) override {
        EXPECT_EQ(name, "com.corvane.motravia");
        ++attaches;
        callback = cb;
        queue = q;
        if (answerAttach)
            q->async([cb] { cb(42, SessionEvent::Attached, 0); });
        return 0;
    }
    void fail() {
        auto cb = callback;
        // Runs synchronously, so the callback has finished when fail returns. It needs an earlier
        // attachSession and must not be called on that queue, which would deadlock.
        queue->sync([cb] { cb(42, SessionEvent::Terminated, 0); });
    }
    void detachSession(Handle) override {}
    std::optional<Handle> defaultLocalDevice(Handle session) override {
        return session == 42 ? std::optional<Handle>(1) : std::nullopt;
    }
    std::vector<Handle> connectedDevices(Handle, size_t) override { return connected; }
    std::vector<Handle> pairedDevices(Handle, size_t) override { return paired; }
    std::optional<uint32_t> supportedServices(Handle d) override { return devices[d].services; }
    bool addressString(Handle d, char *buffer, size_t size) override {
        std::snprintf(buffer, size, "%s", devices[d].address.c_str());
        return true;
    }
    int32_t createPairingAgent(Handle, Handle *agent) override {
        *agent = 7;
        return 0;
    }
    int32_t deletePairedDevice(Handle, Handle d) override {
        if (deleteError)
            return deleteError;
        deleted.push_back(d);
        return 0;
    }
    void destroyPairingAgent(Handle) override {}
};

class BluetoothManagerTest : public MotraviadTest {
protected:
    std::shared_ptr<MemoryBluetooth> library_ = std::make_shared<MemoryBluetooth>();
    // Initialized from library_, so it must be declared after it.
    MVKBluetoothClientCarManager manager_{library_};

    void SetUp() override {
        MotraviadTest::SetUp();
        // Only CAR has the in-car bit; HEADSET has a mask without it and NOMASK has no mask. All
        // three are connected, but NOMASK is not paired.
        library_->devices = {
            {1, {"CAR", kMVKMotrelServiceBit | 1}}, {2, {"HEADSET", 1}}, {3, {"NOMASK", std::nullopt}}};
        library_->connected = {1, 2, 3};
        library_->paired = {1, 2};
    }
};

TEST_F(BluetoothManagerTest, CarsAreTheConnectedDevicesWithTheInCarServiceAndOnlyPairedOnesAreForgotten) {
    EXPECT_EQ(manager_.connectedCarBluetoothAddresses(), std::set<std::string>{"CAR"});
    EXPECT_TRUE(env_.log().contains("BT session attached"));
    // NOMASK is connected yet not paired, so the refusal must come before anything is deleted.
    EXPECT_FALSE(manager_.unpairWithBluetoothAddress("NOMASK"));
    EXPECT_TRUE(library_->deleted.empty());
    library_->deleteError = 5;
    // HEADSET is paired, so the call gets as far as the delete and logs its error 5; lacking the
    // in-car service does not stop an unpairing.
    EXPECT_FALSE(manager_.unpairWithBluetoothAddress("HEADSET"));
    EXPECT_TRUE(env_.log().contains("Failed to delete paired device HEADSET, error 5"));
    library_->deleteError = 0;
    EXPECT_TRUE(manager_.unpairWithBluetoothAddress("CAR"));
    EXPECT_EQ(library_->deleted, std::vector<Handle>{1});
    // One lookup and three unpair calls have run by now, all on one session.
    EXPECT_EQ(library_->attaches, 1) << "the session is kept";

    // A failure event drops the session; the next use attaches again.
    library_->fail();
    EXPECT_TRUE(env_.log().contains("BT session failure callback "));
    EXPECT_EQ(manager_.connectedCarBluetoothAddresses(), std::set<std::string>{"CAR"});
    EXPECT_EQ(library_->attaches, 2);
}

TEST_F(BluetoothManagerTest, ASessionThatNeverComesLeavesTheAnswerEmptyAfterTwentySeconds) {
    library_->answerAttach = false;
    std::atomic<bool> done{false};
    // The placeholder shows that the empty set at the end was returned by the call, not left from
    // the start.
    std::set<std::string> addresses{"unset"};
    std::thread caller([&] {
        addresses = manager_.connectedCarBluetoothAddresses();
        done = true;
    });
    // Nineteen steps of one second stay below the twenty-second limit, so the caller must still be
    // waiting.
    for (int i = 0; i < 19; ++i) {
        platform::Clock::advance(platform::seconds(1));
        std::this_thread::yield();
    }
    EXPECT_FALSE(done.load());
    // Keeps moving the clock, because the caller may have begun its wait after some of the earlier
    // steps; the real sleep gives its thread time to run.
    for (int i = 0; i < 2000 && !done; ++i) {
        platform::Clock::advance(platform::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    caller.join();
    EXPECT_TRUE(addresses.empty());
}

} // namespace
} // namespace motraviad_test
