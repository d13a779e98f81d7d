// The Bluetooth check: power switched on for the scan and back off only when it was read off, scans
// that stop late or never, every set-up failure detached, and two checks at once.
#include "fixture.h"

#include <VKRBluetoothPresenceCheck.h>

#include <bluetooth/session.h>

#include <thread>

namespace presence_test {

// Runs VKRBluetoothPresenceCheck against a simulated radio and compares the status it returns, the
// lines it logs and the power state it leaves behind. radioWith builds a radio's description,
// radio loads it into the shared simulator, and check runs a new check object on it, so a test has
// to load its radio before it checks. The device list test calls performBluetoothScan itself,
// because it needs the names and one object for several scans.
class BluetoothCheckTest : public PresenceTest {
protected:
    void radio(Value bluetooth) {
        hardware::Simulator::shared().load(Value::dictionary({{"bluetooth", std::move(bluetooth)}}));
    }
    // Starts from a radio that is off and has the one device "Cuff", then sets the entries on top,
    // so a row names only what differs: {"power", "on"} gives a radio that is on and still has
    // "Cuff".
    static Value radioWith(std::initializer_list<std::pair<const std::string, Value>> entries) {
        Value bt = Value::dictionary({{"power", "off"}, {"devices", Value::array({"Cuff"})}});
        for (const auto &[key, value] : entries)
            bt.set(key, value);
        return bt;
    }
    // An answer that is not an integer becomes -99, which matches no status expected here.
    int check() {
        return static_cast<int>(
            VKRBluetoothPresenceCheck().checkPresence(std::nullopt).asInt64().value_or(-99));
    }
};

TEST_F(BluetoothCheckTest, StatusesByRadio) {
    struct Row {
        const char *what;
        Value bluetooth;
        int status;
    };
    // A stop 1.0 after the request falls inside the 2.00 sec grace period logged below, so that
    // row still gives 0; "never" outlasts it and gives 2109.
    const Row rows[] = {
        {"found", radioWith({}), 0},
        {"stopped in the grace",
         radioWith({{"scan", Value::dictionary({{"stops", "never"}, {"stopsAfterStop", 1.0}})}}), 0},
        {"never stopped",
         radioWith({{"scan", Value::dictionary({{"stops", "never"}, {"stopsAfterStop", "never"}})}}), 2109},
        {"never started", radioWith({{"scan", Value::dictionary({{"starts", false}})}}), 2108},
        {"start fails", radioWith({{"scan", Value::dictionary({{"startFails", true}})}}), 2108},
        {"attach fails", radioWith({{"attach", "fails"}}), 2101},
        {"no session", radioWith({{"attach", "silent"}}), 2111},
        {"no local device", radioWith({{"localDevice", false}}), 2102},
        {"no callbacks", radioWith({{"callbacks", false}}), 2103},
        {"no agent", radioWith({{"agent", false}}), 2104},
        {"power refused", radioWith({{"setRefused", true}}), 2107},
        {"power event never, power changed", radioWith({{"powerEvent", "never"}}), 0},
    };
    for (const Row &row : rows) {
        radio(row.bluetooth);
        EXPECT_EQ(check(), row.status) << row.what;
        // TearDown makes the same count, but only here does a leaked handle name the row that left
        // it.
        EXPECT_EQ(hardware::Simulator::shared().openHandles(), 0u) << row.what;
    }
    // The log is not cleared between rows, so these lines may come from any of them.
    EXPECT_TRUE(logged("Scaning didn't stop."));
    EXPECT_TRUE(logged("Adding grace period delay of 2.00 sec for stop notification…"));
    EXPECT_TRUE(logged("Invalid session (0) is returned."));
}

TEST_F(BluetoothCheckTest, PowerIsRestoredOnlyWhenReadOff) {
    radio(radioWith({}));
    EXPECT_EQ(check(), 0);
    EXPECT_FALSE(bluetooth::isPoweredOn());
    EXPECT_TRUE(logged("Attempting to power off Bluetooth…"));

    radio(radioWith({{"power", "on"}}));
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(bluetooth::isPoweredOn());
    EXPECT_TRUE(logged("BT module was already in the correct power state; doing nothing."));

    // Six unknown reads decide nothing: the radio is switched on for the scan and left as it is.
    radio(radioWith({{"unknownReads", 6}}));
    // The first step of this test logged the same power-off line; without the clear, the last
    // expectation would fail on it.
    env_.log().clear();
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(bluetooth::isPoweredOn());
    EXPECT_FALSE(logged("Attempting to power off Bluetooth…"));
}

TEST_F(BluetoothCheckTest, DeviceListMode) {
    // The bytes FF FE are not valid UTF-8, so the second device yields no name: it is logged and
    // left out, and the scan still gives 0.
    radio(radioWith(
        {{"devices",
          Value::array({"Cuff", Value::dictionary({{"bytes", Value(platform::Data{0xFF, 0xFE})}})})}}));
    std::vector<std::string> names;
    VKRBluetoothPresenceCheck check;
    EXPECT_EQ(check.performBluetoothScan(10, &names, false), 0);
    EXPECT_EQ(names, std::vector<std::string>{"Cuff"});
    EXPECT_TRUE(logged("Discovered a BT device but deviceName returned nil"));
    radio(radioWith({{"devices", Value::array()}}));
    // The same object that has just returned 0 gives 2110 once the radio has no devices.
    EXPECT_EQ(check.performBluetoothScan(10, &names, false), 2110);
    // A second scan on the same check starts afresh.
    radio(radioWith({}));
    EXPECT_EQ(check.performBluetoothScan(10, nullptr, true), 0);
}

TEST_F(BluetoothCheckTest, TwoChecksAtOnce) {
    // The radio starts on, so neither check switches it off while the other may still be scanning.
    radio(radioWith({{"power", "on"}}));
    // Starting from -1 keeps a status that was never written from passing as 0.
    int a = -1, b = -1;
    std::thread first([&] { a = check(); });
    std::thread second([&] { b = check(); });
    first.join();
    second.join();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

} // namespace presence_test
