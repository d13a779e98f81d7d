// KRNGoogleWebAuthServiceController: the extension's principal view controller. It reads the
// host's request, pushes the web page with the provider's flow controller (the video service's when
// "youTube" is present, whatever its value) and ends the request once: completed with one item of
// plain-text attachments, or cancelled.
//
// Invariants: one flow per run; a request without an input item is cancelled with code 2 of
// "com.corvane.Quintary" before any connection; a success without token, refresh token and user
// name is cancelled with code 1; no user name, token or query reaches a log.
#pragma once

#include <Quintary/web_view_controller.h>

#include <Modulor/extension_context.h>
#include <Panelry/containers.h>
#include <Panelry/remote_view_controller.h>

#include <memory>

namespace Quintary {

class KRNGoogleWebAuthServiceController : public Panelry::NavigationController,
                                          public Panelry::RemoteViewService,
                                          public KRN_OOPAWebViewControllerDelegate {
public:
    static std::shared_ptr<KRNGoogleWebAuthServiceController> make();
    KRNGoogleWebAuthServiceController();
    std::string className() const override { return "KRNGoogleWebAuthServiceController"; }

    // In process (tests) the context is set before the view loads; over a connection the host's
    // begin call sets it and shows the controller in a key window.
    void setExtensionContext(std::shared_ptr<ModulorExtensionContext> context) {
        context_ = std::move(context);
    }
    const std::shared_ptr<ModulorExtensionContext> &extensionContext() const { return context_; }

    void loadView() override;
    void handleHostCall(const std::string &operation, const platform::Value &arguments) override;
    void webViewControllerDidFinish(KRN_OOPAWebViewController &controller, bool success,
                                    const platform::Value &response,
                                    const std::optional<platform::Error> &error) override;

    const std::shared_ptr<KRN_OOPAWebViewController> &webViewController() const { return webViewController_; }

private:
    void cancel(const std::optional<platform::Error> &error);
    std::shared_ptr<KRN_OOPAWebViewController> webViewController_;
    std::shared_ptr<ModulorExtensionContext> context_;
    std::shared_ptr<ModulorRemoteExtensionContext> remoteContext_;
    bool ended_ = false;
};

} // namespace Quintary
