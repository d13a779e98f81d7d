// The main screen's states: what each display operation shows, the UI update with its pause, the
// progress bar, the server picture, the terms and the network prompt.
#include "VKRMainViewController.h"

#include "VKRAppDelegateActions.h"
#include "VKRLocalizationBundle.h"

#include <VKRAssetManager.h>
#include <VKRLogging.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>

#include <Tessivo/device_property.h>

#include <foundation/clock.h>
#include <foundation/files.h>

#include <cmath>

namespace Diagnostics {

// The result points into data, so it is usable only while data lives. Callers take null to mean
// that the field is absent.
const std::string *VKRUITextField(const platform::Value &data, const char *key) {
    if (!data.isDictionary())
        return nullptr;
    return data[key].asText();
}

void VKRMainViewController::showLabel(const std::string &text) {
    mainLabel_->setText(text);
    mainLabel_->setHidden(false);
}

// Raising the spinner also puts it above contentUnavailableView_, which is why the failure and the
// network prompt bring that view to the front again.
void VKRMainViewController::startSpinner() {
    spinnerView_->startAnimating();
    view()->bringSubviewToFront(*spinnerView_);
}

void VKRMainViewController::goToWaiting() {
    onMain([](VKRMainViewController &self) {
        self.nextState();
        // hideEverything removes both bar buttons, so they are set after it. The same order holds
        // in the other states that offer buttons.
        self.hideEverything();
        self.showCloseButtonWithDone(false);
        self.showHistoryButton();
        self.showLabel(VKRApplicationString("WAITING_FOR_TESTS"));
        self.startSpinner();
    });
}

void VKRMainViewController::goToArchived() {
    if (auto actions = appDelegate_.lock())
        actions->allowApplicationBackgrounding(false);
    onMain([](VKRMainViewController &self) {
        self.nextState();
        self.mode_ = VKRMode::AllComplete;
        self.hideEverything();
        self.showCloseButtonWithDone(true);
        self.showHistoryButton();
        // This text comes from the downloaded table and is empty when there is no bundle; the
        // check mark still shows the completion then.
        self.showLabel(VKRDownloadedString("ALL_TESTS_COMPLETE"));
        self.checkedImageView_->setHidden(false);
    });
}

// No bar buttons are put back after hideEverything, so the user can neither close nor open the
// history while the session is closing.
void VKRMainViewController::goToUnenroll() {
    onMain([](VKRMainViewController &self) {
        self.nextState();
        self.mode_ = VKRMode::Closing;
        self.hideEverything();
        self.showLabel(VKRApplicationString("CLOSING_DIAGNOSTICS"));
        self.startSpinner();
    });
}

void VKRMainViewController::goToFailure(const std::string &message) {
    if (auto actions = appDelegate_.lock())
        actions->allowApplicationBackgrounding(false);
    onMain([message](VKRMainViewController &self) {
        self.nextState();
        self.mode_ = VKRMode::Failure;
        self.hideEverything();
        self.showCloseButtonWithDone(true);
        self.showHistoryButton();
        // The network prompt uses this same view, so its texts, button and handler are all set
        // anew; otherwise the settings button could remain from an earlier prompt.
        auto &unavailable = *self.contentUnavailableView_;
        unavailable.setConfiguration(VKRApplicationString("DIAGNOSTICS_ERROR"), message, "");
        unavailable.setButton("", nullptr);
        unavailable.setBackgroundColor(Panelry::Color::whiteColor());
        unavailable.setHidden(false);
        self.view()->bringSubviewToFront(unavailable);
    });
}

void VKRMainViewController::goToExit() {
    if (auto actions = appDelegate_.lock())
        actions->exitApplication();
}

// Queues the drawing, then pauses the calling thread by kind: one second for a starting suite, two
// for a completion whose progress is not 0. A completion at 60 or at -1 therefore waits, while one
// at 0 returns at once.
void VKRMainViewController::goToUIUpdate(const platform::Value &data, double progress) {
    // NaN and infinities become 0 for both uses below: a starting suite then shows an empty bar,
    // and a completion skips its pause.
    if (!std::isfinite(progress))
        progress = 0;
    const std::string *action = VKRUITextField(data, kVKRUIActionKey);
    const std::string kind = action ? *action : std::string();
    // The work takes its own copy of data, since it may run after the caller's object is gone. On
    // the main thread the pause would hold up this very work, so callers belong on another thread.
    onMain([data, progress](VKRMainViewController &self) { self.applyUIUpdate(data, progress); });
    // The status loop waits so that the person sees a suite start, and a completion's full bar.
    if (kind == kVKRTestSuiteStarting)
        platform::Clock::sleepFor(std::chrono::seconds(1));
    else if (kind == kVKRTestSuiteComplete && progress != 0)
        platform::Clock::sleepFor(std::chrono::seconds(2));
}

// A progress of -1 selects a view without a bar: the spinner for a starting suite, the check mark
// for a finished one. With other values the bar is shown, and a completion fills it to 100
// whatever number came.
void VKRMainViewController::applyUIUpdate(const platform::Value &data, double progress) {
    nextState();
    hideEverything();
    showCloseButtonWithDone(false);
    showHistoryButton();
    const std::string *action = VKRUITextField(data, kVKRUIActionKey);
    const std::string *viewTitle = VKRUITextField(data, kVKRUIViewTitleKey);
    const std::string *suiteName = VKRUITextField(data, kVKRUISuiteNameKey);
    const std::string title = viewTitle ? VKRDownloadedString(*viewTitle) : std::string();
    const std::string kind = action ? *action : std::string();
    if (kind == kVKRTestSuiteStarting) {
        // The name is translated and the time taken at this moment, so a later table leaves older
        // rows alone. A start without a suite name adds no row.
        if (suiteName)
            history_.push_back({VKRDownloadedString(*suiteName), platform::Clock::now()});
        showLabel(title);
        if (progress == -1) {
            startSpinner();
        } else {
            // The bar has to be visible first, since applyProgress ignores a hidden one.
            progressView_->setHidden(false);
            applyProgress(progress);
        }
    } else if (kind == kVKRTestSuiteComplete) {
        showLabel(title);
        if (progress == -1) {
            checkedImageView_->setHidden(false);
        } else {
            progressView_->setHidden(false);
            applyProgress(100);
        }
    } else if (kind == kVKRTestSuiteImage) {
        const std::string *imageName = VKRUITextField(data, kVKRUIImageNameKey);
        showImageViewWithImageName(imageName ? *imageName : std::string());
    } else {
        showLabel(title);
    }
    if (!action || !viewTitle)
        showLabel(title);
}

void VKRMainViewController::setProgress(double progress) {
    onMain([progress](VKRMainViewController &self) { self.applyProgress(progress); });
}

// Takes percent: 45 sets 0.45 and 250 is capped at 1. A negative value or a hidden bar changes
// nothing, so a late setProgress cannot disturb a state without a bar. A 0 is set without
// animation, so a new suite's bar does not slide back from the last one's full bar.
void VKRMainViewController::applyProgress(double progress) {
    const double fraction = progress / 100;
    if (std::isnan(fraction) || fraction < 0 || progressView_->isHidden())
        return;
    progressView_->setProgress(static_cast<float>(std::min(fraction, 1.0)), progress != 0);
}

void VKRMainViewController::showImageViewWithImageName(const std::string &name) {
    // Fetched off the main queue: the download may take two attempts of 10 s with a pause between,
    // and the main queue carries the wrist device's messaging meanwhile.
    imageQueue_->async([weak = weakSelf(), name, generation = generation_] {
        std::optional<platform::Error> error;
        auto url = VKRAssetManager::sharedInstance().fileURLForAssetName(name, "", &error);
        std::optional<platform::Data> bytes;
        if (url)
            if (auto read = platform::files::readFile(url->filePath().value_or(url->path())); read.ok())
                bytes = std::move(*read);
        // When the fetch gave a URL but its file could not be read, there may be no error to
        // report, hence the fixed text.
        if (!bytes)
            VKRLogf(kVKRLogWarning, "Couldn't fetch image %@: %@", name,
                    error ? error->localizedDescription() : std::string("unreadable file"));
        platform::Queue::main()->async([weak, name, generation, bytes = std::move(bytes)] {
            auto self = weak.lock();
            if (!self || !bytes)
                return;
            // generation was copied on the main queue when the picture was requested, after
            // applyUIUpdate had counted the state up. If that was 5 and goToWaiting has since made
            // it 6, the picture is dropped. setProgress does not count up, so it leaves a picture
            // under way valid.
            if (self->generation_ != generation) {
                VKRLogf(kVKRLogInfo, "Image %@ came after a later update; not shown", name);
                return;
            }
            auto image = Panelry::Image::fromPNGData(*bytes);
            if (!image) {
                VKRLogf(kVKRLogWarning, "Couldn't show image %@: not a picture", name);
                return;
            }
            self->imageView_->setImage(image);
            self->imageView_->setHidden(false);
        });
    });
}

void VKRMainViewController::goToTermsAndConditions() {
    onMain([](VKRMainViewController &self) {
        self.nextState();
        self.mode_ = VKRMode::TermsShown;
        self.hideEverything();
        auto terms = VKRTermsConditionsViewController::initWithMultipleDevices(
            self.hasMultipleDevices(),
            std::static_pointer_cast<VKRMainViewController>(self.shared_from_this()));
        auto navigation = Panelry::NavigationController::make(terms);
        navigation->setDefinesPresentationContext(true);
        navigation->setModalPresentationStyle(Panelry::ModalPresentationStyle::FormSheet);
        const bool tablet =
            Panelry::Application::shared().screen().idiom() == Panelry::UserInterfaceIdiom::Pad;
        self.presentViewController(navigation, tablet);
    });
}

// Without a delegate the answer is false, so the terms are shown as for a single device.
bool VKRMainViewController::hasMultipleDevices() {
    auto delegate = delegate_.lock();
    return delegate ? delegate->hasMultipleDevices() : false;
}

// Without a delegate nothing changes and the terms screen stays up. mode_ is set before the
// delegate is told, so currentMode already gives TermsAccepted during that call; the dismissal
// comes last.
void VKRMainViewController::didAgreeToTermsIncludingMultipleDevices(bool multipleDevices) {
    auto delegate = delegate_.lock();
    if (!delegate)
        return;
    mode_ = VKRMode::TermsAccepted;
    delegate->didAgreeToTermsAndConditionsWithMultipleDevices(multipleDevices);
    dismissViewControllerAnimated(true);
}

// Lays the prompt over the current state without hideEverything or nextState, so the label and
// spinner stay beneath it and can be seen again once hideNetworkDisconnect hides it.
void VKRMainViewController::showNetworkDisconnect(int64_t kind) {
    onMain([kind](VKRMainViewController &self) {
        self.showCloseButtonWithDone(false);
        self.showHistoryButton();
        self.presentedNetworkType_ = kind;
        std::string message = "CONNECT_TO_NETWORK";
        std::string button = "OPEN_SETTINGS";
        // Kind 1 gets the Wi-Fi or WLAN texts, other kinds the general ones. A property that is
        // absent or has no boolean value counts as false, which gives the WLAN texts.
        if (kind == 1) {
            const auto wapi = Tessivo::deviceProperty("wapi");
            const bool wifi = wapi && wapi->asBool().value_or(false);
            message = wifi ? "CONNECT_TO_WIFI" : "CONNECT_TO_WLAN";
            button = wifi ? "OPEN_WIFI_SETTINGS" : "OPEN_WLAN_SETTINGS";
        }
        auto &unavailable = *self.contentUnavailableView_;
        unavailable.setConfiguration(VKRApplicationString("NETWORK_UNAVAILABLE"),
                                     VKRApplicationString(message), "");
        unavailable.setBackgroundColor(Panelry::Color::whiteColor());
        unavailable.setButton(VKRApplicationString(button), [weak = self.weakSelf()] {
            if (weak.lock())
                Panelry::Application::shared().openURL(kVKRWiFiSettingsURL);
        });
        unavailable.setHidden(false);
        self.view()->bringSubviewToFront(unavailable);
    });
}

void VKRMainViewController::hideNetworkDisconnect() {
    onMain([](VKRMainViewController &self) { self.contentUnavailableView_->setHidden(true); });
}

} // namespace Diagnostics
