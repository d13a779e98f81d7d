// VKRMainViewController: the application's main screen. It shows where the session stands
// (waiting, a running suite with its title, progress or a server picture, all complete, closing, a
// failure, a network prompt), presents the terms and history screens, and hands the user's choices
// to its delegate, the coordinator.
//
// Invariants:
// - Every change of what is shown happens on the main queue, whatever thread calls; the display
//   operations queue their work and return (a UI update's pause and the exit excepted).
// - A server picture is fetched on a serial background queue and shown only when no later state
//   change came meanwhile; a failed fetch shows nothing.
// - The backgrounding permission and the exit go to the application delegate's actions, taken when
//   the screen is made, on the calling thread.
// - The history only grows: one entry per suite start, in start order.
#pragma once

#include "VKRDisplay.h"
#include "VKRHistoryViewController.h"
#include "VKRTermsConditionsViewController.h"
#include "VKRVerticalAlignmentLabel.h"

#include <Panelry/controls.h>
#include <Panelry/layout.h>
#include <Panelry/view_controller.h>

#include <dispatch/queue.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Diagnostics {

class VKRAppDelegateActions;

// The screen's modes.
enum class VKRMode : unsigned {
    Initial = 0,
    TermsShown = 1,
    TermsAccepted = 2,
    AllComplete = 3,
    Failure = 4,
    Closing = 5
};

// The settings page the network prompt's button opens.
inline constexpr const char *kVKRWiFiSettingsURL = "prefs:root=WIFI";

class VKRMainViewControllerDelegate {
public:
    virtual ~VKRMainViewControllerDelegate() = default;
    virtual void didAgreeToTermsAndConditionsWithMultipleDevices(bool multipleDevices) = 0;
    virtual void didPressCloseButton() = 0;
    virtual bool hasMultipleDevices() = 0;
};

class VKRMainViewController : public Panelry::ViewController,
                              public VKRDisplay,
                              public VKRTermsConditionsViewControllerDelegate {
public:
    static std::shared_ptr<VKRMainViewController> make();
    VKRMainViewController();
    std::string className() const override { return "VKRMainViewController"; }

    void setDelegate(std::weak_ptr<VKRMainViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // ---- VKRDisplay ----
    void goToFailure(const std::string &message) override;
    void goToWaiting() override;
    void goToUIUpdate(const platform::Value &data, double progress) override;
    void setProgress(double progress) override;
    void goToArchived() override;
    void goToUnenroll() override;
    void goToExit() override;

    // ---- The session start and the network wait ----
    void goToTermsAndConditions();
    void showNetworkDisconnect(int64_t kind);
    void hideNetworkDisconnect();

    // ---- The terms screen's delegate ----
    bool hasMultipleDevices();
    void didAgreeToTermsIncludingMultipleDevices(bool multipleDevices) override;

    // ---- Bar buttons (main thread) ----
    void closeTapped(Panelry::BarButtonItem &sender);
    void doneTapped();
    void historyTapped();

    // ---- Reading back (main thread) ----
    VKRMode currentMode() const { return mode_; }
    const std::vector<VKRHistoryEntry> &history() const { return history_; }
    int64_t presentedNetworkType() const { return presentedNetworkType_; }
    const std::shared_ptr<VKRVerticalAlignmentLabel> &mainLabel() const { return mainLabel_; }
    const std::shared_ptr<Panelry::ActivityIndicatorView> &spinnerView() const { return spinnerView_; }
    const std::shared_ptr<Panelry::ProgressView> &progressView() const { return progressView_; }
    const std::shared_ptr<Panelry::ImageView> &checkedImageView() const { return checkedImageView_; }
    const std::shared_ptr<Panelry::ImageView> &imageView() const { return imageView_; }
    const std::shared_ptr<Panelry::ContentUnavailableView> &contentUnavailableView() const {
        return contentUnavailableView_;
    }
    // The constraints of the layout, in the order they were made.
    const std::vector<Panelry::ConstraintRef> &layoutConstraints() const { return layout_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void updateViewConstraints() override;

private:
    std::weak_ptr<VKRMainViewController> weakSelf();
    // Queues `work` on the main queue, for this screen while it lives.
    void onMain(std::function<void(VKRMainViewController &)> work);
    void setupView();
    void hideEverything();
    void showCloseButtonWithDone(bool done);
    void showHistoryButton();
    void showLabel(const std::string &text);
    void startSpinner();
    void applyProgress(double progress);
    void applyUIUpdate(const platform::Value &data, double progress);
    void showImageViewWithImageName(const std::string &name);
    // A new state: a picture still under way for an earlier one is not shown.
    void nextState() { ++generation_; }

    std::weak_ptr<VKRMainViewControllerDelegate> delegate_;
    std::shared_ptr<VKRVerticalAlignmentLabel> mainLabel_;
    std::shared_ptr<Panelry::ActivityIndicatorView> spinnerView_;
    std::shared_ptr<Panelry::ProgressView> progressView_;
    std::shared_ptr<Panelry::ImageView> checkedImageView_;
    std::shared_ptr<Panelry::ImageView> imageView_;
    VKRMode mode_ = VKRMode::Initial;
    std::vector<VKRHistoryEntry> history_;
    // Weak: the application delegate owns the window and so this screen.
    std::weak_ptr<VKRAppDelegateActions> appDelegate_;
    std::shared_ptr<Panelry::ContentUnavailableView> contentUnavailableView_;
    int64_t presentedNetworkType_ = 0;
    std::vector<Panelry::ConstraintRef> layout_;
    uint64_t generation_ = 0;
    platform::QueueRef imageQueue_;
};

} // namespace Diagnostics
