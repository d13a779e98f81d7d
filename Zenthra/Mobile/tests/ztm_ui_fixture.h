// The fixture of the sign-in dialog tests: the test environment (virtual time, a fresh device root;
// the toolkit reset when it ends), a phone screen of 320 x 480 points, a key window with a host controller,
// and a delegate that records what a dialog reports.
#pragma once

#include <ZTMDialog.h>
#include <ZTMSignInDialogProtocol.h>

#include <Panelry/application.h>
#include <Panelry/driver.h>

#include <Panelry/testing.h>
#include <foundation/process.h>
#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Records every report of a dialog as one line.
class RecordingDialogDelegate : public ZTMSignInDialogDelegate {
public:
    void onSignIn(ZTMSignInDialogProtocol &dialog, const std::optional<std::string> &password) override {
        auto request = dialog.request();
        auto name = request ? request->userName() : std::nullopt;
        events.push_back("signIn " + name.value_or("<none>") + " " + password.value_or("<none>"));
    }
    void onSignInCancel(ZTMSignInDialogProtocol &) override { events.push_back("cancel"); }
    void onDorvask(ZTMSignInDialogProtocol &) override { events.push_back("dorvask"); }
    void signInDialogWillBecomeEnabled() override { events.push_back("willEnable"); }
    void signInDialogDidBecomeEnabled() override { events.push_back("didEnable"); }
    void signInDialogWillBecomeDisabled() override { events.push_back("willDisable"); }
    void signInDialogDidBecomeDisabled() override { events.push_back("didDisable"); }

    std::vector<std::string> events;
};

// Tests derive from this and build their dialogs on the prepared window, host and delegate.
class ZTMUITest : public ::testing::Test {
protected:
    void SetUp() override {
        // The flag belongs to the class and not to a dialog, so one left set by an earlier test
        // would carry over. It is cleared here and again in TearDown.
        ZTMDialog::setDialogOnFlight(false);
        // The screen and the version are set before the window and the host view are made, so
        // these are created under the chosen settings.
        setScreen(Panelry::UserInterfaceIdiom::Phone, 320, 480);
        setModern(false);
        window = std::make_shared<Panelry::Window>(Panelry::Rect::make(0, 0, 320, 480));
        host = std::make_shared<Panelry::ViewController>();
        host->view()->setFrame(Panelry::Rect::make(0, 0, 320, 480));
        window->setRootViewController(host);
        window->makeKeyAndVisible();
        Panelry::Application::shared().addWindow(window);
        // Only a raw pointer is handed over here; the window member keeps the window alive during
        // the test.
        Panelry::Application::shared().setKeyWindow(window.get());
        driver.pump();
        delegate = std::make_shared<RecordingDialogDelegate>();
    }
    void TearDown() override {
        // Removes the version override that setModern made, so it does not reach the next test.
        platform::process::setFoundationVersionNumber(std::nullopt);
        ZTMDialog::setDialogOnFlight(false);
        // Released here, while the environment still exists.
        host.reset();
        window.reset();
    }

    // Changes the screen only: the window and the host view keep the 320 x 480 frames from SetUp,
    // even when a test picks another size.
    static void setScreen(Panelry::UserInterfaceIdiom idiom, double width, double height) {
        auto &screen = Panelry::Application::shared().screen();
        screen.setIdiom(idiom);
        screen.setBounds(Panelry::Rect::make(0, 0, width, height));
    }
    // Pretends a Foundation version for the whole process. SetUp chooses the older value, so a
    // test that needs the newer one has to ask for it.
    static void setModern(bool modern) {
        platform::process::setFoundationVersionNumber(modern ? 1200.0 : 881.0);
    }

    // Declared first, so it is built before the other members and destroyed after them; toolkit
    // objects still held by the fixture go before it.
    testing_support::DeviceEnvironment env_;
    std::shared_ptr<Panelry::Window> window;
    std::shared_ptr<Panelry::ViewController> host;
    std::shared_ptr<RecordingDialogDelegate> delegate;
    Panelry::Driver driver;
};
