/*
 * Shows the privacy text above three stacked buttons and turns the one pressed into a stored flag
 * and an unwind. The buttons come from a table pairing a text key with a handler, and the three
 * handlers all end in answer, differing only in the flag and the unwind they pass. On a tablet the
 * text is measured again after loading, and its size becomes the preferred content size.
 */
#include "login/PLRSubmissionAgreementViewController.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>

#include <Panelry/application.h>

#include <foundation/user_defaults.h>

#include <limits>

namespace {

constexpr double kMargin = 20;
constexpr double kButtonHeight = 44;
// The sheet or popover on a tablet shows the text a little narrower than the screen gave it, with
// room under it.
constexpr double kTabletWidthFactor = 0.8;
constexpr double kTabletExtraHeight = 12;

} // namespace

void PLRSubmissionAgreementViewController::loadView() {
    Panelry::ViewController::loadView();
    const auto &root = view();
    double width = root->frame().width();
    double height = root->frame().height();

    legalTextView_ = std::make_shared<Panelry::TextView>();
    legalTextView_->setEditable(false);
    legalTextView_->setText(PLRLocalizedString("PRIVACY_NOTICE_TEXT"));
    // Five button heights are taken off for three buttons, the margin and some air. In a 480 high
    // view the text runs from 20 to 280 and the buttons from 304 to 436, leaving 44 below them.
    legalTextView_->setFrame(
        Panelry::Rect::make(kMargin, kMargin, width - 2 * kMargin, height - 5 * kButtonHeight));
    legalTextView_->setAutoresizingMask(2 | 16);
    root->addSubview(legalTextView_);

    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    // Ties each text key to its handler; the order of the table is the order of the buttons from
    // top to bottom.
    struct Choice {
        const char *key;
        void (PLRSubmissionAgreementViewController::*action)(const Panelry::Control *);
    };
    const Choice choices[] = {
        {"PRIVACY_AGREE", &PLRSubmissionAgreementViewController::didPressAgreeButton},
        {"PRIVACY_ALWAYS_AGREE", &PLRSubmissionAgreementViewController::didPressAlwaysAgreeButton},
        {"PRIVACY_DISAGREE", &PLRSubmissionAgreementViewController::didPressDisagreeButton},
    };
    double y = height - 4 * kButtonHeight;
    for (const Choice &choice : choices) {
        auto button = Panelry::Button::make(Panelry::ButtonType::System, PLRLocalizedString(choice.key));
        button->setFrame(Panelry::Rect::make(kMargin, y, width - 2 * kMargin, kButtonHeight));
        button->setAutoresizingMask(2 | 8);
        // Copied out of the table, which is gone once loadView returns, while the button's handler
        // lives on.
        auto action = choice.action;
        button->addTarget(
            [weakSelf, action](Panelry::Control &sender) {
                // The controller owns the view and the view its buttons, so a strong reference in
                // the handler would keep all of them alive for good.
                if (auto self =
                        std::dynamic_pointer_cast<PLRSubmissionAgreementViewController>(weakSelf.lock()))
                    ((*self).*action)(&sender);
            },
            Panelry::kEventTouchUpInside);
        root->addSubview(button);
        y += kButtonHeight;
    }
}

void PLRSubmissionAgreementViewController::viewDidLoad() {
    Panelry::ViewController::viewDidLoad();
    // On other devices the text keeps the frame from loadView and stays scrollable.
    if (Panelry::Application::shared().screen().idiom() != Panelry::UserInterfaceIdiom::Pad ||
        !legalTextView_)
        return;
    legalTextView_->setScrollEnabled(false);
    auto frame = legalTextView_->frame();
    double width = kTabletWidthFactor * frame.width();
    // With the height left unlimited, the result is the height the whole text needs at this width.
    // A 728 wide text view is measured at 582.4.
    auto fitted = legalTextView_->sizeThatFits({width, std::numeric_limits<double>::max()});
    legalTextView_->setFrame(Panelry::Rect::make(frame.origin.x, frame.origin.y, width, fitted.height));
    setPreferredContentSize({width, fitted.height + kTabletExtraHeight});
}

void PLRSubmissionAgreementViewController::didPressAgreeButton(const Panelry::Control *) {
    answer(false, "didAcceptPrivacyNotice");
}

void PLRSubmissionAgreementViewController::didPressAlwaysAgreeButton(const Panelry::Control *) {
    answer(true, "didAcceptPrivacyNotice");
}

void PLRSubmissionAgreementViewController::didPressDisagreeButton(const Panelry::Control *) {
    answer(false, "didDeclinePrivacyNotice");
}

void PLRSubmissionAgreementViewController::answer(bool suppressFromNowOn,
                                                  const std::string &unwindIdentifier) {
    // The flag is written for every answer, so agreeing once or refusing also clears an earlier
    // "always agree". It is stored before the unwind, so that whatever the unwind runs already
    // reads the new value.
    platform::UserDefaults::standard().setBool(PLRSuppressPrivacyNoticeKey, suppressFromNowOn);
    performUnwindSegue(unwindIdentifier, {});
}
