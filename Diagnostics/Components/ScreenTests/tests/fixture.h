// The screen tests' tests: a device root on the virtual clock, the main screen as the root of a
// navigation controller in the key window, the test thread standing in for the main thread (the
// driver pumps the main queue), and a test started as the manager starts it: fresh, set up with
// the command's data, made the device's current test, its completion counted.
#pragma once

#include <DiagnosticsManagers/testing.h>
#include <DiagnosticsScreenTests/testing.h>
#include <VKRDevice.h>
#include <VKRMainViewController.h>
#include <VKRScreenTests.h>
#include <VKRTestViewController.h>
#include <VKRTouchAccuracyViewController.h>
#include <VKRTouchResponseViewController.h>
#include <VKRUnexpectedTouchViewController.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/driver.h>

#include <testing/device_environment.h>
#include <testing/golden_file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace screen_tests_test {

using namespace Diagnostics;
using platform::Value;

// The application's delegate as far as the tests need it: the key window.
class WindowDelegate : public Panelry::ApplicationDelegate {
public:
    std::shared_ptr<Panelry::Window> shown;
    std::shared_ptr<Panelry::Window> window() override { return shown; }
};

class ScreenTestsTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
    std::shared_ptr<VKRMainViewController> main_;
    std::shared_ptr<Panelry::NavigationController> navigation_;
    std::shared_ptr<Panelry::Window> window_;
    std::shared_ptr<VKRDevice> device_ = std::make_shared<VKRDevice>(std::string("PHONE-1"));
    Panelry::Driver driver_;
    std::atomic<int> completions_{0};

    void SetUp() override {
        Diagnostics::testing::setLogLevel(7);
        main_ = VKRMainViewController::make();
        navigation_ = Panelry::NavigationController::make(main_);
        window_ = std::make_shared<Panelry::Window>(Panelry::Application::shared().screen().bounds());
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        // The tests the manager starts find the main screen through the application's window.
        auto delegate = std::make_shared<WindowDelegate>();
        delegate->shown = window_;
        Panelry::Application::shared().setDelegate(delegate);
        driver_.pump();
    }
    // A test still running is cancelled, so screen and operation let go of each other.
    void TearDown() override {
        if (auto test = device_->currentTest(); test && !test->isFinished())
            test->cancel();
        driver_.pump();
    }

    template <typename Test> std::shared_ptr<Test> start(int64_t testID, Value parameters) {
        auto test = std::make_shared<Test>();
        test->setUp(testID, device_, Value::dictionary({{"parameters", std::move(parameters)}}),
                    [this] { ++completions_; });
        test->setNavigationController(navigation_);
        device_->setCurrentTest(test);
        test->main();
        driver_.pump();
        return test;
    }

    static int status(const std::shared_ptr<VKRTestViewOperation> &test) {
        return static_cast<int>(
            test->dovrelResults()->testStatus().value_or(Value(-99)).asInt64().value_or(-99));
    }
    static Value data(const std::shared_ptr<VKRTestViewOperation> &test) {
        return test->dovrelResults()->data();
    }
    // The class on top; "main" for the main screen in its navigation controller.
    std::string topClass() const {
        auto *top = driver_.topViewController();
        if (top == navigation_.get())
            return "main";
        return top ? top->className() : "";
    }
    bool logged(std::string_view text) { return env_.log().contains(text); }
    // The dump against tests/fixtures/<name>.txt; DIAGNOSTICS_UPDATE_FIXTURES=1 writes it anew.
    void expectDumpMatches(const std::string &name) {
        window_->layoutAll();
        const std::string dump = driver_.dump();
        testing_support::expectMatchesGoldenFile(std::string(DIAGNOSTICS_SCREEN_TESTS_FIXTURES) + "/" + name +
                                                     ".txt",
                                                 dump, "DIAGNOSTICS_UPDATE_FIXTURES", name);
    }
};

} // namespace screen_tests_test
