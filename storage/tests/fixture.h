// What the storage tests share: a device environment, trees of real files under the log folders,
// their sizes as the file system allocates them, and a manifest of everything else in the root.
#pragma once

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace storage_test {

class StorageTest : public ::testing::Test {
protected:
    explicit StorageTest(testing_support::ClockMode clock = testing_support::ClockMode::Virtual)
        : env_(clock) {}

    testing_support::TempDeviceRoot &root() { return env_.root(); }
    // A file of `bytes` bytes of real data at a device path (its folders made).
    void makeFile(std::string_view devicePath, uint64_t bytes);
    // The allocated bytes of the item itself (blocks × 512, links not followed).
    uint64_t allocated(std::string_view devicePath);
    bool exists(std::string_view devicePath);
    // path -> what it is (kind, size, contents' hash, link target) for every item of the root that is
    // not below one of `excluded` (device paths, links not followed).
    std::map<std::string, std::string> manifest(const std::vector<std::string> &excluded);
    // The names in a folder (none when it is missing).
    std::vector<std::string> names(std::string_view devicePath);

    testing_support::DeviceEnvironment env_;
};

} // namespace storage_test
