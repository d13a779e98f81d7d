// The fixture every toolkit test uses: virtual time, a fresh device root, a clean toolkit state
// and a key window to show controllers in.
#pragma once

#include <Panelry/application.h>
#include <Panelry/driver.h>

#include <testing/temp_device_root.h>
#include <testing/virtual_clock.h>

#include <memory>

namespace panelry_test {

class PanelryTest : public testing_support::VirtualClockFixture {
protected:
    void SetUp() override {
        VirtualClockFixture::SetUp();
        root_ = std::make_unique<testing_support::TempDeviceRoot>();
        Panelry::Driver::resetAll();
        window = std::make_shared<Panelry::Window>();
    }
    void TearDown() override {
        Panelry::Driver::resetAll();
        window.reset();
        root_.reset();
        VirtualClockFixture::TearDown();
    }
    // Makes the controller the key window's root and lets its appearance finish.
    void show(const Panelry::ViewControllerRef &root) {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        driver.pump();
    }

    std::shared_ptr<Panelry::Window> window;
    Panelry::Driver driver;

private:
    std::unique_ptr<testing_support::TempDeviceRoot> root_;
};

} // namespace panelry_test
