/*
 * Reads the agreement from its rich-text document and shows it under a decline and an accept bar
 * item. loadView builds the text view and the items with empty contents, and viewDidLoad fills
 * them in. Accepting stores the version and dismisses the screen, upon which the login flow
 * beneath appears again and decides what comes next. Declining stores nothing and leaves the
 * screen where it is.
 */
#include "login/PLRVLegalViewController.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>

#include <Panelry/alert.h>

#include <foundation/attributed_text.h>
#include <foundation/user_defaults.h>

#include <fstream>
#include <iterator>

namespace {

// The agreement's text, or empty when the document is missing or not readable rich text.
std::string agreementText() {
    auto url = PLRVConstants::currentVelomarLegalDoc();
    auto path = url ? url->filePath() : std::nullopt;
    if (!path)
        return {};
    std::ifstream in(*path, std::ios::binary); // bundle resources are host paths
    if (!in)
        return {};
    // The extra parentheses round the first iterator are needed: without them the line would
    // declare a function instead of a variable.
    platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto text = platform::AttributedText::fromRTF(bytes);
    // Only the characters are passed on; the document's styling is dropped here.
    return text.ok() ? text->string() : std::string();
}

} // namespace

void PLRVLegalViewController::loadView() {
    Panelry::ViewController::loadView();
    const auto &root = view();
    auto text = std::make_shared<Panelry::TextView>();
    text->setFrame(root->bounds());
    text->setAutoresizingMask(2 | 16);
    text->setEditable(false);
    root->addSubview(text);
    textView_ = text;

    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    // Each bar item's handler gets a copy of this lookup. The controller holds the items through
    // its navigation item, so a strong reference in them would form a cycle.
    auto self = [weakSelf] { return std::dynamic_pointer_cast<PLRVLegalViewController>(weakSelf.lock()); };
    auto declineItem = Panelry::BarButtonItem::withTitle({}, Panelry::BarItemStyle::Plain,
                                                         [self](Panelry::BarButtonItem &b) {
                                                             if (auto s = self())
                                                                 s->decline(&b);
                                                         });
    auto acceptItem =
        Panelry::BarButtonItem::withTitle({}, Panelry::BarItemStyle::Done, [self](Panelry::BarButtonItem &b) {
            if (auto s = self())
                s->accept(&b);
        });
    navigationItem().setLeftBarButtonItem(declineItem);
    navigationItem().setRightBarButtonItem(acceptItem);
    // The outlets are weak; the navigation item, set just above, is what keeps both items alive
    // after this method.
    declineButton_ = declineItem;
    acceptButton_ = acceptItem;
}

void PLRVLegalViewController::viewDidLoad() {
    Panelry::ViewController::viewDidLoad();
    if (auto text = textView())
        text->setText(agreementText());
    if (auto item = declineButton())
        item->setTitle(PLRLocalizedString("DECLINE"));
    if (auto item = acceptButton())
        item->setTitle(PLRLocalizedString("ACCEPT"));
}

void PLRVLegalViewController::accept(const Panelry::BarButtonItem *) {
    auto &defaults = platform::UserDefaults::standard();
    defaults.setInteger(PLRAgreedLegalVersionKey, PLRVConstants::currentVelomarLegalVersion());
    // The version is written out before the dismissal, so it is already stored when the flow goes
    // on. The flow's own pending flag needs no change here, as the flow clears it when it presents
    // the agreement.
    defaults.synchronize();
    dismissViewControllerAnimated(true);
}

// The alert's only button closes the alert itself, so the participant is back at the agreement and
// accepting stays the one way on.
void PLRVLegalViewController::decline(const Panelry::BarButtonItem *) {
    auto alert = Panelry::AlertController::make({}, PLRLocalizedString("AGREEMENT_REQUIREMENT"),
                                                Panelry::AlertStyle::Alert);
    alert->addAction(Panelry::AlertAction::make(PLRLocalizedString("OK"), Panelry::AlertActionStyle::Cancel));
    presentViewController(alert, true);
}
