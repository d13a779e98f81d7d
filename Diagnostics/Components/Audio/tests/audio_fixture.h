// The audio test's tests: a device root on the virtual clock in auto mode with one of the devices of
// testing/audio loaded, its assets already downloaded for the device, and 3909 run on a thread of
// its own as the operation queue runs it.
#pragma once

#include <DiagnosticsManagers/testing.h>
#include <VKRAssetManager.h>
#include <VKRAudioSystemTest.h>
#include <VKRDevice.h>
#include <VKRResultsObject.h>

#include <audio/testing.h>
#include <hardware/audio_session.h>
#include <hardware/testing.h>

#include <foundation/files.h>
#include <foundation/json.h>
#include <testing/device_environment.h>

#include <dispatch/queue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

namespace audio_test {

using namespace Diagnostics;
using platform::Value;

// Mutable members of parameter values.
inline Value &at(Value &value, const std::string &key) { return (*value.asDictionary())[key]; }
inline Value &at(Value &value, size_t index) { return (*value.asArray())[index]; }

inline std::string fixture(const std::string &name) { return std::string(AUDIO_FIXTURES) + "/" + name; }

inline std::string hostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Queue::startMainLoopThread();
        Diagnostics::testing::setLogLevel(7);
        device_->setDeviceID(std::string("D-1"));
        for (const char *name : {"sweep-1s.wav", "sweep-3s.wav", "likelihood.plist"})
            putAsset(name, hostFile(fixture(std::string("assets/") + name)));
        load("phone.plist");
        auto command = platform::json::read(hostFile(fixture("3909.json")));
        ASSERT_TRUE(command.ok());
        parameters_ = command.value()["parameters"];
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto &text : env_.log().texts())
                std::cerr << "log: " << text << "\n";
    }
    void load(const std::string &deviceFile) { hardware::testkit::loadDeviceFile(fixture(deviceFile)); }
    void putAsset(const std::string &name, const std::string &bytes) {
        auto path = VKRAssetManager::assetPath(name, "D-1");
        ASSERT_TRUE(path);
        ASSERT_TRUE(platform::files::createFolder(path->substr(0, path->rfind('/'))).ok());
        ASSERT_TRUE(platform::files::writeAtomically(*path, bytes).ok());
    }

    // Starts 3909 with the parameters on a thread of its own; finish() joins it.
    std::shared_ptr<VKRAudioSystemTest> begin() {
        test_ = std::make_shared<VKRAudioSystemTest>();
        test_->setUp(3909, device_, Value::dictionary({{"parameters", parameters_}}),
                     [this] { ++finishes_; });
        // As the registry gives the result-record family its parameters and record.
        test_->setRecord(parameters_, Value::dictionary(), Value::dictionary(),
                         VKRResultsObject::resultsWithSerialNumber(std::string("PHONE-1"),
                                                                   Value::dictionary(), Value(3909)));
        runner_ = std::thread([test = test_] { test->main(); });
        return test_;
    }
    std::shared_ptr<VKRResultsObject> run() {
        begin();
        return end();
    }
    std::shared_ptr<VKRResultsObject> end() {
        runner_.join();
        return test_->dovrelResults();
    }
    static int64_t status(const std::shared_ptr<VKRResultsObject> &record) {
        return record->testStatus().value_or(Value(-99)).asInt64().value_or(-99);
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::VirtualAuto};
    std::shared_ptr<VKRDevice> device_ = std::make_shared<VKRDevice>(std::string("PHONE-1"));
    Value parameters_;
    std::shared_ptr<VKRAudioSystemTest> test_;
    std::thread runner_;
    std::atomic<int> finishes_{0};
};

} // namespace audio_test
