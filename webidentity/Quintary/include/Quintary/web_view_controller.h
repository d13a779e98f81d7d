// KRN_OOPAWebViewController: the one web page of the sign-in. It rebuilds the provider's
// authorisation URL onto the authentication proxy, lets a URL connection judge the proxy, and loads
// the first page off the proxy in the web view; the provider flow controller reads the end of the
// flow out of the pages.
//
// Invariants: everything runs on the main thread; `_urlRequest` is set at most once, so the load
// starts once; the delegate hears the end of the flow from the flow controller, the connection's
// failure, an "account://" URL without a flow controller or the Cancel button.
#pragma once

#include <Quintary/proxy_connection.h>
#include <Quintary/spinner_title.h>

#include <Kernwork/auth_flow.h>
#include <Lanthe/legacy_web_view.h>
#include <Panelry/view_controller.h>

#include <memory>
#include <optional>
#include <string>

namespace Quintary {

inline constexpr const char *kWebPreferencesIdentifier = "com.corvane.AccountAuthenticationDialog.private";

class KRN_OOPAWebViewController;

class KRN_OOPAWebViewControllerDelegate {
public:
    virtual ~KRN_OOPAWebViewControllerDelegate() = default;
    virtual void webViewControllerDidFinish(KRN_OOPAWebViewController &controller, bool success,
                                            const platform::Value &response,
                                            const std::optional<platform::Error> &error) = 0;
};

class KRN_OOPAWebViewController : public Panelry::ViewController, public Lanthe::LegacyWebViewDelegate {
public:
    static std::shared_ptr<KRN_OOPAWebViewController> make(Settings settings = Settings::current());
    explicit KRN_OOPAWebViewController(Settings settings);
    ~KRN_OOPAWebViewController() override;
    std::string className() const override { return "KRN_OOPAWebViewController"; }

    void setDelegate(std::weak_ptr<KRN_OOPAWebViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    void setAuthFlowDelegate(std::shared_ptr<Kernwork::ACOOPAuthFlowDelegate> flow);
    const std::shared_ptr<Kernwork::ACOOPAuthFlowDelegate> &authFlowDelegate() const {
        return authFlowDelegate_;
    }
    void setAuthURL(const platform::URL &url);
    const std::optional<platform::URL> &authURL() const { return authURL_; }
    void setUsername(std::string username) { username_ = std::move(username); }
    const std::optional<std::string> &username() const { return username_; }
    void setNavBarTitle(std::string title) { spinnerTitleView_->setTitle(std::move(title)); }
    const std::string &navBarTitle() const { return spinnerTitleView_->title(); }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    // The spinner stops when the page goes away.
    void viewDidDisappear(bool animated) override;

    // Lanthe::LegacyWebViewDelegate
    bool shouldStartLoadWithRequest(Lanthe::LegacyWebView &, const Lanthe::URLRequest &request,
                                    Lanthe::LegacyNavigationType type) override;
    void webViewDidStartLoad(Lanthe::LegacyWebView &) override;
    void webViewDidFinishLoad(Lanthe::LegacyWebView &) override;
    void didFailLoadWithError(Lanthe::LegacyWebView &, const platform::Error &error) override;

    void cancelButtonTapped();
    const std::shared_ptr<Lanthe::LegacyWebView> &webView() const { return webView_; }
    const std::shared_ptr<KRN_OOPASpinnerTitle> &spinnerTitleView() const { return spinnerTitleView_; }
    const std::optional<platform::net::URLRequest> &urlRequest() const { return urlRequest_; }
    bool hidingWebView() const { return hidingWebView_; }

private:
    void loadWebViewIfReady();
    void loadWebView();
    void updateNavigationPromptWithActiveURL(const std::optional<std::string> &host);
    void finish(bool success, const platform::Value &response, const std::optional<platform::Error> &error);
    std::shared_ptr<KRN_OOPAWebViewController> self();

    Settings settings_;
    std::shared_ptr<Lanthe::LegacyWebView> webView_;
    std::shared_ptr<KRN_OOPASpinnerTitle> spinnerTitleView_;
    std::optional<platform::net::URLRequest> urlRequest_;
    bool hidingWebView_ = false;
    std::weak_ptr<KRN_OOPAWebViewControllerDelegate> delegate_;
    std::shared_ptr<Kernwork::ACOOPAuthFlowDelegate> authFlowDelegate_;
    std::optional<platform::URL> authURL_;
    std::optional<std::string> username_;
    std::shared_ptr<ProxyConnectionDelegate> connectionDelegate_;
    std::shared_ptr<platform::net::URLConnection> connection_;
};

} // namespace Quintary
