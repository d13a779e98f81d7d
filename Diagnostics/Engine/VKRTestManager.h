// VKRTestManager: the registry of tests by the numbers the server names them with, and their start.
// Each start makes a fresh test object, gives it the device, the command's data and a completion,
// makes it the device's current test and runs it on the operation queue of the test's key (the
// device's serial, so one device's tests run one after another while phone and wrist tests run at
// once).
//
// Invariants: the shared instance is made once, whatever the number of racing first callers; the
// queues are made on first use under a lock, one per key.
#pragma once

#include "VKRTestOperation.h"

#include <dispatch/queue.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Diagnostics {

class VKRDevice;

class VKRTestManager {
public:
    using Factory = std::function<std::shared_ptr<VKRTestOperation>()>;

    static VKRTestManager &sharedInstance();
    VKRTestManager();

    const std::map<int64_t, Factory> &tests() const { return tests_; }
    // The registry's rows in their order (identifier and class).
    static const std::vector<std::pair<int64_t, const char *>> &registryRows();
    // The identifiers of the result-record family, in their order.
    const std::vector<int64_t> &dovrelTests() const { return dovrelTests_; }

    // False when the registry has no such test (nothing starts, the completion never runs).
    bool startTest(int64_t testID, const std::shared_ptr<VKRDevice> &device, const platform::Value &data,
                   std::function<void()> completion);

    // The queue of a key (made on first use).
    platform::QueueRef queueForKey(const std::string &key);

private:
    std::map<int64_t, Factory> tests_;
    std::vector<int64_t> dovrelTests_;
    std::mutex mutex_;
    std::map<std::string, platform::QueueRef> queues_;
};

} // namespace Diagnostics
