// Device properties read on every call: present, missing, malformed (logged once), mistyped,
// 64-bit identifiers, disk usage given or measured, and a held query.
#include "fixture.h"

#include <Tessivo/device_property.h>
#include <Tessivo/testing.h>

#include <dispatch/queue.h>
#include <dispatch/semaphore.h>

#include <sys/statvfs.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using platform::Value;
using Tessivo::deviceProperty;
namespace testkit = Tessivo::testkit;

class DevicePropertyTest : public tessivo_test::FactsTest {};

// The rows write raw bytes instead of using the fact edits, so the reader also meets lists that an
// edit would not produce.
TEST_F(DevicePropertyTest, AnswersWhatTheListHoldsWhateverItsKind) {
    struct Case {
        const char *why;
        const char *contents; // the list's bytes; null: no file
        const char *key;
        std::optional<Value> expected;
    } cases[] = {
        {"a text", "<plist><dict><key>UniqueDeviceID</key><string>0123abcd</string></dict></plist>",
         "UniqueDeviceID", Value("0123abcd")},
        {"an integer", "<plist><dict><key>Other</key><integer>7</integer></dict></plist>", "Other", Value(7)},
        {"a wrong kind passes as it is",
         "<plist><dict><key>UniqueDeviceID</key><integer>12</integer></dict></plist>", "UniqueDeviceID",
         Value(12)},
        {"a missing key", "<plist><dict><key>Other</key><true/></dict></plist>", "UniqueDeviceID",
         std::nullopt},
        {"no list", nullptr, "UniqueDeviceID", std::nullopt},
        {"not a property list", "not a property list", "UniqueDeviceID", std::nullopt},
        {"a root that is no dictionary", "<plist><array><string>UniqueDeviceID</string></array></plist>",
         "UniqueDeviceID", std::nullopt},
    };
    for (const auto &c : cases) {
        // Each row starts without a file, so the row with null contents really finds none and no
        // row reads the list of the one before. Removing a file that is not there is no error.
        std::filesystem::remove(root().hostPath(Tessivo::kDevicePropertiesPath));
        if (c.contents)
            root().writeFile(Tessivo::kDevicePropertiesPath, c.contents);
        EXPECT_EQ(deviceProperty(c.key), c.expected) << c.why;
    }
}

TEST_F(DevicePropertyTest, ReadsOnEveryCallAndLogsAMalformedListOnce) {
    ASSERT_TRUE(testkit::set(testkit::File::DeviceProperties, "ProductType", Value("Phone9,1")).ok());
    EXPECT_EQ(deviceProperty("ProductType"), Value("Phone9,1"));
    // The stored text turns into the integer 0, which the next query must pass on unchanged.
    ASSERT_TRUE(testkit::mistype(testkit::File::DeviceProperties, "ProductType").ok());
    EXPECT_EQ(deviceProperty("ProductType"), Value(0));
    ASSERT_TRUE(testkit::remove(testkit::File::DeviceProperties, "ProductType").ok());
    EXPECT_EQ(deviceProperty("ProductType"), std::nullopt);
    // The key was just removed, so the change finds nothing to mistype and the status is ENOENT.
    EXPECT_FALSE(testkit::mistype(testkit::File::DeviceProperties, "ProductType").ok());

    ASSERT_TRUE(testkit::makeMalformed(testkit::File::DeviceProperties).ok());
    // Three queries meet the same broken list, yet the count below must be one.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(deviceProperty("ProductType"), std::nullopt);
    EXPECT_EQ(env_.log().count("ignoring malformed fact file"), 1u);
    // Mended and broken again, it is logged again; an edit of a broken list starts it afresh.
    ASSERT_TRUE(testkit::set(testkit::File::DeviceProperties, "ProductType", Value("Phone9,2")).ok());
    // This good read lies between the two broken lists; the second is logged only because the list
    // was readable in between.
    EXPECT_EQ(deviceProperty("ProductType"), Value("Phone9,2"));
    ASSERT_TRUE(testkit::makeMalformed(testkit::File::DeviceProperties).ok());
    EXPECT_EQ(deviceProperty("ProductType"), std::nullopt);
    EXPECT_EQ(env_.log().count("ignoring malformed fact file"), 2u);
    // The first call deletes the broken list, the second finds nothing; removeFactFile turns
    // ENOENT into success, so both pass.
    ASSERT_TRUE(testkit::removeFile(testkit::File::DeviceProperties).ok());
    ASSERT_TRUE(testkit::removeFile(testkit::File::DeviceProperties).ok()); // already gone
}

TEST_F(DevicePropertyTest, SixtyFourBitIdentifiers) {
    // The row with -1 has all 64 bits set and so reads as 2^64 - 1. The real 2.0 gives none
    // although its value is whole, because the kind decides.
    struct Case {
        const char *why;
        std::optional<Value> stored;
        std::optional<uint64_t> expected;
    } cases[] = {
        {"a small number", Value(0x1234abcd), 0x1234abcdull},
        {"above the signed range", Value::unsignedInteger(0xfedcba9876543210ull), 0xfedcba9876543210ull},
        {"a signed value keeps its bits", Value(-1), 0xffffffffffffffffull},
        {"zero", Value(0), 0ull},
        {"a text is no integer", Value("1234"), std::nullopt},
        {"a real is no integer", Value(2.0), std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const char *key : {Tessivo::kDieIdKey, Tessivo::kUniqueChipIDKey})
        for (const auto &c : cases) {
            // A row's value stays in the list for the next row, so the "missing" row must remove
            // the key; skipping the set would leave the real 2.0 there.
            if (c.stored)
                ASSERT_TRUE(testkit::set(testkit::File::DeviceProperties, key, *c.stored).ok());
            else
                ASSERT_TRUE(testkit::remove(testkit::File::DeviceProperties, key).ok());
            EXPECT_EQ(Tessivo::uint64Property(key), c.expected) << key << ": " << c.why;
        }
}

TEST_F(DevicePropertyTest, DiskUsageIsMeasuredUnlessTheListGivesIt) {
    // Nothing has stored the key yet, so this query falls through to the measurement.
    auto measured = deviceProperty(Tessivo::kDiskUsageKey);
    ASSERT_TRUE(measured && measured->isDictionary());
    const char *figures[] = {Tessivo::kTotalSystemCapacityKey, Tessivo::kTotalSystemAvailableKey,
                             Tessivo::kTotalDataCapacityKey,   Tessivo::kTotalDataAvailableKey,
                             Tessivo::kTotalDiskCapacityKey,   Tessivo::kAmountDataReservedKey,
                             Tessivo::kAmountDataAvailableKey};
    // The exact count also catches a figure that was added without being listed above.
    EXPECT_EQ(measured->size(), 7u);
    for (const char *figure : figures)
        EXPECT_TRUE((*measured)[figure].asUInt64().has_value()) << figure;
    auto figure = [&](const char *key) { return *(*measured)[key].asUInt64(); };
    struct statvfs data {};
    ASSERT_EQ(::statvfs(root().hostPath("/private/var").c_str(), &data), 0);
    // Capacity can be compared with a second statvfs call because it stays put, while free space
    // may change between the two calls. The free figures are therefore checked only against each
    // other, within one measurement.
    EXPECT_EQ(figure(Tessivo::kTotalDataCapacityKey), uint64_t(data.f_blocks) * data.f_frsize);
    // The figures are unsigned, so the difference below makes sense only in this order: 100 free
    // and 80 available leave 20 reserved.
    EXPECT_GE(figure(Tessivo::kTotalDataAvailableKey), figure(Tessivo::kAmountDataAvailableKey));
    EXPECT_EQ(figure(Tessivo::kTotalDataAvailableKey) - figure(Tessivo::kAmountDataAvailableKey),
              figure(Tessivo::kAmountDataReservedKey));
    // The two are equal when both volumes are one file system; otherwise the system volume's
    // capacity is added.
    EXPECT_GE(figure(Tessivo::kTotalDiskCapacityKey), figure(Tessivo::kTotalDataCapacityKey));

    // A list that gives it wins, even with a wrong kind.
    Value given = Value::dictionary({{Tessivo::kTotalDiskCapacityKey, Value(64)}});
    // The stored dictionary has one figure out of seven, so equality below shows that no measured
    // figure is merged into it.
    ASSERT_TRUE(testkit::set(testkit::File::DeviceProperties, Tessivo::kDiskUsageKey, given).ok());
    EXPECT_EQ(deviceProperty(Tessivo::kDiskUsageKey), given);
    ASSERT_TRUE(testkit::set(testkit::File::DeviceProperties, Tessivo::kDiskUsageKey, Value("full")).ok());
    EXPECT_EQ(deviceProperty(Tessivo::kDiskUsageKey), Value("full"));
}

// The caller of a held query gives up after its two seconds of platform time; the query itself
// answers only once released, and the next one answers at once.
TEST_F(DevicePropertyTest, AHeldQueryAnswersOnlyOnceReleased) {
    ASSERT_TRUE(testkit::set(testkit::File::DeviceProperties, "InverseDeviceID", Value("abc")).ok());
    // Armed before the thread starts, and this thread asks nothing until a query is held, so the
    // hold takes the one sent to the queue.
    testkit::holdNextQuery();
    platform::Semaphore answered;
    // The queue's block writes this before it signals, and it is read here only after the wait on
    // that signal, so it needs no atomic.
    std::optional<Value> late;
    std::atomic<bool> waiting{false};
    bool gaveUp = false;
    std::thread caller([&] {
        // The deadline is fixed before the clock may move, so the advance below always reaches it.
        auto deadline = platform::Clock::deadlineAfter(platform::seconds(2));
        // The query runs on the queue so that the caller's thread is free to time out while the
        // query stays blocked.
        platform::Queue::global()->async([&] {
            late = deviceProperty("InverseDeviceID");
            answered.signal();
        });
        waiting = true;
        gaveUp = !answered.waitUntil(deadline);
    });
    // Both conditions matter: the flag shows that the deadline is fixed, the hold that the query
    // has arrived. The clock may still advance before waitUntil begins; the deadline is a point in
    // time, so the wait then finds it already reached.
    while (!waiting || !testkit::queryHeld())
        std::this_thread::yield();
    platform::Clock::advance(platform::seconds(2));
    caller.join();
    EXPECT_TRUE(gaveUp);
    // The time-out ended only the caller's wait; the query itself is still in the hold.
    EXPECT_TRUE(testkit::queryHeld());
    EXPECT_EQ(deviceProperty("InverseDeviceID"), Value("abc")); // others pass meanwhile
    testkit::releaseHeldQuery();
    // The block refers to this test's locals, so the test must not return before the block has
    // signalled.
    EXPECT_TRUE(answered.wait());
    EXPECT_EQ(late, Value("abc"));
    // The held query clears the flag itself on waking, before it reads the list and signals, so
    // after the wait the answer is settled.
    EXPECT_FALSE(testkit::queryHeld());
}

TEST_F(DevicePropertyTest, ResetReleasesAHeldQuery) {
    testkit::holdNextQuery();
    platform::Semaphore answered;
    platform::Queue::global()->async([&] {
        (void)deviceProperty("Anything");
        answered.signal();
    });
    // A reset before the query arrived would merely disarm the hold, and the query would pass
    // without ever having been held.
    while (!testkit::queryHeld())
        std::this_thread::yield();
    // This is the same function the test environment runs, so a test that ends with a query still
    // held does not leave it blocked.
    testkit::reset();
    EXPECT_TRUE(answered.wait());
    // Disarmed too: nothing is held any more.
    EXPECT_EQ(deviceProperty("Anything"), std::nullopt);
}

} // namespace
