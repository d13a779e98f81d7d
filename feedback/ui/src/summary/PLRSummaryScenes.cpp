/*
 * Registers a factory that builds the summary pane's view tree in code and hands it to a new
 * controller. The views are sized from the screen bounds, and the controller receives them through
 * setSceneViews, before its view is loaded.
 */
#include "summary/PLRSummaryScenes.h"

#include "summary/PLRVSummaryViewController.h"

#include <Panelry/application.h>
#include <Panelry/controls.h>
#include <Panelry/scroll_view.h>

namespace {

Panelry::ViewControllerRef makeSummaryScene() {
    auto controller = std::make_shared<PLRVSummaryViewController>();
    Panelry::Rect bounds = Panelry::Application::shared().screen().bounds();
    auto root = Panelry::View::make(bounds);
    root->setBackgroundColor(Panelry::Color::whiteColor());
    auto scroll = std::make_shared<Panelry::ScrollView>(Panelry::Rect{{}, bounds.size});
    scroll->setBackgroundColor(Panelry::Color::whiteColor());
    root->addSubview(scroll);

    // Shown while the item is refreshed; covers the pane until the content is rebuilt.
    auto loading = Panelry::View::make(Panelry::Rect{{}, bounds.size});
    loading->setBackgroundColor(Panelry::Color::whiteColor());
    loading->setHidden(true);
    loading->setAccessibilityIdentifier("PLRSummaryLoadingView");
    // Centres the 20 x 20 spinner: on a 320 wide screen it starts at 320 / 2 - 10 = 150.
    auto spinner = std::make_shared<Panelry::ActivityIndicatorView>(
        Panelry::Rect::make(bounds.width() / 2 - 10, bounds.height() / 2 - 10, 20, 20));
    spinner->startAnimating();
    loading->addSubview(spinner);
    // Added after the scroll view, so that it lies on top and hides the content when shown.
    root->addSubview(loading);

    controller->setSceneViews(root, scroll, loading);
    return controller;
}

} // namespace

void PLRRegisterSummaryScenes(Panelry::Storyboard &storyboard) {
    storyboard.registerScene(PLRSummarySceneIdentifier, [] { return makeSummaryScene(); });
}
