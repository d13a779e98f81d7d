/*
 * Shows one mailbox item as optional HTML, an optional survey button and the groups of its form
 * response. The views are set up once on load, either a full-page web view or a scrolled stack
 * with an embedded one. Each appearance then covers the pane, refreshes the item's data and calls
 * finishRefresh, which rebuilds the content through reloadView and uncovers it. The shows...
 * methods decide from the current item what appears. Callbacks hold the controller weakly, so a
 * pending refresh does not keep a closed pane alive.
 */
#include "summary/PLRVSummaryViewController.h"

#include "common/PLRApplicationShell.h"
#include "summary/PLRQuestionGroupView.h"
#include "summary/PLRVStackView.h"
#include "summary/PLRWebView.h"

#include <PlumoraData/announcement.h>
#include <PlumoraData/app_bundle.h>
#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>

#include <Panelry/application.h>
#include <Panelry/bar_items.h>
#include <Panelry/layout.h>

#include <dispatch/queue.h>
#include <foundation/user_defaults.h>

using Panelry::LayoutAttribute;
using Panelry::LayoutConstraint;
using Panelry::LayoutRelation;

// Has to be called before the view is loaded: loadView takes the root from here.
void PLRVSummaryViewController::setSceneViews(Panelry::ViewRef root,
                                              std::shared_ptr<Panelry::ScrollView> scrollView,
                                              Panelry::ViewRef loadingView) {
    sceneRoot_ = std::move(root);
    scrollView_ = scrollView;
    loadingView_ = loadingView;
}

// Uses the scene's root once and then lets go of it; without one the base class makes the view.
void PLRVSummaryViewController::loadView() {
    if (sceneRoot_) {
        setView(std::move(sceneRoot_));
        sceneRoot_.reset();
        return;
    }
    PLRVDetailViewController::loadView();
}

void PLRVSummaryViewController::viewDidLoad() {
    PLRVDetailViewController::viewDidLoad();
    // Created before the observer is added, because reloadView, which the observer calls,
    // dereferences it.
    summary_ = std::make_shared<PLRResponseSummary>();
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    // Fonts are read when rows are built, so a new text size takes effect by rebuilding the
    // content.
    textSizeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        Panelry::kContentSizeCategoryDidChangeNotification, nullptr,
        [weakSelf](const platform::Notification &) {
            if (auto self = std::dynamic_pointer_cast<PLRVSummaryViewController>(weakSelf.lock()))
                self->reloadView();
        },
        platform::Queue::main());
    initializeViews();
}

// Settles the arrangement for the life of the loaded view. In full-page mode the scroll view is
// removed and no stack is made, so the later code has to cope with a null stack.
void PLRVSummaryViewController::initializeViews() {
    const Panelry::ViewRef &root = view();
    std::shared_ptr<PLRWebView> web;
    if (showsWebViewOnly()) {
        if (auto scroll = scrollView())
            scroll->removeFromSuperview();
        web = PLRWebView::make(PLRWebViewConfigurationFullPage);
        root->addSubview(web);
        // Held between the layout guides, so the page does not run under the bars at the top and
        // bottom.
        root->addConstraint(LayoutConstraint::make(web, LayoutAttribute::Top, LayoutRelation::Equal,
                                                   topLayoutGuide(), LayoutAttribute::Bottom));
        root->addConstraint(LayoutConstraint::make(web, LayoutAttribute::Bottom, LayoutRelation::Equal,
                                                   bottomLayoutGuide(), LayoutAttribute::Top));
    } else {
        auto stack = std::make_shared<PLRVStackView>(Panelry::Rect{});
        if (auto scroll = scrollView()) {
            scroll->setTranslatesAutoresizingMaskIntoConstraints(false);
            scroll->setBounces(true);
            scroll->addSubview(stack);
            // Pinning the stack to all four edges ties the scroll content to it. Those edges alone
            // do not fix a width, so the stack is also made as wide as the root, which makes long
            // text wrap instead of scrolling sideways.
            scroll->addConstraints(Panelry::constraintsWithVisualFormat("|[v]|", {}, {{"v", stack}}));
            scroll->addConstraints(Panelry::constraintsWithVisualFormat("V:|[v]|", {}, {{"v", stack}}));
            root->addConstraints(Panelry::constraintsWithVisualFormat("[stack(==view)]", {},
                                                                      {{"stack", stack}, {"view", root}}));
        } else {
            root->addSubview(stack);
        }
        stackView_ = stack;
        web = PLRWebView::make(PLRWebViewConfigurationEmbedded);
        stack->insertViewAtIndex(web, 0);
    }
    webView_ = web;
    // The delegate is this object as a shared_ptr, so the controller must already be owned by one
    // when its view loads.
    web->setDelegate(std::static_pointer_cast<PLRVSummaryViewController>(shared_from_this()));
    web->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addConstraints(
        Panelry::constraintsWithVisualFormat("H:[web(==v)]", {}, {{"web", web}, {"v", root}}));
    root->setNeedsLayout();
}

// Covers the content on each appearance, since what is on screen may be older than what the
// refresh brings.
void PLRVSummaryViewController::viewWillAppear(bool animated) {
    PLRVDetailViewController::viewWillAppear(animated);
    if (auto loading = loadingView())
        loading->setHidden(false);
    refreshThenShow();
}

// Rebuilds before uncovering, so the old content does not show for a moment.
void PLRVSummaryViewController::finishRefresh() {
    reloadView();
    if (auto loading = loadingView())
        loading->setHidden(true);
}

// Picks what to refresh: the form response if the item has one, otherwise its bug form, otherwise
// nothing. With nothing to fetch, or no item, finishRefresh runs directly; the other paths reach
// it through "done", whether the refresh worked or failed.
void PLRVSummaryViewController::refreshThenShow() {
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    // Runs "done" on the main queue unless the pane is gone by then. A failed refresh still shows
    // the item as the store holds it: a loading view left up for good would hide what is known.
    auto done = [weakSelf](const std::optional<platform::Error> &error, const char *what) {
        if (error)
            PLRLog::logWarn(PLR_CALLER("-[PLRVSummaryViewController viewWillAppear:]"),
                            "Refreshing the %@ failed, showing what the store holds: %@", std::string(what),
                            error->description());
        platform::Queue::main()->async([weakSelf] {
            if (auto self = std::dynamic_pointer_cast<PLRVSummaryViewController>(weakSelf.lock()))
                self->finishRefresh();
        });
    };
    const PLRMailboxItem &item = detailItem();
    auto data = PLRData::sharedInstance();
    if (auto response = item ? item->detailItemFormResponse() : nullptr) {
        // Kept as a closure because it is started from two places, directly or after the project's
        // details. It holds the data object and the response, which keeps both alive until the
        // request has been made.
        auto refreshResponse = [data, response, done] {
            data->refreshFormResponse(response, [done](const std::shared_ptr<PLRFormResponse> &,
                                                       const std::optional<platform::Error> &error) {
                done(error, "form response");
            });
        };
        if (auto project = response->project()) {
            // The project's details are only a head start: whatever they report, the response follows.
            data->refreshProjectDetailsForProject(project,
                                                  [refreshResponse](const std::shared_ptr<PLRProject> &,
                                                                    const std::optional<platform::Error> &) {
                                                      // Returns to the main queue before starting the
                                                      // second request, whichever queue the first one
                                                      // reports on.
                                                      platform::Queue::main()->async(refreshResponse);
                                                  });
        } else {
            refreshResponse();
        }
    } else if (auto form = item ? item->detailItemBugForm() : nullptr) {
        data->refreshBugForm(
            form, [done](const std::shared_ptr<PLRBugForm> &, const std::optional<platform::Error> &error) {
                done(error, "bug form");
            });
    } else {
        finishRefresh();
    }
}

// Copies the size the stack has been given into the scroll view after each layout pass. The
// superview test skips a stack that does not sit directly in this scroll view.
void PLRVSummaryViewController::viewDidLayoutSubviews() {
    PLRVDetailViewController::viewDidLayoutSubviews();
    auto scroll = scrollView();
    auto stack = stackView();
    if (scroll && stack && stack->superview() == scroll.get())
        scroll->setContentSize(stack->frame().size);
}

// Treats empty HTML like none, so callers need a single test for whether there is anything to
// render.
std::optional<std::string> PLRVSummaryViewController::htmlToRender() const {
    const PLRMailboxItem &item = detailItem();
    auto html = item ? item->htmlToRender() : std::nullopt;
    if (!html || html->empty())
        return std::nullopt;
    return html;
}

bool PLRVSummaryViewController::showsWebView() const { return htmlToRender().has_value(); }

// Needs both HTML to show and the user default to be on; with the default on but no HTML, the
// stack is still used.
bool PLRVSummaryViewController::showsWebViewOnly() const {
    PLRSharedConstants::initialize();
    return showsWebView() && platform::UserDefaults::standard().boolForKey(PLRWebViewOverrideKey);
}

bool PLRVSummaryViewController::showsWebDivider() const {
    const PLRMailboxItem &item = detailItem();
    return item && item->htmlToRender().has_value() && item->detailItemFormResponse();
}

bool PLRVSummaryViewController::showsFormResponse() const {
    const PLRMailboxItem &item = detailItem();
    return item && item->detailItemFormResponse();
}

// Items that are not surveys fail the cast and get no button.
bool PLRVSummaryViewController::showsActionButton() const {
    auto survey = std::dynamic_pointer_cast<PLRSurvey>(detailItem());
    return survey && survey->canTake();
}

// A draft is a response that is not completed and whose local submission stage is still 0; one
// that has moved past that stage is no longer offered for editing.
bool PLRVSummaryViewController::showsContinueDraft() const {
    const PLRMailboxItem &item = detailItem();
    auto response = item ? item->detailItemFormResponse() : nullptr;
    return response && !response->isCompleted() && response->localSubmissionStage() == 0;
}

// Rebuilds the title, the bar button and the rows from the current item. It can run repeatedly, as
// each part is replaced and not added to. Before the view is loaded it does nothing, because
// viewDidLoad has not yet made the summary and the views it works on.
void PLRVSummaryViewController::reloadView() {
    if (!isViewLoaded())
        return;
    auto stack = stackView();
    if (stack)
        stack->setViewSpacing(10);
    const PLRMailboxItem &item = detailItem();
    // With HTML the title reads as loading until finishedLoading() puts the item's title in its
    // place.
    setTitle(showsWebView() ? PLRLocalizedString("LOADING") : (item ? item->itemTitle() : std::string()));
    summary_->updateWithFormResponse(item ? item->detailItemFormResponse() : nullptr);

    if (showsContinueDraft()) {
        std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
        navigationItem().setRightBarButtonItem(Panelry::BarButtonItem::withSystemItem(
            Panelry::SystemItem::Compose, [weakSelf](Panelry::BarButtonItem &) {
                if (auto self = std::dynamic_pointer_cast<PLRVSummaryViewController>(weakSelf.lock()))
                    self->didTapContinueDraft();
            }));
    } else {
        // Clears the button left by an earlier item or by a draft that has since been submitted.
        navigationItem().setRightBarButtonItem(nullptr);
    }

    // Collected in display order: web view, action button, groups. The list also holds references
    // to the views while setViews empties the stack, so the web view outlives its removal and is
    // put back.
    std::vector<Panelry::ViewRef> views;
    auto web = webView();
    if (showsWebView() && web) {
        web->loadHTMLString(*htmlToRender());
        views.push_back(web);
    }
    if (!showsWebViewOnly()) {
        if (showsActionButton())
            views.push_back(makeActionButtonContainer());
        if (showsFormResponse()) {
            bool divider = showsWebDivider();
            // The first group has nothing above it to be divided from unless web content precedes
            // it, so section 0 gets a divider only in that case; later sections always have one.
            for (size_t section = 0; section < summary_->sectionCount(); ++section)
                views.push_back(PLRQuestionGroupView::make(summary_->simpleGroupInSection(section),
                                                           section > 0 || divider));
        }
        if (stack)
            stack->setViews(views);
    }
    view()->setNeedsLayout();
    // Lays out at once, so sizes are up to date before finishRefresh hides the loading view.
    layoutViewIfNeeded();
}

// Wraps the button in a full-width white row, so that the button can keep its own width in the
// centre while the stack stretches the row. The survey is looked up again here, and a null one
// gives an empty title.
Panelry::ViewRef PLRVSummaryViewController::makeActionButtonContainer() {
    auto survey = std::dynamic_pointer_cast<PLRSurvey>(detailItem());
    auto container = Panelry::View::make();
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->setBackgroundColor(Panelry::Color::whiteColor());
    auto button = Panelry::Button::make(Panelry::ButtonType::System,
                                        survey ? survey->surveyActionText() : std::string());
    const PLRColor &tint = PLRVConstants::tintColor();
    button->setTintColor(Panelry::Color::rgba(tint.red, tint.green, tint.blue, tint.alpha));
    button->titleLabel()->setFont(Panelry::Font::preferredFontForTextStyle("body"));
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    std::weak_ptr<Panelry::ViewController> weakSelf = weak_from_this();
    button->addTarget(
        [weakSelf](Panelry::Control &) {
            if (auto self = std::dynamic_pointer_cast<PLRVSummaryViewController>(weakSelf.lock()))
                self->didTapActionButton();
        },
        Panelry::kEventTouchUpInside);
    container->addSubview(button);
    container->addConstraint(LayoutConstraint::make(button, LayoutAttribute::CenterX, LayoutRelation::Equal,
                                                    container, LayoutAttribute::CenterX));
    container->addConstraints(
        Panelry::constraintsWithVisualFormat("V:|-(10)-[b]-(15)-|", {}, {{"b", button}}));
    // The stack sizes its rows by what they hold about themselves: the button's height and its margins.
    container->addConstraint(LayoutConstraint::make(container, LayoutAttribute::Height, LayoutRelation::Equal,
                                                    nullptr, LayoutAttribute::NotAnAttribute, 1,
                                                    button->intrinsicContentSize().height + 25));
    return container;
}

// Starts new feedback from the item's form. The item is read at the time of the tap, and without a
// shell or an item the tap does nothing.
void PLRVSummaryViewController::didTapActionButton() {
    const PLRMailboxItem &item = detailItem();
    if (auto shell = PLRApplicationShell::current(); shell && item)
        shell->beginFeedbackWithBugForm(item->detailItemBugForm());
}

// Passes on the existing response rather than the form, so the draft is continued instead of a new
// one being started.
void PLRVSummaryViewController::didTapContinueDraft() {
    const PLRMailboxItem &item = detailItem();
    if (auto shell = PLRApplicationShell::current(); shell && item)
        shell->beginFeedbackWithFormResponse(item->detailItemFormResponse());
}

// Reads the item afresh, so if it changed while the page was loading, the title is that of the
// current item; with no item the title is cleared.
void PLRVSummaryViewController::finishedLoading() {
    const PLRMailboxItem &item = detailItem();
    setTitle(item ? item->itemTitle() : std::string());
}
