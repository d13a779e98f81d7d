/*
 * Wraps an inner web view so that a page can sit inside a native layout. Setup pins the inner view
 * within the paddings, then attaches a navigation forwarder and a content-size observer, which
 * carry its events back here. A size change makes an embedded view adjust its height constraint
 * and a full-page view rewrite the page's viewport. Followed links are cancelled in the pane and
 * handed to the system if they are web addresses. Setup needs a shared owner, so it cannot run in
 * the constructor.
 */
#include "summary/PLRWebView.h"

#include <PlumoraData/log.h>

#include <Panelry/application.h>

#include <cctype>
#include <string_view>

using Panelry::LayoutAttribute;
using Panelry::LayoutConstraint;
using Panelry::LayoutRelation;

// The inner web view holds its navigation delegate weakly; this forwarder is owned by the wrapper
// and reaches it weakly, so neither keeps the other alive.
class PLRWebView::NavigationForwarder : public Lanthe::NavigationDelegate {
public:
    explicit NavigationForwarder(std::weak_ptr<PLRWebView> owner) : owner_(std::move(owner)) {}
    void
    decidePolicyForNavigationAction(Lanthe::WebView &, const Lanthe::NavigationAction &action,
                                    std::function<void(Lanthe::NavigationActionPolicy)> decide) override {
        // The decision handler is answered on both paths; with the wrapper gone, the navigation is
        // cancelled.
        if (auto owner = owner_.lock())
            owner->decidePolicyForNavigationAction(action, decide);
        else
            decide(Lanthe::NavigationActionPolicy::Cancel);
    }
    void didFinishNavigation(Lanthe::WebView &) override {
        if (auto owner = owner_.lock())
            owner->didFinishNavigation();
    }

private:
    std::weak_ptr<PLRWebView> owner_;
};

namespace {

// Only web addresses leave the pane for the system; any other scheme could start something else.
bool isWebAddress(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme(url.substr(0, colon));
    for (char &c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

} // namespace

PLRWebView::PLRWebView(PLRWebViewConfiguration configuration) : configuration_(configuration) {
    setBackgroundColor(Panelry::Color::whiteColor());
}

std::shared_ptr<PLRWebView> PLRWebView::make(PLRWebViewConfiguration configuration) {
    auto view = std::make_shared<PLRWebView>(configuration);
    view->initializeWebView();
    return view;
}

// The inner view can outlive this one if something else holds it, so its size callback is removed
// here.
PLRWebView::~PLRWebView() {
    if (auto web = containedWebView_.lock())
        web->scrollView()->setContentSizeObserver(nullptr);
}

void PLRWebView::initializeWebView() {
    std::shared_ptr<Lanthe::WebView> web;
    // Both known configurations inject the viewport script; another value gets a plain web view
    // with zero paddings.
    if (configuration_ == PLRWebViewConfigurationEmbedded ||
        configuration_ == PLRWebViewConfigurationFullPage) {
        auto controller = std::make_shared<Lanthe::UserContentController>();
        controller->addUserScript(
            {PLRWebViewViewportScript, Lanthe::UserScriptInjectionTime::AtDocumentEnd, true});
        Lanthe::WebViewConfiguration webConfiguration;
        webConfiguration.userContentController = controller;
        web = std::make_shared<Lanthe::WebView>(Panelry::Rect{}, webConfiguration);
        if (configuration_ == PLRWebViewConfigurationEmbedded) {
            // An embedded view grows to the page's full height, so the page does not need to
            // scroll itself.
            web->scrollView()->setScrollEnabled(false);
            verticalPadding_ = 10;
            horizontalPadding_ = 20;
        }
    } else {
        web = std::make_shared<Lanthe::WebView>();
    }
    web->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The view must be a subview before the constraints refer to it, and the hierarchy keeps it
    // alive afterwards, since containedWebView_ is weak.
    addSubview(web);
    std::map<std::string, double> metrics{{"hp", horizontalPadding_}, {"vp", verticalPadding_}};
    addConstraints(Panelry::constraintsWithVisualFormat("H:|-(hp)-[web]-(hp)-|", metrics, {{"web", web}}));
    addConstraints(Panelry::constraintsWithVisualFormat("V:|-(vp)-[web]-(vp)-|", metrics, {{"web", web}}));
    containedWebView_ = web;
    auto self = std::static_pointer_cast<PLRWebView>(shared_from_this());
    forwarder_ = std::make_shared<NavigationForwarder>(self);
    web->setNavigationDelegate(forwarder_);
    // A weak capture keeps the observer from holding this view alive through its own subview.
    std::weak_ptr<PLRWebView> weak = self;
    web->scrollView()->setContentSizeObserver([weak](Panelry::Size size) {
        if (auto owner = weak.lock())
            owner->contentSizeDidChange(size);
    });
}

void PLRWebView::loadHTMLString(const std::string &html) {
    if (auto web = containedWebView())
        web->loadHTMLString(html);
}

void PLRWebView::contentSizeDidChange(Panelry::Size size) {
    double height = size.height;
    if (configuration_ == PLRWebViewConfigurationEmbedded) {
        if (!heightConstraint_ || height != heightConstraint_->constant())
            resizeToFitContent();
    } else if (configuration_ == PLRWebViewConfigurationFullPage) {
        updateViewport();
    }
}

void PLRWebView::resizeToFitContent() {
    auto web = containedWebView();
    addHeightConstraintWithHeight(web ? web->scrollView()->contentSize().height : 0);
}

// Adds the padding above and below: a page 300 high with a vertical padding of 10 gives 320. Later
// calls change the existing constraint's constant, because a second equal-height constraint would
// conflict with the first.
void PLRWebView::addHeightConstraintWithHeight(double height) {
    double wanted = height + 2 * verticalPadding_;
    if (heightConstraint_) {
        heightConstraint_->setConstant(wanted);
    } else {
        heightConstraint_ =
            LayoutConstraint::make(shared_from_this(), LayoutAttribute::Height, LayoutRelation::Equal,
                                   nullptr, LayoutAttribute::NotAnAttribute, 1, wanted);
        addConstraint(heightConstraint_);
    }
    setNeedsLayout();
    // Lays out the superview at once so that neighbouring views move with the new height.
    if (superview())
        superview()->layoutIfNeeded();
}

void PLRWebView::updateViewport() {
    auto web = containedWebView();
    if (!web)
        return;
    std::string content =
        "width=" + std::to_string(web->frame().width()) + "px initial-scale=1 user-scalable=no";
    // Rewrites the first viewport tag if the page has one, otherwise adds one to the head, so
    // repeated calls do not pile up tags.
    web->evaluateJavaScript("var content = '" + content +
                            "'; var meta = document.querySelector('meta[name=viewport]'); "
                            "if (meta) { meta.setAttribute('content', content); } else { "
                            "meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); "
                            "meta.setAttribute('content', content); "
                            "document.getElementsByTagName('head')[0].appendChild(meta); }");
}

void PLRWebView::decidePolicyForNavigationAction(
    const Lanthe::NavigationAction &action,
    const std::function<void(Lanthe::NavigationActionPolicy)> &decide) {
    // Type Other stays in the pane, which lets pages loaded by the program through. Other types
    // are cancelled before the address is looked at, so the pane keeps its page either way.
    if (action.navigationType == Lanthe::NavigationType::Other) {
        decide(Lanthe::NavigationActionPolicy::Allow);
        return;
    }
    decide(Lanthe::NavigationActionPolicy::Cancel);
    if (isWebAddress(action.url))
        Panelry::Application::shared().openURL(action.url);
    else
        PLRLog::logInfo(PLR_CALLER("-[PLRWebView webView:decidePolicyForNavigationAction:decisionHandler:]"),
                        "Not opening a link that is no web address: %@", action.url);
}

void PLRWebView::didFinishNavigation() {
    // The delegate may drop this view while handling the call; the extra reference keeps it alive
    // for the viewport update that follows.
    auto keep = shared_from_this();
    if (auto d = delegate())
        d->finishedLoading();
    updateViewport();
}
