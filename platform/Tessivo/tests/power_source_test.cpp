// The power source's registry entry: its serial present, absent or of another kind, the built-in
// match, and the system-wide notification after every change.
#include "fixture.h"

#include <Tessivo/power_source.h>
#include <Tessivo/testing.h>

#include <xpc/notify.h>

#include <dispatch/queue.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using platform::Value;
namespace testkit = Tessivo::testkit;

class PowerSourceTest : public tessivo_test::FactsTest {};

// Each case writes one property list and states what the three lookups must give. The serial is
// compared as an optional Value, so both its kind and its content must match: the number 42 must
// come back as a number, and a missing serial as none.
TEST_F(PowerSourceTest, SerialAsItIsAndTheBuiltInMatch) {
    struct Case {
        const char *why;
        std::optional<Value> list; // none: no file
        std::optional<Value> serial;
        bool builtIn;
    } cases[] = {
        {"a built-in battery",
         Value::dictionary({{"Serial", "F5D1234"}, {"built-in", true}, {"ExternalConnected", false}}),
         Value("F5D1234"), true},
        {"a serial that is no text passes as it is", Value::dictionary({{"Serial", 42}, {"built-in", true}}),
         Value(42), true},
        {"no serial", Value::dictionary({{"built-in", true}, {"CycleCount", 3}}), std::nullopt, true},
        {"not built in", Value::dictionary({{"Serial", "X"}, {"built-in", false}}), Value("X"), false},
        {"a built-in flag of another kind", Value::dictionary({{"Serial", "X"}, {"built-in", 1}}), Value("X"),
         false},
        {"no entry at all", std::nullopt, std::nullopt, false},
    };
    // The old file is removed on every pass, so a case without a list really runs with no file
    // instead of the one the case before it left behind.
    for (const auto &c : cases) {
        ASSERT_TRUE(testkit::removeFile(testkit::File::PowerSource).ok());
        if (c.list)
            writeList(Tessivo::kPowerSourcePath, *c.list);
        EXPECT_EQ(Tessivo::powerSourceProperty(Tessivo::kPowerSourceSerialKey), c.serial) << c.why;
        // Only a boolean true counts as built in. The number 1 must give no match, although the
        // entry itself is still readable, as the next check shows.
        EXPECT_EQ(Tessivo::builtInPowerSource().has_value(), c.builtIn) << c.why;
        EXPECT_EQ(Tessivo::powerSourceProperties().has_value(), c.list.has_value()) << c.why;
    }
    // A property list cut off in the middle of a key must read as no properties at all. The count
    // of exactly one also means that a missing file and values of another kind are not reported as
    // malformed.
    root().writeFile(Tessivo::kPowerSourcePath, "<plist><dict><key>Serial");
    EXPECT_FALSE(Tessivo::powerSourceProperties().has_value());
    EXPECT_EQ(env_.log().count("ignoring malformed fact file"), 1u);
}

TEST_F(PowerSourceTest, EveryChangeIsNotifiedAfterItIsInPlace) {
    // The queue is serial, so handlers run one at a time and in order. That keeps `seen` in the
    // order of the edits and lets an empty block queued later act as a barrier.
    auto queue = platform::Queue::serial("power");
    // ExternalConnected as each notification found it. The handler reads the file when it runs, so
    // each edit waits for its own notification before the next one changes the file again.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::optional<Value>> seen;
    int token = 0;
    ASSERT_EQ(platform::xpc::notify::registerDispatch(Tessivo::kPowerSourceChangedNotification, &token, queue,
                                                      [&](int) {
                                                          // The property is read before the lock is taken, so
                                                          // the mutex is held only while the value is
                                                          // appended.
                                                          auto value = Tessivo::powerSourceProperty(
                                                              Tessivo::kPowerSourceExternalConnectedKey);
                                                          std::lock_guard lock(mutex);
                                                          seen.push_back(std::move(value));
                                                          arrived.notify_all();
                                                      }),
              platform::xpc::notify::NOTIFY_STATUS_OK);
    auto waitForNotifications = [&](size_t n) {
        // The predicate looks at the total seen so far, so a notification that arrived before the
        // wait began still counts. The time limit turns a missing notification into a failed check
        // instead of a hang.
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= n; });
    };
    ASSERT_TRUE(testkit::set(testkit::File::PowerSource, "ExternalConnected", Value(true)).ok());
    ASSERT_TRUE(waitForNotifications(1));
    ASSERT_TRUE(testkit::mistype(testkit::File::PowerSource, "ExternalConnected").ok());
    ASSERT_TRUE(waitForNotifications(2));
    ASSERT_TRUE(testkit::remove(testkit::File::PowerSource, "ExternalConnected").ok());
    ASSERT_TRUE(waitForNotifications(3));
    ASSERT_TRUE(testkit::makeMalformed(testkit::File::PowerSource).ok());
    ASSERT_TRUE(waitForNotifications(4));
    // A device-property edit is no power-source change.
    ASSERT_TRUE(testkit::set(testkit::File::DeviceProperties, "ExternalConnected", Value(true)).ok());
    // This returns only after the handlers already on the serial queue have finished, so a
    // notification wrongly queued for the device-property edit would show up as a fifth element in
    // `seen`.
    queue->sync([] {});
    std::lock_guard lock(mutex);
    // One element for each edit: true as set, the text "1" after the value's kind was changed,
    // none after the key was removed, and none again for the malformed file.
    EXPECT_EQ(seen, (std::vector<std::optional<Value>>{Value(true), Value("1"), std::nullopt, std::nullopt}));
    (void)platform::xpc::notify::cancel(token);
}

} // namespace
