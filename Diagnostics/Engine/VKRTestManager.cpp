/*
 * Builds a table from test numbers to factories and starts tests from it. The constructor first
 * gives each registry row a stub and then lets the presence, screen, log and audio tables replace
 * them, so a number without a real test can still be started. A start picks the test object, hands
 * it its input, makes it the device's current test and queues its main() on that device's serial
 * queue. The table is filled in the constructor and just read afterwards, while the queues are
 * added on demand under the mutex.
 */
#include "VKRTestManager.h"

#include "VKRDevice.h"
#include "VKRRemoteTellisTest.h"

#include <VKRAudioSystemTest.h>
#include <VKRLogHistoryTests.h>
#include <VKRPresenceTests.h>
#include <VKRResultsObject.h>
#include <VKRScreenTests.h>
#include <VKRStubTest.h>
#include <VKRStubTestControl.h>

#include <algorithm>

#include <utility>

namespace Diagnostics {

// A vector keeps the rows in the order written here; the map built from them sorts by number, so
// callers that need this order must read the rows.
const std::vector<std::pair<int64_t, const char *>> &VKRTestManager::registryRows() {
    static const std::vector<std::pair<int64_t, const char *>> kRows = {
        {3907, "VKRAccessoryPresenceCheck"},
        {2749, "VKRComponentPresenceTest"},
        {3732, "VKRUsageProfileTest"},
        {3733, "VKRVersionTest"},
        {3734, "VKRAppCrashHistoryTest"},
        {3735, "VKRAppHangHistoryTest"},
        {3736, "VKRAppExceededMemoryUsageHistoryTest"},
        {3737, "VKRUnsupportedAppTest"},
        {2386, "VKRUncleanShutdownHistoryTest"},
        {3903, "VKRTouchResponseTest"},
        {3904, "VKRTouchAccuracyTest"},
        {3905, "VKRUnexpectedTouchTest"},
        {3906, "VKRDisplayTest"},
        {3738, "VKRBackupHistoryTest"},
        {3745, "VKRBackupRestoreHistoryTest"},
        {3739, "VKRQuilletUsageTest"},
        {3740, "VKRVispenUsageTest"},
        {2532, "VKRWiFiPresenceTest"},
        {3741, "VKRCellularCallStatisticsTest"},
        {2389, "VKRBatteryCapacityTest"},
        {3742, "VKRBatteryFullyChargedTest"},
        {3743, "VKRPowerLogDataTest"},
        {3744, "VKRTemperatureHistoryTest"},
        {3746, "VKRQuarnbyTest"},
        {3909, "VKRAudioSystemTest"},
    };
    return kRows;
}

VKRTestManager &VKRTestManager::sharedInstance() {
    static VKRTestManager instance;
    return instance;
}

VKRTestManager::VKRTestManager() : dovrelTests_{2749, 3907, 3903, 3904, 3905, 3906, 3909} {
    for (const auto &[identifier, className] : registryRows()) {
        std::string name = className;
        // emplace keeps the first entry if a number appears twice in the rows.
        tests_.emplace(identifier, [name] { return std::make_shared<VKRStubTest>(name); });
    }
    // Assignment replaces the stub, or adds a number the rows lack. If two of the tables share a
    // number, the later loop wins, so the order of these loops matters.
    for (const auto &[identifier, factory] : VKRPresenceTestFactories())
        tests_[identifier] = factory;
    for (const auto &[identifier, factory] : VKRScreenTestFactories())
        tests_[identifier] = factory;
    for (const auto &[identifier, factory] : VKRLogTestFactories())
        tests_[identifier] = factory;
    for (const auto &[identifier, factory] : VKRAudioTestFactories())
        tests_[identifier] = factory;
}

platform::QueueRef VKRTestManager::queueForKey(const std::string &key) {
    std::lock_guard lock(mutex_);
    // The lookup inserts an empty reference for a new key, which is filled before the lock is
    // released, so two callers with the same key cannot create two queues.
    auto &queue = queues_[key];
    if (!queue)
        queue = platform::Queue::serial("com.corvane.Diagnostics.tests." + key);
    return queue;
}

bool VKRTestManager::startTest(int64_t testID, const std::shared_ptr<VKRDevice> &device,
                               const platform::Value &data, std::function<void()> completion) {
    auto factory = tests_.find(testID);
    if (factory == tests_.end() || !device)
        return false;
    // A wrist device runs every test through its companion.
    std::shared_ptr<VKRTestOperation> test;
    // The device class is tested first, so a stub rule has no effect on a test started for this
    // class.
    if (device->className() == "VKRRemoteTellisDevice")
        test = std::make_shared<VKRRemoteTellisTest>();
    else if (VKRStubTestControl::shared().hasRule(testID))
        test = std::make_shared<VKRStubTest>(
            factory->second()->className()); // a stub rule stands in for the test
    else
        test = factory->second();
    // Must precede the two steps that share the test, setCurrentTest and the queue, since main()
    // and the status loop read what is set here.
    test->setUp(testID, device, data, std::move(completion));
    // Tests outside this list get no record here, and their parameters() falls back to the
    // command's whole data.
    if (std::find(dovrelTests_.begin(), dovrelTests_.end(), testID) != dovrelTests_.end()) {
        // The record names the device the test is about: a wrist device's record takes its serial.
        const platform::Value predicates = data["predicates"];
        test->setRecord(data["parameters"], predicates, data["specifications"],
                        VKRResultsObject::resultsWithSerialNumber(device->serialNumber(), predicates,
                                                                  platform::Value(testID)));
    }
    device->setCurrentTest(test);
    // The block owns a reference, so the test lives until main() returns even if the device has
    // dropped it as its current test.
    queueForKey(device->logSerial())->async([test] { test->main(); });
    return true;
}

} // namespace Diagnostics
