// The cover the project list shows while there are no projects: white, the table's size, with a
// spinner a little above its centre.
#include "lists/PLRProjectListViewController.h"

#include "lists/PLRListColors.h"

#include <Panelry/containers.h>
#include <Panelry/controls.h>
#include <Panelry/layout.h>

namespace {

constexpr double kNavigationBarHeight = 44;
constexpr int kLargeWhiteStyle = 0;

} // namespace

// Does nothing while a cover is already held, so repeated calls do not stack covers.
void PLRProjectListViewController::showLoadingView() {
    if (loadingView())
        return;
    auto table = tableView();
    // Keeps the table from being scrolled or tapped under the cover until hideLoadingView turns
    // interaction back on.
    table->setUserInteractionEnabled(false);
    auto cover = Panelry::View::make();
    cover->setBackgroundColor(Panelry::Color::whiteColor());
    // Otherwise the constraints derived from the autoresizing mask would conflict with the
    // explicit ones below.
    cover->setTranslatesAutoresizingMaskIntoConstraints(false);
    view()->addSubview(cover);
    const std::map<std::string, Panelry::ViewRef> coverOnly{{"v", cover}};
    const std::map<std::string, Panelry::ViewRef> withTable{{"v", cover}, {"table", table}};
    for (const char *format : {"V:|[v]|", "H:|[v]|"})
        table->addConstraints(Panelry::constraintsWithVisualFormat(format, {}, coverOnly));
    // In a scrolling view, edge constraints describe the content area, not the visible size, so
    // the cover's width and height are tied to the table's as well.
    for (const char *format : {"V:[v(==table)]", "H:[v(==table)]"})
        table->addConstraints(Panelry::constraintsWithVisualFormat(format, {}, withTable));
    loadingView_ = cover;

    auto spinner = std::make_shared<Panelry::ActivityIndicatorView>();
    spinner->setStyle(kLargeWhiteStyle);
    spinner->setTintColor(PLRListLightGrayColor());
    spinner->setTranslatesAutoresizingMaskIntoConstraints(false);
    spinner->startAnimating();
    cover->addSubview(spinner);
    const double barHeight = navigationController() ? kNavigationBarHeight : 0;
    cover->addConstraint(Panelry::LayoutConstraint::make(spinner, Panelry::LayoutAttribute::CenterX,
                                                         Panelry::LayoutRelation::Equal, cover,
                                                         Panelry::LayoutAttribute::CenterX));
    // With a navigation controller the spinner moves up by 44: in a cover 400 high its centre lies
    // at 200 - 44 = 156, otherwise at 200.
    cover->addConstraint(Panelry::LayoutConstraint::make(spinner, Panelry::LayoutAttribute::CenterY,
                                                         Panelry::LayoutRelation::Equal, cover,
                                                         Panelry::LayoutAttribute::CenterY, 1, -barHeight));
    table->setNeedsLayout();
}

// May be called with no cover showing; interaction is restored either way.
void PLRProjectListViewController::hideLoadingView() {
    tableView()->setUserInteractionEnabled(true);
    if (auto cover = loadingView())
        cover->removeFromSuperview();
}
