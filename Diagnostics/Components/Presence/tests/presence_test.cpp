// The presence test (2749) on the simulated devices: every component type on the phone and on the
// bare device, the test's own statuses, the type map, and checks never shared between tests.
#include "fixture.h"

#include <VKRCameraPresenceCheck.h>

#include <thread>

namespace presence_test {

// Runs the presence test as a whole, by type name, on a phone where components answer and on a
// bare device, and compares the status in its record. A table gives both expected statuses for
// each type, predicates turns a row into the test's input, and the fixture's run does the rest.
// Further tests cover bad input, the shared type map, checks held by each test, and the summary of
// serial numbers. The fixture calls the reset defined here in SetUp, so no camera descriptor is
// left over from an earlier test.
void PresenceTest::VKRCameraDescriptorReset() { VKRCameraPresenceCheck::resetDescriptorForTesting(); }

// phone and bare are the statuses expected on the two devices; a null identifier means the type is
// asked for without one.
struct Case {
    const char *type;
    const char *identifier;
    int phone;
    int bare;
};

// Every type of the map on a phone whose components all answer, and on a device where none does.
constexpr Case kCases[] = {
    {"Battery", nullptr, 0, 0},      {"Printel", nullptr, 2000, 2000},
    {"Glimmet", nullptr, 0, 2151},   {"ALS", nullptr, 0, 2140},
    {"Gyro", nullptr, 0, 2140},      {"Compass", nullptr, 0, 2140},
    {"Barometer", nullptr, 0, 2140}, {"Accelerometer", nullptr, 0, 2140},
    {"Camera", "Front", 0, 2121},    {"Camera", "Back", 0, 2121},
    {"WiFi", nullptr, 0, 2000},      {"Audio", "Codec", 0, 2002},
    {"Audio", "Front", 2003, 2003},  {"Bluetooth", nullptr, 0, 2101},
    {"Vibrator", nullptr, 0, 2010},  {"MultiTouch", nullptr, 0, -2021},
    {"Display", nullptr, 0, 2030},   {"MotionCoprocessor", nullptr, 0, 2160},
    {"Baseband", nullptr, 0, -2040},
};

// Leaves the key out when there is no identifier, since a missing one is a case of its own:
// "Camera" without it gives -2.
Value predicates(const Case &c) {
    Value p = Value::dictionary({{"type", c.type}});
    if (c.identifier)
        p.set("identifier", c.identifier);
    return p;
}

TEST_F(PresenceTest, EveryTypeOnThePhone) {
    install("phone");
    for (const Case &c : kCases) {
        auto record = run(predicates(c));
        EXPECT_EQ(status(record), c.phone) << c.type << " " << (c.identifier ? c.identifier : "");
    }
}

TEST_F(PresenceTest, EveryTypeOnTheBareDevice) {
    install("bare");
    for (const Case &c : kCases) {
        auto record = run(predicates(c));
        // The bare device keeps a built-in power source without a serial.
        int expected = std::string(c.type) == "Battery" ? 2000 : c.bare;
        EXPECT_EQ(status(record), expected) << c.type << " " << (c.identifier ? c.identifier : "");
    }
    // The log is not cleared in the loop, so these lines can be checked once after it.
    EXPECT_TRUE(logged("Error: Could not create default MTDevice."));
    EXPECT_TRUE(logged("Could not create HID client."));
    EXPECT_TRUE(logged("cannot get BB controller handle.\n"));
}

TEST_F(PresenceTest, TheTestsOwnStatuses) {
    install("phone");
    auto none = run(Value::dictionary());
    // No type at all gives -5, while a type that is there but not in the map gives -4, even when
    // it is the number 7.
    EXPECT_EQ(status(none), -5);
    EXPECT_EQ(none->data(), Value::dictionary());
    EXPECT_EQ(status(run(Value::dictionary({{"type", "Touch"}}))), -4);
    EXPECT_TRUE(logged("Test Touch is not found."));
    // Type names match by exact case: "MultiTouch" is in the map and "Multitouch" is not.
    EXPECT_EQ(status(run(Value::dictionary({{"type", "Multitouch"}}))), -4);
    EXPECT_EQ(status(run(Value::dictionary({{"type", 7}}))), -4);
    EXPECT_EQ(status(run(Value::dictionary({{"type", "Camera"}}))), -2);
    // An unknown position gives the same -2 as a missing one, and the record gets no serial.
    auto left = run(Value::dictionary({{"type", "Camera"}, {"identifier", "Left"}}));
    EXPECT_EQ(status(left), -2);
    EXPECT_FALSE(left->componentSerialNumber());

    auto front = run(Value::dictionary({{"type", "Camera"}, {"identifier", "Front"}}));
    EXPECT_EQ(front->componentSerialNumber(), "FCM0123456789ABCD");
    EXPECT_EQ(front->data(), Value::dictionary());
    auto touch = run(Value::dictionary({{"type", "MultiTouch"}}));
    // The multitouch check adds data to the record, where the camera's above stays empty.
    EXPECT_EQ(touch->data(), Value::dictionary({{"multitouchResetCount", 3}}));
    EXPECT_EQ(run(Value::dictionary({{"type", "Battery"}}))->componentSerialNumber(), "F5D7291BXQ3");
}

TEST_F(PresenceTest, TheTypeMapAndChecksPerTest) {
    const auto &map = VKRComponentPresenceTest::mapToPresenceFunction();
    // The table above has 19 rows, but Camera and Audio appear twice each, which leaves 17 types.
    // The map keeps its order, from "Battery" to "Baseband".
    ASSERT_EQ(map.size(), 17u);
    EXPECT_EQ(map.front().first, "Battery");
    EXPECT_EQ(map.back().first, "Baseband");
    // Made once whatever the number of threads asking first.
    std::vector<const VKRPresenceMap *> seen(16);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, with i copied into the lambda, so no lock is needed;
    // the slots are read after the joins.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &VKRComponentPresenceTest::mapToPresenceFunction(); });
    for (auto &t : threads)
        t.join();
    for (auto *m : seen)
        EXPECT_EQ(m, &map);

    VKRComponentPresenceTest one, two;
    // A test makes its own camera check and returns the same one when asked again, so two tests
    // running at once share no check state.
    EXPECT_NE(one.check(VKRComponentCheck::camera), two.check(VKRComponentCheck::camera));
    EXPECT_EQ(one.check(VKRComponentCheck::camera), one.check(VKRComponentCheck::camera));
}

TEST_F(PresenceTest, TwoTestsAtOnce) {
    install("phone");
    std::shared_ptr<VKRResultsObject> a, b;
    // a and b are each written by one thread and read only after both joins.
    std::thread first([&] { a = run(Value::dictionary({{"type", "Gyro"}})); });
    std::thread second([&] { b = run(Value::dictionary({{"type", "Compass"}})); });
    first.join();
    second.join();
    EXPECT_EQ(status(a), 0);
    EXPECT_EQ(status(b), 0);
}

} // namespace presence_test

namespace presence_test {

TEST_F(PresenceTest, SerialNumberSummary) {
    install("phone");
    VKRComponentPresenceTest test;
    Value serials = test.localTest()["SerialNumbers"];
    // A nil answer leaves its label out; a null one stays.
    EXPECT_FALSE(serials.contains("WiFi Address"));
    EXPECT_FALSE(serials.contains("Bluetooth Address"));
    EXPECT_EQ(serials.size(), 14u);
    EXPECT_EQ(serials["IMEI"], Value());
    EXPECT_EQ(serials["Display"], Value());
    EXPECT_EQ(serials["Battery"], Value("F5D7291BXQ3"));
    EXPECT_EQ(serials["Front Camera"], Value("FCM0123456789ABCD"));
    // The die number is printed as hex text and is never null, so a value of zero shows as "0".
    EXPECT_EQ(serials["Die"], Value("0"));
}

} // namespace presence_test
