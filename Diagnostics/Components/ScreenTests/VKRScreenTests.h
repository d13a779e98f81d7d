// The screen-based tests in the engine's registry: each makes its screen on the main queue and
// presents it over the main screen (VKRTestViewOperation), under the registry's class name; the
// display pattern test (VKRDisplayTest.h) first fetches its images.
#pragma once

#include "VKRTestViewOperation.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace Diagnostics {

class VKRTouchResponseTest : public VKRTestViewOperation {
public:
    std::string className() const override { return "VKRTouchResponseTest"; }

protected:
    void run() override;
};

class VKRTouchAccuracyTest : public VKRTestViewOperation {
public:
    std::string className() const override { return "VKRTouchAccuracyTest"; }

protected:
    void run() override;
};

class VKRUnexpectedTouchTest : public VKRTestViewOperation {
public:
    std::string className() const override { return "VKRUnexpectedTouchTest"; }

protected:
    void run() override;
};

const std::map<int64_t, std::function<std::shared_ptr<VKRTestOperation>()>> &VKRScreenTestFactories();

} // namespace Diagnostics
