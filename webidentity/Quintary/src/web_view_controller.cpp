// The sign-in's web page: the load onto the proxy, the connection's verdict, the pages' decisions.
#include <Quintary/web_view_controller.h>

#include <Panelry/bar_items.h>
#include <Panelry/controls.h>
#include <dispatch/run_loop.h>
#include <net/cookies.h>

namespace Quintary {

using platform::log::Level;

namespace {

// Runs the sign-in page in two stages: a separate connection takes the authorisation URL to the
// proxy, and the web view loads only the request that connection hands over. loadWebView builds
// the request and wires both results of ProxyConnectionDelegate, one to the web view and one to
// finish. After that the web view's callbacks put navigations to the flow delegate, whose
// completion also ends in finish. urlRequest_ doubles as the mark that the load has started, so
// whatever the load needs, such as the username, must be set before the flow delegate or the URL.
Lanthe::URLRequest webRequest(const platform::net::URLRequest &request) {
    Lanthe::URLRequest copy;
    copy.url = request.url().absoluteString();
    copy.method = request.HTTPMethod();
    for (const auto &[name, value] : request.allHTTPHeaderFields())
        copy.headers[name] = value;
    return copy;
}

std::string errorText(const platform::Error &error) {
    return error.domain() + " " + std::to_string(error.code());
}

} // namespace

std::shared_ptr<KRN_OOPAWebViewController> KRN_OOPAWebViewController::make(Settings settings) {
    auto controller = std::make_shared<KRN_OOPAWebViewController>(std::move(settings));
    // The web view's delegate is a weak_ptr to this controller, which can be formed only once a
    // shared_ptr owns it, so this cannot be done in the constructor.
    controller->webView_->setDelegate(std::weak_ptr<Lanthe::LegacyWebViewDelegate>(controller));
    return controller;
}

KRN_OOPAWebViewController::KRN_OOPAWebViewController(Settings settings)
    : settings_(std::move(settings)), webView_(std::make_shared<Lanthe::LegacyWebView>(Panelry::Rect{})),
      spinnerTitleView_(KRN_OOPASpinnerTitle::make()) {
    webView_->setScalesPageToFit(true);
    webView_->setKeyboardDisplayRequiresUserAction(false);
    // A single-purpose process: the page browses privately, and its cookies are the sign-in's.
    platform::net::HTTPCookieStorage::sharedHTTPCookieStorage().setCookieAcceptPolicy(
        platform::net::HTTPCookieAcceptPolicy::Always);
    webView_->setPreferences({kWebPreferencesIdentifier, false, true, true});
    navigationItem().setTitleView(spinnerTitleView_);
}

KRN_OOPAWebViewController::~KRN_OOPAWebViewController() {
    // The connection is stopped with its controller; a callback that still arrives finds the
    // handlers' weak pointers empty and does nothing.
    if (connection_)
        connection_->cancel();
}

std::shared_ptr<KRN_OOPAWebViewController> KRN_OOPAWebViewController::self() {
    return std::static_pointer_cast<KRN_OOPAWebViewController>(shared_from_this());
}

void KRN_OOPAWebViewController::loadView() { setView(webView_); }

void KRN_OOPAWebViewController::setAuthFlowDelegate(std::shared_ptr<Kernwork::ACOOPAuthFlowDelegate> flow) {
    authFlowDelegate_ = std::move(flow);
    if (authFlowDelegate_) {
        // The controller owns the flow and the flow is given this callback, so a strong pointer
        // here could keep both alive for good.
        std::weak_ptr<KRN_OOPAWebViewController> weak = self();
        authFlowDelegate_->setAuthFlowCompletion([weak](bool success, const platform::Value &response,
                                                        const std::optional<platform::Error> &error) {
            if (auto controller = weak.lock())
                controller->finish(success, response, error);
        });
    }
    loadWebViewIfReady();
}

// The URL given here decides the load only when there is no flow delegate, since loadWebView
// replaces authURL_ with the flow's own. Once a load has started, a new URL does not start
// another.
void KRN_OOPAWebViewController::setAuthURL(const platform::URL &url) {
    authURL_ = url;
    loadWebViewIfReady();
}

void KRN_OOPAWebViewController::viewWillAppear(bool animated) {
    Panelry::ViewController::viewWillAppear(animated);
    navigationItem().setHidesBackButton(true);
    std::weak_ptr<KRN_OOPAWebViewController> weak = self();
    navigationItem().setLeftBarButtonItem(
        Panelry::BarButtonItem::withSystemItem(Panelry::SystemItem::Cancel, [weak](Panelry::BarButtonItem &) {
            if (auto controller = weak.lock())
                controller->cancelButtonTapped();
        }));
    updateNavigationPromptWithActiveURL(authURL_ ? authURL_->host() : std::nullopt);
}

void KRN_OOPAWebViewController::viewDidAppear(bool animated) {
    Panelry::ViewController::viewDidAppear(animated);
    loadWebViewIfReady();
}

void KRN_OOPAWebViewController::viewDidDisappear(bool animated) {
    Panelry::ViewController::viewDidDisappear(animated);
    spinnerTitleView_->stopAnimating();
}

void KRN_OOPAWebViewController::loadWebViewIfReady() {
    // Three callers come through here: setAuthFlowDelegate, setAuthURL and viewDidAppear. The
    // first with a URL or a flow in place starts the load and fills urlRequest_, and the later
    // ones then do nothing.
    if (!urlRequest_ && (authURL_ || authFlowDelegate_))
        loadWebView();
}

void KRN_OOPAWebViewController::loadWebView() {
    if (authFlowDelegate_) {
        // The log gets loggableURL's form, which drops the query and fragment, because the query
        // can hold the username as a login hint.
        authURL_ = authFlowDelegate_->authURLForUsername(username_);
        Kernwork::KRNLog(Level::Debug, "_authURL from delegate " +
                                           (authURL_ ? loggableURL(*authURL_) : std::string("(null)")));
    }
    std::optional<platform::URL> rebuilt =
        authURL_ ? rebuildOntoProxy(*authURL_, settings_.authProxyHost) : std::nullopt;
    if (!rebuilt) {
        // Marks the load as started: the flow has ended and nothing may load later.
        urlRequest_ = platform::net::URLRequest(platform::URL::fileURL("/dev/null"));
        finish(false, platform::Value(),
               platform::Error::make(kQuintaryDomain, kQuintaryURLWithoutAuthority,
                                     "The authorisation URL names no host."));
        return;
    }
    Kernwork::KRNLog(Level::Debug, "Modified the URL: " + loggableURL(*rebuilt));
    if (authFlowDelegate_) {
        // The flow builds its request from the rebuilt URL, so the first hop goes to the proxy
        // rather than to the provider.
        urlRequest_ = authFlowDelegate_->requestForAuthURL(*rebuilt);
    } else {
        // Without a flow the request gets a 30 second timeout and skips the local cache, so the
        // answer comes from the proxy and not from an earlier run.
        urlRequest_ = platform::net::URLRequest(*rebuilt, platform::seconds(30));
        urlRequest_->setCachePolicy(platform::net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    }
    std::weak_ptr<KRN_OOPAWebViewController> weak = self();
    // The controller owns this delegate, so its handlers hold the controller weakly to avoid a
    // cycle.
    connectionDelegate_ = std::make_shared<ProxyConnectionDelegate>(
        settings_,
        ProxyConnectionDelegate::Handlers{[weak](platform::net::URLRequest request) {
                                              if (auto controller = weak.lock())
                                                  controller->webView_->loadRequest(webRequest(request));
                                          },
                                          [weak](const platform::Error &error) {
                                              if (auto controller = weak.lock())
                                                  controller->finish(false, platform::Value(), error);
                                          }});
    connection_ =
        platform::net::URLConnection::connectionWithRequest(*urlRequest_, connectionDelegate_, true);
    spinnerTitleView_->startAnimating();
}

bool KRN_OOPAWebViewController::shouldStartLoadWithRequest(Lanthe::LegacyWebView &webView,
                                                           const Lanthe::URLRequest &request,
                                                           Lanthe::LegacyNavigationType type) {
    // A flow's answer may end the sign-in and make the owner let go of this controller; keep holds
    // it until the method returns.
    auto keep = self();
    bool allowed = true;
    if (authFlowDelegate_) {
        // A flow with no opinion returns an empty optional, which lets the navigation go on.
        allowed = authFlowDelegate_->webViewShouldStartLoad(webView, request, type).value_or(true);
    } else if (request.url.rfind("account://", 0) == 0) {
        Kernwork::KRNLog(Level::Notice, "KRN_OOPAWebViewController caught account:// redirect!");
        finish(true, platform::Value(), std::nullopt);
        return false;
    }
    if (allowed && authFlowDelegate_ &&
        authFlowDelegate_->shouldHideWebView(webView, request).value_or(false)) {
        // A picture of the current page is laid over the web view, so the user does not see the
        // next page load beneath it. hidingWebView_ then makes webViewDidFinishLoad leave the
        // spinner turning.
        auto cover = Panelry::ImageView::make(webView_->snapshot());
        cover->setFrame(webView_->bounds());
        cover->setAutoresizingMask(Panelry::kAutoresizingFlexibleWidth |
                                   Panelry::kAutoresizingFlexibleHeight);
        webView_->addSubview(cover);
        hidingWebView_ = true;
    }
    return allowed;
}

void KRN_OOPAWebViewController::webViewDidStartLoad(Lanthe::LegacyWebView &) {
    spinnerTitleView_->startAnimating();
}

void KRN_OOPAWebViewController::webViewDidFinishLoad(Lanthe::LegacyWebView &webView) {
    auto keep = self();
    if (!hidingWebView_)
        spinnerTitleView_->stopAnimating();
    updateNavigationPromptWithActiveURL(webView.request().host());
    if (authFlowDelegate_)
        authFlowDelegate_->webViewDidFinishLoad(webView);
}

// A failed page load does not end the sign-in: finish is not called, so the page stays up and the
// user can still tap Cancel.
void KRN_OOPAWebViewController::didFailLoadWithError(Lanthe::LegacyWebView &, const platform::Error &error) {
    Kernwork::KRNLog(Level::Notice,
                     "KRN_OOPAWebViewController failed to load page with error: " + errorText(error));
    spinnerTitleView_->stopAnimating();
}

void KRN_OOPAWebViewController::updateNavigationPromptWithActiveURL(const std::optional<std::string> &host) {
    navigationItem().setPrompt(host.value_or(""));
}

void KRN_OOPAWebViewController::cancelButtonTapped() {
    Kernwork::KRNLog(Level::Debug, "KRN_OOPAWebViewController: user tapped Cancel.");
    // Failure without an error is how a user's cancel is told apart from a load or proxy failure.
    finish(false, platform::Value(), std::nullopt);
}

void KRN_OOPAWebViewController::finish(bool success, const platform::Value &response,
                                       const std::optional<platform::Error> &error) {
    // The flow has ended: nothing the proxy still says may load a page.
    if (connection_)
        connection_->cancel();
    if (auto delegate = delegate_.lock())
        delegate->webViewControllerDidFinish(*this, success, response, error);
}

} // namespace Quintary
