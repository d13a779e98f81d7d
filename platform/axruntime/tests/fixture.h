// The runtime's tests: a fresh device environment (the runtime is reset when it ends) and a host
// class or two defined in code.
#pragma once

#include <axrt/message.h>
#include <axrt/runtime.h>
#include <axrt/testing.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

namespace axrt::tests {

class RuntimeTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    Runtime &runtime_ = Runtime::shared();

    // A method that answers a fixed value.
    static Imp answer(Value v) {
        return [v](const Call &) { return v; };
    }
    // A method that answers `prefix` followed by what the super binding answers.
    static Imp prefixingSuper(std::string prefix) {
        return [prefix](const Call &c) { return Value(prefix + c.callSuper().stringOr()); };
    }
    Value make(std::string_view className) { return send(Value(runtime_.classNamed(className)), "new"); }
};

} // namespace axrt::tests
