// TempDeviceRoot: a fresh device root for one test, exported as DEVICE_ROOT (so children the test
// starts share it) and removed afterwards unless KEEP_DEVICE_ROOT is set.
//
// Invariants: the root has the fixed layout (private/var, private/tmp, private/etc and their links),
// an "/etc/passwd" with the "mobile" account (home "/var/mobile"), and that home folder. The
// previous DEVICE_ROOT is restored when the scope ends; preference caches are dropped on both ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

class TempDeviceRoot {
public:
    TempDeviceRoot();
    ~TempDeviceRoot();
    TempDeviceRoot(const TempDeviceRoot &) = delete;
    TempDeviceRoot &operator=(const TempDeviceRoot &) = delete;

    // The host folder of the root.
    const std::string &path() const { return root_; }
    // The host path of a device path (no link resolution).
    std::string hostPath(std::string_view devicePath) const;
    // Writes a file at a device path, creating its folders.
    void writeFile(std::string_view devicePath, std::string_view contents) const;
    std::string readFile(std::string_view devicePath) const;
    // Copies this build's module "lib/<module>.so" to a device path (mode 0644, folders made), as a
    // device carries it; false when the module is not built.
    bool installModule(std::string_view module, std::string_view devicePath) const;

private:
    std::string root_;
    std::optional<std::string> previous_;
};

// A fixture whose every test has its own device root.
class TempDeviceRootFixture : public ::testing::Test {
protected:
    void SetUp() override { root_ = std::make_unique<TempDeviceRoot>(); }
    void TearDown() override { root_.reset(); }
    TempDeviceRoot &root() { return *root_; }

private:
    std::unique_ptr<TempDeviceRoot> root_;
};

} // namespace testing_support
