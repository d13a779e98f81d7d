// The web view.
#include <Lanthe/web_view.h>

#include <Lanthe/page_text.h>

#include <Panelry/main_thread.h>

#include <dispatch/queue.h>

namespace Lanthe {

// Plays navigations without a network: each one passes through decide, and an allowed main-frame
// one goes on to start, which marks the view as loading and queues its finish on the main queue.
// The loading flag and the generation count link start, failLoad and that queued turn, so a load
// that failed or was replaced does not finish as well. The view must be owned by a shared pointer
// before it navigates, because start takes one to itself.
WebView::WebView(Panelry::Rect frame, WebViewConfiguration configuration)
    : Panelry::View(frame), configuration_(std::move(configuration)),
      scrollView_(std::make_shared<Panelry::ScrollView>(Panelry::Rect{{}, frame.size})) {
    // A caller may pass a null controller; documentEndScripts uses it without a check.
    if (!configuration_.userContentController)
        configuration_.userContentController = std::make_shared<UserContentController>();
    addSubview(scrollView_);
}

NavigationActionPolicy WebView::decide(const NavigationAction &action) {
    auto d = delegate_.lock();
    std::optional<NavigationActionPolicy> decision;
    if (!d)
        decision = NavigationActionPolicy::Allow;
    else
        d->decidePolicyForNavigationAction(*this, action, [&decision](NavigationActionPolicy p) {
            // The first decision stands, and later calls change nothing.
            if (!decision)
                decision = p;
        });
    // A delegate that never decides leaves the navigation waiting forever; here it is cancelled.
    NavigationActionPolicy policy = decision.value_or(NavigationActionPolicy::Cancel);
    answers_.push_back({action, policy});
    return policy;
}

void WebView::start(const std::string &url, std::string html) {
    auto keep = shared_from_this();
    url_ = url;
    html_ = std::move(html);
    loading_ = true;
    // If a second load starts before the first one's turn, the count goes from 1 to 2: the first
    // turn finds 2 instead of 1 and returns, and only the second finishes.
    uint64_t generation = ++loadGeneration_;
    if (auto d = delegate_.lock())
        d->didStartProvisionalNavigation(*this);
    // Held weakly so that a queued finish does not keep a discarded view alive.
    std::weak_ptr<View> weak = keep;
    platform::Queue::main()->async([weak, generation] {
        auto self = std::static_pointer_cast<WebView>(weak.lock());
        if (!self || !self->loading_ || self->loadGeneration_ != generation)
            return;
        // Cleared before the delegate is told, so a new load started from its callback keeps its
        // own loading state.
        self->loading_ = false;
        self->scrollView_->setContentSize(
            {self->frame().width(),
             Panelry::measureText(self->pageText(), pageFont(), self->frame().width()).height});
        if (auto d = self->delegate_.lock())
            d->didFinishNavigation(*self);
    });
}

bool WebView::loadHTMLString(const std::string &html, const std::string &baseURL) {
    Panelry::requireMainThread("-[WebView loadHTMLString:baseURL:]");
    // The fallback keeps the URL from being empty, so a page with empty HTML still counts as
    // loaded in documentEndScripts.
    std::string url = baseURL.empty() ? "about:blank" : baseURL;
    if (decide({NavigationType::Other, url, true}) != NavigationActionPolicy::Allow)
        return false;
    start(url, html);
    return true;
}

void WebView::evaluateJavaScript(const std::string &script, EvaluationCompletion completion) {
    Panelry::requireMainThread("-[WebView evaluateJavaScript:completionHandler:]");
    evaluated_.push_back(script);
    if (completion)
        platform::Queue::main()->async([completion] { completion(platform::Value::null(), std::nullopt); });
}

std::string WebView::pageText() const { return pageTextOfHTML(html_); }

std::vector<std::string> WebView::documentEndScripts() const {
    std::vector<std::string> out;
    // Both are empty only while no page has been started, and then no script has been given to
    // one.
    if (html_.empty() && url_.empty())
        return out;
    for (const UserScript &s : configuration_.userContentController->userScripts())
        if (s.injectionTime == UserScriptInjectionTime::AtDocumentEnd)
            out.push_back(s.source);
    return out;
}

NavigationActionPolicy WebView::fireNavigation(NavigationType type, const std::string &url, bool mainFrame) {
    Panelry::requireMainThread("WebView::fireNavigation");
    auto keep = shared_from_this();
    NavigationActionPolicy policy = decide({type, url, mainFrame});
    // A subframe navigation is decided and recorded but leaves the page as it is. A main-frame one
    // starts with empty HTML, so the page text becomes empty.
    if (policy == NavigationActionPolicy::Allow && mainFrame)
        start(url, {});
    return policy;
}

void WebView::setContentHeight(double height) {
    Panelry::requireMainThread("WebView::setContentHeight");
    scrollView_->setContentSize({frame().width(), height});
}

void WebView::failLoad(const platform::Error &error) {
    Panelry::requireMainThread("WebView::failLoad");
    if (!loading_)
        return;
    auto keep = shared_from_this();
    // Clearing the flag also makes the queued finish return early, so the delegate hears of the
    // failure alone.
    loading_ = false;
    if (auto d = delegate_.lock())
        d->didFailNavigation(*this, error);
}

} // namespace Lanthe
