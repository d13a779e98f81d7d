// The screens' tests: a device root on the virtual clock, the main screen as the root of a
// navigation controller in the key window, a recording delegate and recording application actions,
// and the downloaded strings table written into the bundle as a session start leaves it.
#pragma once

#include <VKRAppDelegateActions.h>
#include <VKRLocalizationBundle.h>
#include <VKRMainViewController.h>

#include <DiagnosticsManagers/testing.h>
#include <Panelry/testing.h>

#include <testing/device_environment.h>
#include <testing/diagserver/screen_assets.h>
#include <testing/eventually.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/driver.h>
#include <Panelry/event_log.h>

#include <foundation/clock.h>
#include <foundation/files.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace screens_test {

using namespace Diagnostics;
using platform::Value;

// Calls in order, safe to record from any thread.
class CallRecord {
public:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so a test can compare it while other threads still add
    // calls. The mutex is mutable to allow locking in this const method.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingDelegate : public VKRMainViewControllerDelegate, public CallRecord {
public:
    // What hasMultipleDevices answers; a test sets it directly.
    bool multipleDevices = false;
    void didAgreeToTermsAndConditionsWithMultipleDevices(bool multiple) override {
        add(multiple ? "didAgree multiple" : "didAgree single");
    }
    void didPressCloseButton() override { add("didPressCloseButton"); }
    bool hasMultipleDevices() override { return multipleDevices; }
};

// One object plays both roles: it is installed as the application's delegate, and the exit and
// backgrounding requests of the screens are recorded in it. Arguments are spelled into the
// strings, so comparing the list checks order and values together.
class RecordingActions : public Panelry::ApplicationDelegate,
                         public VKRAppDelegateActions,
                         public CallRecord {
public:
    void exitApplication() override { add("exitApplication"); }
    void exitApplicationAndReturnToPreviousApp() override { add("exitApplicationAndReturnToPreviousApp"); }
    void allowApplicationBackgrounding(bool allowed) override {
        add(allowed ? "allowBackgrounding yes" : "allowBackgrounding no");
    }
};

// Writes (or, with none, removes) the downloaded strings table.
inline void writeDownloadedTable(const std::optional<std::string> &table) {
    (void)platform::files::removeItem(kVKRLocalizationBundlePath);
    // The old table is already gone here, so passing none leaves the bundle without one.
    if (!table)
        return;
    // A failed ASSERT returns from this helper only; the calling SetUp or test goes on unless it
    // checks for the failure itself.
    ASSERT_TRUE(platform::files::createFolder(std::string(kVKRLocalizationBundlePath) + "/Base.lproj").ok());
    ASSERT_TRUE(platform::files::writeAtomically(kVKRLocalizationTablePath,
                                                 platform::Data(table->begin(), table->end()))
                    .ok());
}

using testing_support::eventually;

using testing_support::advanceWhenWaitingFor;

class ScreensTest : public ::testing::Test {
protected:
    // Declared first, so it is built before the screens, window and driver and destroyed after
    // them.
    testing_support::DeviceEnvironment env_;
    std::shared_ptr<RecordingActions> actions_ = std::make_shared<RecordingActions>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VKRMainViewController> screen_;
    std::shared_ptr<Panelry::NavigationController> navigation_;
    std::shared_ptr<Panelry::Window> window_;
    Panelry::Driver driver_;

    void SetUp() override {
        // The delegate and the strings table are put in place before the first screen is made, so
        // the screen finds both from the start.
        Panelry::Application::shared().setDelegate(actions_);
        writeDownloadedTable(testing_diagserver::screens::stringsTable(true));
        makeScreen();
    }
    // Runs what is still queued while the screen and its delegates exist; the members are
    // destroyed only after this.
    void TearDown() override { driver_.pump(); }

    // Replaces the previous screen, navigation controller and window, so a test can call it once
    // per case. It hands over the current delegate_, so a test that wants another delegate must
    // assign it before the call.
    void makeScreen() {
        screen_ = VKRMainViewController::make();
        screen_->setDelegate(delegate_);
        navigation_ = Panelry::NavigationController::make(screen_);
        window_ = std::make_shared<Panelry::Window>(Panelry::Application::shared().screen().bounds());
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        driver_.pump();
    }

    // A UI update from a status loop's thread: answers how long the caller slept.
    platform::Duration uiUpdate(const Value &data, double progress) {
        // Read from the clock that the loop below advances, so the result is virtual time: a pause
        // of 2 seconds counts as 2 seconds however fast the test runs.
        const auto start = platform::Clock::monotonic();
        std::atomic<bool> done{false};
        // A pause inside goToUIUpdate blocks its caller, so it gets a thread of its own and this
        // one stays free to move the clock. The captures by reference hold because the thread is
        // joined before the function returns.
        std::thread loop([&] {
            screen_->goToUIUpdate(data, progress);
            done = true;
        });
        // The pause (when there is one) is on the virtual clock: move it on until the caller is done.
        while (!done) {
            // Moves exactly to the next deadline and no further. One that is already due is
            // skipped, as its waiter only needs time to run, which the yield gives.
            if (auto next = platform::Clock::nextDeadline(); next && *next > platform::Clock::monotonic())
                platform::Clock::advance(*next - platform::Clock::monotonic());
            std::this_thread::yield();
        }
        loop.join();
        // Pumped after the join, so everything the update queued has run and the caller can look
        // at the screen at once.
        driver_.pump();
        return platform::Clock::monotonic() - start;
    }

    std::string dump() const { return driver_.dump(); }
    const std::string &label() const { return screen_->mainLabel()->text(); }
    bool labelShown() const { return !screen_->mainLabel()->isHidden(); }
    // An empty string stands for no item, and also for an item without a title.
    std::string leftItem() const {
        auto item = screen_->navigationItem().leftBarButtonItem();
        return item ? item->title() : "";
    }
    std::string rightItem() const {
        auto item = screen_->navigationItem().rightBarButtonItem();
        return item ? item->title() : "";
    }
};

// A key given twice keeps its last value.
inline Value updateData(std::initializer_list<std::pair<const char *, Value>> fields) {
    Value::Dictionary d;
    for (const auto &[k, v] : fields)
        d[k] = v;
    return Value(std::move(d));
}

} // namespace screens_test
