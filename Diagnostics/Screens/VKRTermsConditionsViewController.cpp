/*
 * Shows the session's terms in a read-only text view and turns the reader's choice into one call
 * on a weakly held delegate or on the application's actions. viewDidLoad picks the text with
 * termsTextFor, shapes it with styledTerms and ties the two bar buttons to agree and disagree. For
 * a single device agree answers at once; otherwise it presents a sheet, and the chosen action
 * calls answer. Both viewDidLoad and agree use shared_from_this, so a shared_ptr must already own
 * the screen when they run.
 */
#include "VKRTermsConditionsViewController.h"

#include "VKRAppDelegateActions.h"
#include "VKRLocalizationBundle.h"

#include <Panelry/application.h>

namespace Diagnostics {
namespace {

bool onTablet() {
    return Panelry::Application::shared().screen().idiom() == Panelry::UserInterfaceIdiom::Pad;
}

// The first line and the later lines get the same indent, so the left edge of the terms is
// straight; the tail indent has the same size with the opposite sign.
Panelry::ParagraphStyle termsParagraph() {
    Panelry::ParagraphStyle style;
    style.headIndent = 20;
    style.firstLineHeadIndent = 20;
    style.tailIndent = -20;
    return style;
}

} // namespace

std::shared_ptr<VKRTermsConditionsViewController> VKRTermsConditionsViewController::initWithMultipleDevices(
    bool multipleDevices, std::weak_ptr<VKRTermsConditionsViewControllerDelegate> delegate) {
    return std::make_shared<VKRTermsConditionsViewController>(multipleDevices, std::move(delegate));
}

const char *VKRTermsConditionsViewController::termsKey(bool multipleDevices) {
    return multipleDevices ? "TERMS_AND_CONDITIONS_MULTI" : "TERMS_AND_CONDITIONS";
}

std::string VKRTermsConditionsViewController::termsTextFor(bool multipleDevices) {
    // A lookup that hands back the key itself counts as a miss, so the raw key is not taken for
    // downloaded terms.
    const char *key = termsKey(multipleDevices);
    // A table that lacks the key (or no table at all) leaves the terms to the application's own.
    if (auto downloaded = VKRLocalizationBundle::shared().tableText(key); downloaded && *downloaded != key)
        return *downloaded;
    return VKRApplicationString(key);
}

Panelry::StyledText VKRTermsConditionsViewController::styledTerms(bool phone, const std::string &terms) {
    Panelry::StyledText styled;
    if (phone) {
        Panelry::ParagraphStyle title;
        title.alignment = Panelry::TextAlignment::Center;
        title.paragraphSpacing = 20;
        // The newline ends the title's paragraph. Without it the terms would run on in the same
        // line, inside the centred style.
        styled.append(VKRApplicationString("TERMS_AND_CONDITIONS_TITLE") + "\n",
                      Panelry::Font::named("HelveticaNeue-Light", 27), title);
    }
    styled.append(terms, Panelry::Font::systemFont(17), termsParagraph());
    return styled;
}

void VKRTermsConditionsViewController::viewDidLoad() {
    const bool tablet = onTablet();
    // The heading appears once on either device: a tablet has it in the bar, while a phone's bar
    // says DIAGNOSTICS and styledTerms puts the heading into the text.
    setTitle(VKRApplicationString(tablet ? "TERMS_AND_CONDITIONS_TITLE" : "DIAGNOSTICS"));
    navigationItem().setTitle(title());

    termsText_ = std::make_shared<Panelry::TextView>(view()->bounds());
    termsText_->setAutoresizingMask(Panelry::kAutoresizingFlexibleWidth |
                                    Panelry::kAutoresizingFlexibleHeight);
    termsText_->setEditable(false);
    termsText_->setSelectable(true);
    termsText_->setDataDetectorTypes(Panelry::kDataDetectorLink);
    termsText_->setInteractiveTextSelectionEnabled(false);
    termsText_->setBackgroundColor(Panelry::Color::whiteColor());
    termsText_->setStyledText(styledTerms(!tablet, termsTextFor(multipleDevices_)));
    view()->addSubview(termsText_);

    // The button closures are kept by the screen's own navigation item, so a shared_ptr in them
    // would make the screen keep itself alive. A tap after the screen has gone does nothing.
    std::weak_ptr<VKRTermsConditionsViewController> weak =
        std::static_pointer_cast<VKRTermsConditionsViewController>(shared_from_this());
    navigationItem().setLeftBarButtonItem(Panelry::BarButtonItem::withTitle(
        VKRApplicationString("DISAGREE"), Panelry::BarItemStyle::Plain, [weak](Panelry::BarButtonItem &) {
            if (auto self = weak.lock())
                self->disagree();
        }));
    navigationItem().setRightBarButtonItem(Panelry::BarButtonItem::withTitle(
        VKRApplicationString("AGREE"), Panelry::BarItemStyle::Done, [weak](Panelry::BarButtonItem &item) {
            if (auto self = weak.lock())
                self->agree(item);
        }));
}

// The argument is the user's choice and not multipleDevices_: a session with several devices can
// still answer false. If the delegate has gone, the choice is dropped.
void VKRTermsConditionsViewController::answer(bool multipleDevices) {
    if (auto delegate = delegate_.lock())
        delegate->didAgreeToTermsIncludingMultipleDevices(multipleDevices);
}

void VKRTermsConditionsViewController::agree(Panelry::BarButtonItem &sender) {
    if (!multipleDevices_) {
        answer(false);
        return;
    }
    using Panelry::AlertAction;
    using Panelry::AlertActionStyle;
    auto sheet = Panelry::AlertController::make(VKRApplicationString("WHICH_DEVICES"), "",
                                                Panelry::AlertStyle::ActionSheet);
    std::weak_ptr<VKRTermsConditionsViewController> weak =
        std::static_pointer_cast<VKRTermsConditionsViewController>(shared_from_this());
    // Cancel has no handler, so the delegate hears nothing and the terms stay up for another try.
    sheet->addAction(AlertAction::make(VKRApplicationString("CANCEL"), AlertActionStyle::Cancel));
    sheet->addAction(AlertAction::make(VKRApplicationString("ONLY_THIS_DEVICE"), AlertActionStyle::Default,
                                       [weak](AlertAction &) {
                                           if (auto self = weak.lock())
                                               self->answer(false);
                                       }));
    sheet->addAction(AlertAction::make(VKRApplicationString("MULTIPLE_DEVICES"), AlertActionStyle::Default,
                                       [weak](AlertAction &) {
                                           if (auto self = weak.lock())
                                               self->answer(true);
                                       }));
    // On a tablet the sheet is anchored to the tapped button, which has to be set before
    // presenting. The reference is weak, so the sheet does not keep the button alive.
    if (onTablet())
        sheet->popoverPresentationController().barButtonItem = sender.weak_from_this();
    presentViewController(sheet, true);
}

// The delegate is not told about a refusal, and without current actions nothing happens.
void VKRTermsConditionsViewController::disagree() {
    if (auto actions = VKRCurrentAppDelegateActions())
        actions->exitApplicationAndReturnToPreviousApp();
}

} // namespace Diagnostics
