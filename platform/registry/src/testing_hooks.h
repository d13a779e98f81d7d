// What registry_testing sets: property reads that fail by class and key, whole-property reads that
// fail by class. Off unless a test sets them.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace registry::detail {

struct TestingHooks {
    std::mutex mutex;
    std::atomic<bool> any{false};
    std::set<std::pair<std::string, std::string>> failedProperties; // class ("" any), key
    std::set<std::string> failedPropertySets;                       // class whose all-properties read fails
};
TestingHooks &testingHooks();

bool propertyReadFails(const struct Entry &entry, std::string_view key);
bool propertiesReadFails(const struct Entry &entry);

} // namespace registry::detail
