// The HID sensor sampling: report intervals, the service kept when two share a usage, foreign
// events dropped, gyro intervals and temperatures, the sticky status, and deliveries still queued
// when a sampling ends.
#include "fixture.h"

#include <VKRSensorPresenceChecks.h>

#include <cmath>

namespace presence_test {

// Runs the sensor checks on the simulated phone. A test can swap the phone's HID services for its
// own with services(), built from service() and sends(), and then run a check through presence().
class SensorTest : public PresenceTest {
protected:
    // The base set-up runs first; the phone is then the starting point that services() changes.
    void SetUp() override {
        PresenceTest::SetUp();
        install("phone");
    }
    static Value service(int page, int usage, Value events, Value properties = Value::dictionary()) {
        return Value::dictionary({{"PrimaryUsagePage", page},
                                  {"PrimaryUsage", usage},
                                  {"events", std::move(events)},
                                  {"properties", std::move(properties)}});
    }
    // Events of the given type carrying the same three values, so a test varies the type alone.
    static Value sends(int type) {
        return Value::dictionary({{"type", type}, {"values", Value::array({1.0, 2.0, 3.0})}});
    }
    // Replaces the HID part of the description and leaves the rest of the phone as installed.
    void services(std::initializer_list<Value> list) {
        hardware::Simulator::shared().set("hid", Value::dictionary({{"services", Value::array(list)}}));
    }
    // Runs a new check and returns its status. An answer that is not an integer becomes -99, so it
    // cannot pass for the 0 of a sensor that was found.
    template <typename T> int presence() {
        auto check = std::make_shared<T>();
        return static_cast<int>(check->checkPresence(std::nullopt).asInt64().value_or(-99));
    }
};

TEST_F(SensorTest, ReportIntervals) {
    // Zero and negative intervals fall back to 250000; others are turned from seconds into
    // microseconds, 0.005 s giving 5000.
    EXPECT_EQ(VKRHIDEventManager::reportInterval(0), 250000u);
    EXPECT_EQ(VKRHIDEventManager::reportInterval(-1), 250000u);
    EXPECT_EQ(VKRHIDEventManager::reportInterval(0.005f), 5000u);
    EXPECT_EQ(presence<VKRGyroPresenceCheck>(), 0);
    // The gyro check asks for 0.005 s and the ambient light check for 0.1 s; a count of 1 shows
    // each sets its interval once.
    EXPECT_EQ(hardware::Simulator::shared().callCount("hid.setProperty ReportInterval=5000"), 1u);
    EXPECT_EQ(presence<VKRAmbientLightPresenceCheck>(), 0);
    EXPECT_EQ(hardware::Simulator::shared().callCount("hid.setProperty ReportInterval=100000"), 1u);
    EXPECT_TRUE(logged("Gyro found. ("));
}

TEST_F(SensorTest, TheLaterOfTwoServicesIsSampledAndForeignEventsAreDropped) {
    Value silent = Value::dictionary({{"type", 20}, {"silent", true}});
    // Both services have the same page and usage. The silent one comes last and is the one kept,
    // so no sample arrives; the swapped order below finds the gyro.
    services({service(0xFF00, 9, sends(20)), service(0xFF00, 9, silent)});
    EXPECT_EQ(presence<VKRGyroPresenceCheck>(), 2080);
    EXPECT_TRUE(logged("Gyro NOT found. Sample count == 0\n"));
    services({service(0xFF00, 9, silent), service(0xFF00, 9, sends(20))});
    EXPECT_EQ(presence<VKRGyroPresenceCheck>(), 0);
    services({service(0xFF00, 9, sends(13))}); // accelerometer events reaching the gyro
    // The service does deliver, but events of type 13 are not the type 20 the gyro takes, so the
    // sample count stays at zero.
    EXPECT_EQ(presence<VKRGyroPresenceCheck>(), 2080);
}

TEST_F(SensorTest, GyroSamplesCarryIntervalsAndTemperatures) {
    auto gyro = std::make_shared<VKRGyroPresenceCheck>();
    gyro->getTemperature = true;
    auto samples = gyro->sampleForDuration(0.05f, 0.005f);
    // An interval needs a sample before it, so two are the least that show one.
    ASSERT_GE(samples.size(), 2u);
    auto first = std::static_pointer_cast<VKRGyroData>(samples[0]);
    auto second = std::static_pointer_cast<VKRGyroData>(samples[1]);
    // The first sample has no predecessor and gets 0; the second gets the 0.005 s between the two.
    EXPECT_EQ(first->interval, 0);
    EXPECT_NEAR(second->interval, 0.005, 1e-6);
    EXPECT_FLOAT_EQ(first->temperature, 23.45f);
    EXPECT_EQ(first->sequenceNumber, 7);
    EXPECT_FLOAT_EQ(first->y, 0.2f);

    // These services carry no temperature property, unlike the phone's own gyro.
    services({service(0xFF00, 9, sends(20)), service(0x20, 0x31, sends(31))});
    auto plain = std::make_shared<VKRGyroPresenceCheck>();
    plain->getTemperature = true;
    samples = plain->sampleForDuration(0.02f, 0.005f);
    ASSERT_FALSE(samples.empty());
    // A temperature that was asked for but could not be read leaves the gyro's -1.
    EXPECT_EQ(std::static_pointer_cast<VKRGyroData>(samples[0])->temperature, -1.0f);
    auto pressure = std::make_shared<VKRCindrelPresenceCheck>()->sampleForDuration(0.1f, 0.04f);
    ASSERT_FALSE(pressure.empty());
    // The pressure data marks a missing temperature with NaN instead, which equals nothing, itself
    // included, hence isnan.
    EXPECT_TRUE(std::isnan(std::static_pointer_cast<VKRCindrelData>(pressure[0])->temperature));
}

TEST_F(SensorTest, TheManagersStatusIsStickyUntilRead) {
    // One object serves all the calls, so a status left over from an earlier call would show up in
    // a later one.
    auto compass = std::make_shared<VKRCompassPresenceCheck>();
    hardware::Simulator::shared().fail("hid.createClient", 1);
    EXPECT_EQ(compass->checkPresence(std::nullopt), Value(2141));
    EXPECT_TRUE(logged("Could not create HID event system."));
    // The failure was injected for one call, and reading 2141 cleared it, so the same check now
    // succeeds.
    EXPECT_EQ(compass->checkPresence(std::nullopt), Value(0));
    services({});
    EXPECT_EQ(compass->checkPresence(std::nullopt), Value(2140));
    // The check itself has already read the 2140, so asking again gives 0.
    EXPECT_EQ(compass->statusCode(), 0);
}

TEST_F(SensorTest, DeliveriesStillQueuedAreNotCounted) {
    // With the main queue held, the events wait there until the sampling is over, and the check
    // counts none of them.
    platform::OperationQueue::main().setSuspended(true);
    EXPECT_EQ(presence<VKRAccelerometerPresenceCheck>(), 2060);
    // The main queue is shared by the whole process, so it must run again; the next check then
    // passes with its own samples.
    platform::OperationQueue::main().setSuspended(false);
    EXPECT_EQ(presence<VKRAccelerometerPresenceCheck>(), 0);
}

TEST_F(SensorTest, SampleDictionaries) {
    auto light =
        VKRAmbientLightData::dataWithVectorDictionary(Value::dictionary({{"lux", 5.0}, {"ch3", 2.0}}));
    // The filter data keeps lux alone, while the vector data also holds the channel.
    EXPECT_EQ(light->filterData(), Value::dictionary({{"lux", 5.0}}));
    EXPECT_EQ(light->vectorData()["ch3"], Value(2.0));
    // The dictionary has no timestamp, which shows as -1.
    EXPECT_EQ(light->timestamp, -1.0);
    VKRGyroData gyro;
    EXPECT_EQ(gyro.vectorData()["temperature"], Value(-1.0));
}

} // namespace presence_test
