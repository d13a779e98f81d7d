// The cover the project list shows while there are no projects: white, the table's size, with a
// spinner a little above its centre; after a failed refresh, the failure and a way to retry in
// place of the spinner.
#include "lists/PLRProjectListViewController.h"

#include "lists/PLRListColors.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/data.h>

#include <Panelry/containers.h>
#include <Panelry/controls.h>
#include <Panelry/layout.h>

namespace {

constexpr double kNavigationBarHeight = 44;
constexpr int kLargeWhiteStyle = 0;

} // namespace

void PLRProjectListViewController::showLoadingView() {
    // One cover at a time. loadingView_ is weak, so once a cover has been removed and released
    // this test passes and a new one is built.
    if (loadingView())
        return;
    auto table = tableView();
    // The table takes no touches under the spinner. hideLoadingView and showRefreshFailure turn
    // them on again.
    table->setUserInteractionEnabled(false);
    auto cover = Panelry::View::make();
    cover->setBackgroundColor(Panelry::Color::whiteColor());
    cover->setTranslatesAutoresizingMaskIntoConstraints(false);
    view()->addSubview(cover);
    const std::map<std::string, Panelry::ViewRef> coverOnly{{"v", cover}};
    const std::map<std::string, Panelry::ViewRef> withTable{{"v", cover}, {"table", table}};
    // The first pair of formats pins the cover to the edges, and the second ties its width and
    // height to the table's own, so its size does not depend on what it contains.
    for (const char *format : {"V:|[v]|", "H:|[v]|"})
        table->addConstraints(Panelry::constraintsWithVisualFormat(format, {}, coverOnly));
    for (const char *format : {"V:[v(==table)]", "H:[v(==table)]"})
        table->addConstraints(Panelry::constraintsWithVisualFormat(format, {}, withTable));
    // Only a weak reference is kept: the view tree owns the cover, and removing it there is enough
    // to end it.
    loadingView_ = cover;

    auto spinner = std::make_shared<Panelry::ActivityIndicatorView>();
    spinner->setStyle(kLargeWhiteStyle);
    spinner->setTintColor(PLRListLightGrayColor());
    spinner->setTranslatesAutoresizingMaskIntoConstraints(false);
    spinner->startAnimating();
    cover->addSubview(spinner);
    // Under a navigation controller the offset is -44, so the spinner sits 44 points above the
    // cover's centre; without one the offset is 0 and it is centred.
    const double barHeight = navigationController() ? kNavigationBarHeight : 0;
    cover->addConstraint(Panelry::LayoutConstraint::make(spinner, Panelry::LayoutAttribute::CenterX,
                                                         Panelry::LayoutRelation::Equal, cover,
                                                         Panelry::LayoutAttribute::CenterX));
    cover->addConstraint(Panelry::LayoutConstraint::make(spinner, Panelry::LayoutAttribute::CenterY,
                                                         Panelry::LayoutRelation::Equal, cover,
                                                         Panelry::LayoutAttribute::CenterY, 1, -barHeight));
    table->setNeedsLayout();
}

void PLRProjectListViewController::showRefreshFailure() {
    auto cover = loadingView();
    if (!cover)
        return; // the projects on screen stay as they were
    // The loop walks a copy of the child list, since each removal changes the cover's own list.
    for (auto child : std::vector<Panelry::ViewRef>(cover->subviews()))
        child->removeFromSuperview();
    // The cover, over the whole table, takes the touches now, so only its button can be tapped.
    tableView()->setUserInteractionEnabled(true);
    auto message = Panelry::Label::make(PLRLocalizedString("PROJECTS_REFRESH_FAILED"));
    message->setNumberOfLines(0);
    message->setTextAlignment(Panelry::TextAlignment::Center);
    message->setTextColor(PLRListLightGrayColor());
    auto retry = Panelry::Button::make(Panelry::ButtonType::System, PLRLocalizedString("RETRY"));
    // The button lives inside this controller's view, so a strong reference in its action would
    // form a cycle and keep the controller alive.
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    retry->addTarget(
        [weakSelf](Panelry::Control &) {
            if (auto list = std::static_pointer_cast<PLRProjectListViewController>(weakSelf.lock()))
                list->retryRefresh();
        },
        Panelry::kEventTouchUpInside);
    const std::map<std::string, Panelry::ViewRef> views{{"message", message}, {"retry", retry}};
    // The map's keys are the names used in the formats below. Both views must be in the cover
    // before constraints that relate them to it are added.
    for (const auto &[name, view] : views) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        cover->addSubview(view);
    }
    // The message keeps 20 points free at each side and wraps within that width; the button
    // follows 12 points below it. Only the message gets a vertical position of its own, so the
    // button moves with it when the text grows.
    for (const char *format : {"H:|-20-[message]-20-|", "V:[message]-12-[retry]"})
        cover->addConstraints(Panelry::constraintsWithVisualFormat(format, {}, views));
    cover->addConstraint(Panelry::LayoutConstraint::make(retry, Panelry::LayoutAttribute::CenterX,
                                                         Panelry::LayoutRelation::Equal, cover,
                                                         Panelry::LayoutAttribute::CenterX));
    cover->addConstraint(Panelry::LayoutConstraint::make(
        message, Panelry::LayoutAttribute::CenterY, Panelry::LayoutRelation::Equal, cover,
        Panelry::LayoutAttribute::CenterY, 1, -kNavigationBarHeight));
    tableView()->setNeedsLayout();
}

// The old cover is taken away first because showLoadingView returns early while one exists, which
// would leave the failure message in place of a new spinner. If projects have arrived meanwhile,
// no cover comes back.
void PLRProjectListViewController::retryRefresh() {
    hideLoadingView();
    if (sortedProjects_.empty())
        showLoadingView();
    // The outcome is not returned here. It comes through the notifications set up in observeData:
    // changed local data hides the cover, and another failure puts the message back.
    PLRData::sharedInstance()->refreshProjects();
}

void PLRProjectListViewController::hideLoadingView() {
    // This also runs when no cover is up, as every local data change calls it, so touches are
    // restored regardless.
    tableView()->setUserInteractionEnabled(true);
    if (auto cover = loadingView())
        cover->removeFromSuperview();
}
