// VKRTestViewController: the full-screen base screen of the screen-based tests. While it is loaded
// full screen the home button is routed to the application and asks whether to cancel the test; it
// closes itself (any alert it shows first) when the test finished or is cancelled.
//
// Invariants:
// - Closing always hops to the main queue; its completion runs once the screen is gone.
// - Home-button routing stops whenever the screen disappears, full screen or not.
// - The screen reports to its delegate only through finishTest, and at most once.
#pragma once

#include "VKRTestViewOperation.h"

#include <Panelry/gesture.h>
#include <Panelry/view_controller.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Diagnostics {

// The screen's own view: the touches that reach it (those of its plain subviews bubble up) go to
// the screen's handler.
class VKRTestScreenView : public Panelry::View {
public:
    enum class Phase { Began, Moved, Ended, Cancelled };
    using Handler = std::function<void(Phase, const std::vector<Panelry::Touch> &)>;
    using Panelry::View::View;
    std::string className() const override { return "VKRTestScreenView"; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    void touchesBegan(const std::vector<Panelry::Touch> &touches, const Panelry::Event &) override;
    void touchesMoved(const std::vector<Panelry::Touch> &touches, const Panelry::Event &) override;
    void touchesEnded(const std::vector<Panelry::Touch> &touches, const Panelry::Event &) override;
    void touchesCancelled(const std::vector<Panelry::Touch> &touches, const Panelry::Event &) override;

private:
    void handle(Phase phase, const std::vector<Panelry::Touch> &touches);
    Handler handler_;
};

// The home button's recogniser: it answers the press only; touches never make it a tap.
class VKRHomeButtonRecognizer : public Panelry::TapGestureRecognizer {
public:
    using Panelry::TapGestureRecognizer::TapGestureRecognizer;
    void touchesBegan(const std::vector<Panelry::Touch> &) override { fail(); }
};

class VKRTestViewController : public Panelry::ViewController {
public:
    VKRTestViewController(std::shared_ptr<VKRTestOperation> test, bool fullScreen,
                          std::weak_ptr<VKRTestViewControllerDelegate> delegate);
    std::string className() const override { return "VKRTestViewController"; }

    const std::shared_ptr<VKRTestOperation> &currentTest() const { return currentTest_; }
    // The record of the test that made the screen (a fresh one when there is no such test).
    std::shared_ptr<VKRResultsObject> record();
    // The test's "parameters" (null when there are none).
    platform::Value parameters() const;
    bool isFullScreen() const { return fullScreen_; }
    const std::shared_ptr<VKRHomeButtonRecognizer> &homeButtonRecognizer() const { return homeButton_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return fullScreen_; }

    void homeButtonPressed();
    void finishTest();
    virtual void cancelTestWithCompletion(std::function<void()> completion);
    void dismissTestViewControllerWithCompletion(std::function<void()> completion);

protected:
    // On the main queue, when a cancel starts closing the screen: the screen stops its timers and
    // writes nothing more.
    virtual void screenWillCancel() {}
    // The touches that reach the screen's own view.
    virtual void handleTouches(VKRTestScreenView::Phase phase, const std::vector<Panelry::Touch> &touches) {
        (void)phase;
        (void)touches;
    }
    // Record start: no component serial, data the operation's results.
    void resetRecord();
    // A text of the application's own strings.
    static std::string text(std::string_view key);

private:
    std::shared_ptr<VKRTestOperation> currentTest_;
    std::shared_ptr<VKRResultsObject> fallbackRecord_;
    bool fullScreen_ = false;
    std::weak_ptr<VKRTestViewControllerDelegate> delegate_;
    std::shared_ptr<VKRHomeButtonRecognizer> homeButton_;
};

} // namespace Diagnostics
