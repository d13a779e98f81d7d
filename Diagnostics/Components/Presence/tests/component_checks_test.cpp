// The one-lookup checks, the radios, the secure element and the accessory check, each case on the
// phone with one section changed.
#include "fixture.h"

#include <VKRAccessoryPresenceCheck.h>
#include <VKRMotionCoprocessorCheck.h>
#include <VKRRadioPresenceChecks.h>
#include <VKRRegistryPresenceChecks.h>

#include <foundation/clock.h>
#include <testing/hardware_devices.h>
#include <wifi/manager.h>

#include <thread>

namespace presence_test {

// Tests the component checks one by one: each test changes a section of the simulated phone, runs
// a new check and compares its status, and often its log lines, serial or data. set replaces a
// section, entries and entry build the registry the checks search, and fact changes one device
// property by installing the description again. The changes go to a simulator shared by the whole
// process, so they must be made before the check runs and stay until the next change.
// AccessoryTest adds a runner for the accessory check, which is a test of its own with a time-out.
class ChecksTest : public PresenceTest {
protected:
    void SetUp() override {
        PresenceTest::SetUp();
        install("phone");
    }
    static void set(const std::string &section, Value value) {
        hardware::Simulator::shared().set(section, std::move(value));
    }
    // Replaces the whole registry section, so a check finds only the entries listed here and none
    // of the phone's own.
    static void entries(std::initializer_list<Value> list) {
        set("registry", Value::dictionary({{"entries", Value::array(list)}}));
    }
    // A null connection is left out of the entry altogether, which gives a service that is found
    // but can't be opened.
    static Value entry(const char *cls, Value properties = Value::dictionary(), Value connection = Value()) {
        Value e = Value::dictionary({{"class", cls}, {"properties", std::move(properties)}});
        if (!connection.isNull())
            e.set("connection", std::move(connection));
        return e;
    }
    // Makes a new T for each call, so nothing held in a check object carries over from one case to
    // the next.
    template <typename T> int presence(VKRSubIdentifier identifier = std::nullopt) {
        T check;
        return static_cast<int>(check.checkPresence(identifier).asInt64().value_or(-99));
    }
    // Reads "phone" afresh each time, so only the latest fact differs from the phone's own
    // description. A failed ASSERT ends just this helper; the test that called it goes on.
    static void fact(const char *key, Value value) {
        Value description = *testing_hardware::readDevice("phone");
        Value tessivo = description["Tessivo"];
        tessivo.set(key, std::move(value));
        description.set("Tessivo", tessivo);
        ASSERT_TRUE(testing_hardware::installDescription(description).ok());
    }
};

TEST_F(ChecksTest, AudioMultitouchVibratorAndDisplay) {
    entries({entry("CorvaneEmbeddedAudio", Value::dictionary({{"CodecUID", "Codec"}, {"Ping", false}}))});
    // The codec's entry is there but its "Ping" is false, which gives 2001; asking with no
    // identifier gives 2003 on the same registry.
    EXPECT_EQ(presence<VKRAudioPresenceCheck>(Value("Codec")), 2001);
    EXPECT_EQ(presence<VKRAudioPresenceCheck>(), 2003);

    entries({entry("CorvaneMultitouchSPI", Value::dictionary({{"Family", "SPI"}}))});
    // Kept in a variable because data() has to be asked of the object that ran the check.
    VKRMultitouchPresenceCheck touch;
    EXPECT_EQ(touch.checkPresence(std::nullopt), Value(2020));
    EXPECT_EQ(touch.data(), Value::dictionary());
    // From here the entry is still found but its properties can't be read; the status turns from
    // 2020 to -2020.
    registry::testkit::failProperties("CorvaneMultitouchSPI");
    EXPECT_EQ(presence<VKRMultitouchPresenceCheck>(), -2020);

    auto named = [](const char *name) {
        std::string bytes(name);
        return entry("Node",
                     Value::dictionary({{"name", Value(platform::Data(bytes.begin(), bytes.end() + 1))}}));
    };
    // Two vibrators are as good as one, and "edp" alone is enough for the display. The log lines
    // below show which of the two display names matched.
    entries({named("vibrator"), named("vibrator"), named("edp")});
    EXPECT_EQ(presence<VKRVibratorPresenceCheck>(), 0);
    EXPECT_EQ(presence<VKRDisplayPresenceCheck>(), 0);
    EXPECT_TRUE(logged("LCD found (edp)."));
    EXPECT_FALSE(logged("LCD found (lcd)."));
}

TEST_F(ChecksTest, SerialChecks) {
    fact("VarnokSerialNumber", Value(""));
    EXPECT_EQ(presence<VKRPrintelPresenceCheck>(), 2000);
    fact("VarnokSerialNumber", Value("VK-1"));
    EXPECT_EQ(presence<VKRPrintelPresenceCheck>(), 0);
    EXPECT_EQ(VKRPrintelPresenceCheck().serialNumber(std::nullopt), Value("VK-1"));
    // This starts from the phone's own description again, so the "VK-1" set above is gone.
    fact("WirelessBoardSnum", Value("WB-9"));
    EXPECT_EQ(VKRWiFiPresenceCheck().serialNumber(std::nullopt), Value("WB-9"));
}

TEST_F(ChecksTest, MotionCoprocessor) {
    // A connection that opens with type 0 and whose method 4 answers 1; the entry with state 2
    // still gives 2161 with it.
    Value answers =
        Value::dictionary({{"types", Value::array({0})}, {"methods", Value::dictionary({{"4", 1}})}});
    entries({entry("CorvaneTilmarProcessor", Value::dictionary({{"tilmar-state", 2}}), answers)});
    EXPECT_EQ(presence<VKRTilmarSpuPresenceCheck>(), 2161);
    // The state is judged before the connection: this entry has no connection either, yet it gives
    // 2160, while state 2 without one gives 2161.
    entries({entry("CorvaneTilmarProcessor", Value::dictionary({{"tilmar-state", 1}}))});
    EXPECT_EQ(presence<VKRTilmarSpuPresenceCheck>(), 2160);
    entries({entry("CorvaneTilmarProcessor", Value::dictionary())}); // no state reads as 1
    EXPECT_EQ(presence<VKRTilmarSpuPresenceCheck>(), 2160);
    entries({entry("CorvaneTilmarProcessor", Value::dictionary({{"tilmar-state", 2}}))}); // no connection
    EXPECT_EQ(presence<VKRTilmarSpuPresenceCheck>(), 2161);
}

TEST_F(ChecksTest, SensorProcessorReadiness) {
    Value opens = Value::dictionary({{"types", Value::array({0})}});
    struct Row {
        Value entries;
        bool ready;
        int code; // 0: no error
    };
    // Either class name will do. "spu-ready" must be a boolean: false is a proper answer with no
    // error, the number 1 gives 2170 and a missing property 2171. A service that can't be opened
    // and one that isn't there both give 2172.
    const Row rows[] = {
        {Value::array({entry("CorvaneSPU", Value::dictionary({{"spu-ready", true}}), opens)}), true, 0},
        {Value::array({entry("CorvaneSPUControl", Value::dictionary({{"spu-ready", false}}), opens)}), false,
         0},
        {Value::array({entry("CorvaneSPU", Value::dictionary({{"spu-ready", 1}}), opens)}), false, 2170},
        {Value::array({entry("CorvaneSPU", Value::dictionary(), opens)}), false, 2171},
        {Value::array({entry("CorvaneSPU", Value::dictionary({{"spu-ready", true}}))}), false, 2172},
        {Value::array(), false, 2172},
    };
    for (const auto &row : rows) {
        set("registry", Value::dictionary({{"entries", row.entries}}));
        VKRErrorSlot error;
        EXPECT_EQ(VKRSPUPresenceCheck().ready(&error), row.ready) << row.entries.description();
        // An empty slot counts as 0, which separates "not ready" from "could not tell", as ready
        // returns false for both.
        EXPECT_EQ(error ? error->code() : 0, row.code) << row.entries.description();
        EXPECT_EQ(registry::openHandleCount(), 0u);
    }
    EXPECT_TRUE(logged("Failed IOServiceOpen: 5"));
    // With notifications asked for, the set-up hands out a port and a notification and tears them down.
    set("registry",
        Value::dictionary({{"entries", Value::array({entry("CorvaneSPU", Value::dictionary(), opens)})}}));
    VKRSPUPresenceCheck spu;
    registry::Handle service = 0, connect = 0, port = 0, notification = 0;
    VKRErrorSlot error;
    // This entry has no "spu-ready", and the set-up works without it. All four handles belong to
    // the caller, who must pass them to teardownSPUService, or the handle count in TearDown fails.
    ASSERT_EQ(spu.setupSPUService(
                  &service, &connect, &port, &notification, [](registry::Handle, uint32_t) {}, &error),
              0);
    EXPECT_NE(port, 0u);
    EXPECT_NE(notification, 0u);
    spu.teardownSPUService(service, connect, port, notification);
}

TEST_F(ChecksTest, WifiCounts) {
    struct Row {
        Value wifi;
        int64_t count;
        int status;
    };
    // Having no client (-1) and having no devices (0) differ in the count but both give status
    // 2000.
    const Row rows[] = {
        {Value::dictionary({{"client", false}}), -1, 2000},
        {Value::dictionary({{"devices", 0}}), 0, 2000},
        {Value::dictionary({{"devices", 2}}), 2, 0},
    };
    for (const auto &row : rows) {
        set("wifi", row.wifi);
        EXPECT_EQ(VKRWiFiPresenceCheck().wifiDeviceCount(), row.count);
        EXPECT_EQ(presence<VKRWiFiPresenceCheck>(), row.status);
    }
    // The three rows make two calls each, and the manager is still loaded only once.
    EXPECT_EQ(wifi::managerLoads(), 1u);
}

TEST_F(ChecksTest, Baseband) {
    set("baseband", Value::dictionary({{"present", true}, {"maxRecoveryTime", 10}, {"inResetFor", 3.0}}));
    // Measured on the virtual clock, so the seconds the check waits cost no real time.
    auto start = platform::Clock::monotonic();
    EXPECT_EQ(presence<VKRBasebandPresenceCheck>(), 0);
    EXPECT_GE(platform::Clock::monotonic() - start, std::chrono::seconds(3));
    // 60 tries over the 3 seconds of reset come to a read about every 50 ms.
    EXPECT_TRUE(logged("Telephony Baseband found (numTries = 60"));
    set("baseband", Value::dictionary({{"present", true}, {"maxRecoveryTime", 2}, {"inResetFor", 30.0}}));
    // The reset lasts 30 seconds but the recovery time is 2, so the check gives up with 2041.
    EXPECT_EQ(presence<VKRBasebandPresenceCheck>(), 2041);
    set("baseband", Value::dictionary({{"present", true}, {"inResetFor", 1.0}, {"readsFailAfter", 10}}));
    // At about 50 ms a read, ten reads end after half a second, before the reset of 1 second is
    // over, so the failed read comes during the wait. No maxRecoveryTime is given, hence the
    // default of 180 seconds.
    EXPECT_EQ(presence<VKRBasebandPresenceCheck>(), 2040);
    EXPECT_TRUE(logged(
        "unable to get maximum recovery time for BB controller, falling back to default 180.000000\n"));
    EXPECT_TRUE(logged("cannot get BB state (numTries = 10, elapsed = "));
    set("baseband", Value::dictionary({{"present", false}}));
    // Without a controller the status is negative, unlike the failures of one that is there.
    EXPECT_EQ(presence<VKRBasebandPresenceCheck>(), -2040);
}

TEST_F(ChecksTest, SecureElement) {
    Value nfc = *testing_hardware::readDevice("phone");
    Value phoneNfc = nfc["nfc"];
    // Each call starts from the phone's own section, so changes don't add up and with({}) restores
    // it.
    auto with = [&](std::initializer_list<std::pair<const std::string, Value>> changes) {
        Value changed = phoneNfc;
        for (const auto &[key, value] : changes)
            changed.set(key, value);
        set("nfc", changed);
    };
    with({{"suspended", true}});
    EXPECT_EQ(presence<VKRQuarnbyPresenceCheck>(), 2150);
    with({{"suspendedAfter", "never"}});
    EXPECT_EQ(presence<VKRQuarnbyPresenceCheck>(), 2150);
    with({{"framework", false}});
    EXPECT_EQ(presence<VKRQuarnbyPresenceCheck>(), 2150);
    // Without the framework there is no serial at all, not even a null value.
    EXPECT_FALSE(VKRQuarnbyPresenceCheck().serialNumber(std::nullopt));
    with({});
    EXPECT_EQ(VKRQuarnbyPresenceCheck().serialNumber(std::nullopt), Value("04A1B2C3D4E5F6"));

    fact("pandrel", Value(true));
    EXPECT_EQ(presence<VKRQuarnbyPresenceCheck>(), 0);
    // With the "pandrel" fact set, registration info that holds only "other" is not enough for
    // presence.
    with({{"registrationInfo", Value::dictionary({{"other", 1}})}});
    EXPECT_EQ(presence<VKRQuarnbyPresenceCheck>(), 2150);

    // Still runs on the registration info set above, so it reports 0. Here 1 means found and 0 not
    // found, the reverse of the presence statuses.
    VKRQuarnbyTest test;
    test.main();
    EXPECT_EQ(test.results(),
              Value::dictionary({{"quarnby", Value::dictionary({{"secureElementStatus", 0}})}}));
    with({});
    VKRQuarnbyTest found;
    found.main();
    EXPECT_EQ(found.results(),
              Value::dictionary({{"quarnby", Value::dictionary({{"secureElementStatus", 1}})}}));
    // The nfc section is whole again by now, so the empty registry alone gives 2151.
    entries({});
    EXPECT_EQ(presence<VKRQuarnbyPresenceCheck>(), 2151);
}

class AccessoryTest : public ChecksTest {
protected:
    // Hides the fixture's run: this one takes parameters as well and keeps the record, so that a
    // test can read its data after the status.
    int run(Value predicates, Value parameters, std::shared_ptr<VKRAccessoryPresenceCheck> test = nullptr) {
        if (!test)
            test = std::make_shared<VKRAccessoryPresenceCheck>();
        test->setUp(3907, device_,
                    Value::dictionary({{"predicates", predicates}, {"parameters", parameters}}), nullptr);
        test->start();
        record_ = test->dovrelResults();
        return status(record_);
    }
    std::shared_ptr<VKRResultsObject> record_;
};

TEST_F(AccessoryTest, HeadsetsAndDocks) {
    // Virtual seconds, with any fraction cut off by duration_cast.
    auto seconds = [](auto body) {
        auto start = platform::Clock::monotonic();
        body();
        return std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::monotonic() - start).count();
    };
    Value headset = Value::dictionary({{"type", "Headset"}});
    set("audio", Value::dictionary({{"outputs", Value::array({"Headphones"})}}));
    // Connected headphones end the wait after the first second instead of the fifth; with only a
    // speaker below, all 3 seconds pass and the status is 1.
    EXPECT_EQ(seconds([&] { EXPECT_EQ(run(headset, Value::dictionary({{"timeOut", 5}})), 0); }), 1);
    set("audio", Value::dictionary({{"outputs", Value::array({"Speaker"})}}));
    EXPECT_EQ(seconds([&] { EXPECT_EQ(run(headset, Value::dictionary({{"timeOut", 3}})), 1); }), 3);

    Value dock = Value::dictionary({{"type", "Dock"}});
    // A timeOut of 0 still gives one attempt, and so one second.
    EXPECT_EQ(seconds([&] { EXPECT_EQ(run(dock, Value::dictionary({{"timeOut", 0}})), 1); }), 1);
    set("accessories", Value::array({Value::dictionary({{"modelNumber", "A1"}}),
                                     Value::dictionary({{"modelNumber", "A2"}})}));
    // The 7 is not text and is passed over. Both "A1" and "A2" are attached and listed, and the
    // record ends up with "A2".
    EXPECT_EQ(run(dock, Value::dictionary({{"accessoryModelNumbers", Value::array({"A1", 7, "A2"})}})), 0);
    EXPECT_EQ(record_->data(), Value::dictionary({{"dockModel", "A2"}}));
    EXPECT_EQ(run(dock, Value::dictionary({{"accessoryModelNumbers", "A1"}})),
              1); // not a list: nothing matches
    EXPECT_EQ(run(Value::dictionary({{"type", "Speaker"}}), Value::dictionary()), -1);
    EXPECT_TRUE(logged("Test Speaker is not found."));
    EXPECT_TRUE(logged("Check accessory Dock with time out of 1 seconds"));
}

TEST_F(AccessoryTest, AttemptsAreClampedAndACancelStopsTheWait) {
    // Attempts stay between 1 and 3600: 1e9 is cut to 3600, -4 is raised to 1, text counts as 1,
    // and 12.7 loses its fraction.
    EXPECT_EQ(VKRAccessoryPresenceCheck::attempts(Value::dictionary({{"timeOut", 1e9}})), 3600);
    EXPECT_EQ(VKRAccessoryPresenceCheck::attempts(Value::dictionary({{"timeOut", -4}})), 1);
    EXPECT_EQ(VKRAccessoryPresenceCheck::attempts(Value::dictionary({{"timeOut", "9"}})), 1);
    EXPECT_EQ(VKRAccessoryPresenceCheck::attempts(Value::dictionary({{"timeOut", 12.7}})), 12);

    auto test = std::make_shared<VKRAccessoryPresenceCheck>();
    auto start = platform::Clock::monotonic();
    // Cancels after 10 virtual seconds. The time-out of 1e9 is clamped to 3600 attempts, so an
    // elapsed time under 20 seconds can only come from the cancel; the status is 1, the same as
    // for a dock not found.
    std::thread canceller([&] {
        platform::Clock::sleepFor(std::chrono::seconds(10));
        test->cancel();
    });
    EXPECT_EQ(run(Value::dictionary({{"type", "Dock"}}), Value::dictionary({{"timeOut", 1e9}}), test), 1);
    canceller.join();
    EXPECT_LT(platform::Clock::monotonic() - start, std::chrono::seconds(20));
}

} // namespace presence_test
