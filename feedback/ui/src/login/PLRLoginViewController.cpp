/*
 * Signs the participant in by two steps: the sign-on library authenticates through a widget placed
 * on this screen, then the login manager takes the resulting name and token to the portal. Each
 * appearance starts a request, and the library comes back through the delegate methods for the
 * widget's place, the spinner and the result. The portal's answer hops to the main queue and ends
 * in portalLoginDidEnd, which either leaves the flow or starts another request, so the screen can
 * go round several times.
 */
#include "login/PLRLoginViewController.h"

#include "common/PLRImages.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/log.h>

#include <Zenthra/ZTMZenthra.h>

#include <Panelry/alert.h>
#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/graphics.h>

#include <dispatch/queue.h>
#include <foundation/user_defaults.h>

namespace {

// The sign-on library places its widget of this width, centred, under the name label.
constexpr double kWidgetWidth = 320;
constexpr double kWidgetGapBelowName = 8;
// Autoresizing: flexible left and right margins and width, fixed top.
constexpr unsigned kCentredAtTop = 1 | 2 | 4 | 32;

} // namespace

void PLRLoginViewController::loadView() {
    Panelry::ViewController::loadView();
    const auto &root = view();
    double width = root->frame().width();

    auto logo = Panelry::ImageView::make(PLRImageNamed("PLR"));
    // Centred by hand for the width at load time: a 320 wide view puts the logo at x = 124.
    logo->setFrame(Panelry::Rect::make((width - 72) * 0.5, 40, 72, 72));
    // Unlike kCentredAtTop this leaves out the flexible width (2), so the logo keeps its 72 and
    // only the margins take up a change of width.
    logo->setAutoresizingMask(1 | 4 | 32);
    root->addSubview(logo);
    plrLogoView_ = logo;

    auto name = Panelry::Label::make("Plumora");
    name->setTextAlignment(Panelry::TextAlignment::Center);
    name->setFont(Panelry::Font::boldSystemFont(28));
    name->setFrame(Panelry::Rect::make(0, 120, width, 36));
    name->setAutoresizingMask(kCentredAtTop);
    root->addSubview(name);
    plrNameLabel_ = name;

    auto staging = Panelry::View::make(Panelry::Rect::make((width - 120) * 0.5, 8, 120, 24));
    staging->setBackgroundColor(Panelry::Color::rgba(0.9, 0.3, 0.1));
    staging->setAutoresizingMask(1 | 4 | 32);
    auto stagingText = Panelry::Label::make(PLRLocalizedString("STAGING"));
    stagingText->setTextAlignment(Panelry::TextAlignment::Center);
    stagingText->setTextColor(Panelry::Color::whiteColor());
    stagingText->setFrame(Panelry::Rect::make(0, 0, 120, 24));
    staging->addSubview(stagingText);
    root->addSubview(staging);
    stagingLabelContainer_ = staging;

    auto spinner = std::make_shared<Panelry::ActivityIndicatorView>(
        Panelry::Rect::make((width - 20) * 0.5, root->frame().height() - 80, 20, 20));
    // A stopped spinner disappears by itself, so the delegate methods only have to start and stop
    // it.
    spinner->setHidesWhenStopped(true);
    spinner->setAutoresizingMask(1 | 4 | 8);
    root->addSubview(spinner);
    spinner_ = spinner;
}

void PLRLoginViewController::viewDidLoad() {
    Panelry::ViewController::viewDidLoad();
    if (auto staging = stagingLabelContainer()) {
        // The badge shows in every environment other than production, not in staging alone.
        staging->setHidden(PLRSharedConstants::environment() == PLREnvironmentProduction);
        // Half the height, 12 for the 24 high badge, rounds its ends fully.
        staging->mutableLayer().cornerRadius = staging->frame().height() / 2;
    }
}

// Hides the bar on each appearance, as another screen in the stack may have shown it. Outside a
// navigation stack there is no bar to hide.
void PLRLoginViewController::viewWillAppear(bool animated) {
    Panelry::ViewController::viewWillAppear(animated);
    if (auto *navigation = navigationController())
        navigation->setNavigationBarHidden(true, animated);
}

void PLRLoginViewController::viewDidAppear(bool animated) {
    Panelry::ViewController::viewDidAppear(animated);
    // Runs again whenever the screen reappears, so each return starts a new request, filled in
    // with the last name that signed in.
    startZenthraWithUser(platform::UserDefaults::standard().stringForKey(PLRLastSuccessfulLoginKey));
}

void PLRLoginViewController::startZenthraWithUser(const std::optional<std::string> &user) {
    auto request = ZTMRequest::externalAuthenticationRequest();
    request->setUserName(user.value_or(std::string()));
    request->setRealm(PLRSharedConstants::DSAuthRequestRealm());
    request->setAppID(PLRVConstants::DSAuthAppID());
    request->setAppIDKey(PLRVConstants::DSAuthAppKey());
    auto zenthra = ZTMZenthra::sharedInstance();
    // The delegate has to be in place before authenticate, since the library asks it where the
    // widget goes and reports the result to it. shared_from_this needs this controller to be owned
    // by a shared_ptr and throws otherwise.
    zenthra->setDelegate(std::dynamic_pointer_cast<ZTMExternalZenthraDelegate>(shared_from_this()));
    zenthra->authenticate(request);
}

void PLRLoginViewController::zenthraAuthenticationDidEndWithResponse(
    ZTMZenthra &, const ZTMAuthenticationResponseRef &response) {
    // An error from the library ends the attempt before the portal is contacted.
    if (auto error = response->error()) {
        PLRLog::logError(PLR_CALLER("-[PLRLoginViewController zenthra:authenticationDidEndWithResponse:]"),
                         "ZTME error: %@", error->description());
        return;
    }
    // Held weakly so that a screen closed while the portal is still answering can go away; the
    // late answer is then dropped.
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    PLRData::sharedInstance()->loginManager()->loginWithUsername(
        response->userName().value_or(std::string()), response->token().value_or(std::string()),
        [weakSelf](bool success, PLRLoginProblems problems) {
            // The answer comes on the HTTP client's queue; screens and the library live on the main one.
            platform::Queue::main()->async([weakSelf, success, problems] {
                if (auto self = std::dynamic_pointer_cast<PLRLoginViewController>(weakSelf.lock()))
                    self->portalLoginDidEnd(success, problems);
            });
        });
}

// Ends the attempt by the portal's answer. An outdated version is tested first, so it decides when
// both flags are set. These two problems leave the flow through their own unwinds, while any other
// failure keeps the screen up for another try.
void PLRLoginViewController::portalLoginDidEnd(bool success, PLRLoginProblems problems) {
    auto zenthra = ZTMZenthra::sharedInstance();
    if (success) {
        // The widget stayed after the sign-in (zenthraCanHideSignInDialog answers NO).
        zenthra->hideZenthraSignInDialog();
        performUnwindSegue("PLRUnwindLoginFlow", {});
        return;
    }
    // Comes before every failure branch, so that no request of the failed attempt is left when the
    // screen is left or the retry below begins.
    zenthra->cancelRequests();
    if (problems & PLRLoginProblemOutdatedVersion) {
        performUnwindSegue("PLRUnwindToOutdatedVersion", {});
    } else if (problems & PLRLoginProblemNotAParticipant) {
        performUnwindSegue("PLRUnwindToNonParticipant", {});
    } else {
        auto alert = Panelry::AlertController::make(PLRLocalizedString("GENERIC_LOGIN_FAILURE_TITLE"),
                                                    PLRLocalizedString("GENERIC_LOGIN_FAILURE_MESSAGE"),
                                                    Panelry::AlertStyle::Alert);
        alert->addAction(
            Panelry::AlertAction::make(PLRLocalizedString("OK"), Panelry::AlertActionStyle::Default));
        presentViewController(alert, true);
        if (auto indicator = spinner())
            indicator->stopAnimating();
        // The retry starts with an empty name instead of the stored one, and it starts right after
        // the alert is presented, without waiting for OK.
        startZenthraWithUser(std::string());
    }
}

Panelry::ViewControllerRef PLRLoginViewController::zenthraParentViewController(ZTMZenthra &) {
    return shared_from_this();
}

// The name label ends at 156 (120 + 36), so the widget goes to y = 164; a 768 wide view gives x =
// 224. Moving or resizing the label therefore moves the widget too. Without the label y falls back
// to 8.
std::optional<Panelry::Point> PLRLoginViewController::zenthraWidgetPosition(ZTMZenthra &) {
    auto name = plrNameLabel();
    double below = name ? name->frame().maxY() : 0;
    return Panelry::Point{(view()->frame().width() - kWidgetWidth) * 0.5, below + kWidgetGapBelowName};
}

std::optional<Panelry::ImageRef> PLRLoginViewController::zenthraStandardLogoImage(ZTMZenthra &) {
    return PLRImageNamed("PLR");
}

// The spinner runs from here until the dialog is about to be enabled again, or until a failed
// login stops it in portalLoginDidEnd.
void PLRLoginViewController::zenthraSignInDialogDidBecomeDisabled(ZTMZenthra &) {
    if (auto indicator = spinner())
        indicator->startAnimating();
}

void PLRLoginViewController::zenthraSignInDialogWillBecomeEnabled(ZTMZenthra &) {
    if (auto indicator = spinner())
        indicator->stopAnimating();
}
