// The summary pane: one mailbox item read-only. A form response shows as its question groups, a
// survey with its take button, an announcement as HTML; a draft gets a compose button that
// reopens it. Each appearance refreshes the item from the portal first, behind the loading view.
//
// Invariants: the view tree is built once per load; every appearance and every text-size change
// rebuilds the stack's content from the current item. Refresh completions hop to the main queue
// and do nothing once the pane is gone. Main thread only.
#pragma once

#include "common/PLRVDetailViewController.h"
#include "summary/PLRWebViewDelegate.h"

#include <PlumoraData/response_summary.h>

#include <Panelry/controls.h>
#include <Panelry/scroll_view.h>

#include <foundation/notification_center.h>

#include <memory>
#include <optional>
#include <string>

class PLRVStackView;
class PLRWebView;

class PLRVSummaryViewController : public PLRVDetailViewController, public PLRWebViewDelegate {
public:
    std::string className() const override { return "PLRVSummaryViewController"; }

    // The scene's views (its storyboard outlets), taken as the view when it loads.
    void setSceneViews(Panelry::ViewRef root, std::shared_ptr<Panelry::ScrollView> scrollView,
                       Panelry::ViewRef loadingView);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void initializeViews();
    void reloadView();
    void didTapActionButton();
    void didTapContinueDraft();
    void finishedLoading() override;

    // ---- Derived answers (each asks the current item afresh) ----
    std::optional<std::string> htmlToRender() const;
    bool showsWebView() const;
    bool showsWebViewOnly() const;
    bool showsWebDivider() const;
    bool showsFormResponse() const;
    bool showsActionButton() const;
    bool showsContinueDraft() const;
    bool showsFollowup() const { return false; }

    const std::shared_ptr<PLRResponseSummary> &summary() const { return summary_; }
    std::shared_ptr<PLRWebView> webView() const { return webView_.lock(); }
    std::shared_ptr<PLRVStackView> stackView() const { return stackView_.lock(); }
    std::shared_ptr<Panelry::ScrollView> scrollView() const { return scrollView_.lock(); }
    Panelry::ViewRef loadingView() const { return loadingView_.lock(); }

private:
    Panelry::ViewRef makeActionButtonContainer();
    void refreshThenShow();
    void finishRefresh();

    std::shared_ptr<PLRResponseSummary> summary_;
    std::weak_ptr<PLRWebView> webView_;
    std::weak_ptr<PLRVStackView> stackView_;
    std::weak_ptr<Panelry::ScrollView> scrollView_;
    std::weak_ptr<Panelry::View> loadingView_;
    Panelry::ViewRef sceneRoot_;
    platform::ObserverToken textSizeObserver_;
};
