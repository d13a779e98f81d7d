// The extension's principal controller: the request in, the web page pushed, the request ended once.
#include <Quintary/service_controller.h>

#include <Panelry/application.h>

namespace Quintary {

using platform::log::Level;

namespace {

// Carries one sign-in request from the extension host to the web page and its outcome back.
// handleHostCall stores the request's context before it shows the window, because loadView reads
// the input item from that context to choose the flow and push the page. The page answers through
// webViewControllerDidFinish, which completes the request with attachments or hands over to
// cancel. Both paths share ended_, so the first outcome is the one the host gets.
std::string errorText(const std::optional<platform::Error> &error) {
    return error ? error->domain() + " " + std::to_string(error->code()) : std::string("(null)");
}

} // namespace

std::shared_ptr<KRNGoogleWebAuthServiceController> KRNGoogleWebAuthServiceController::make() {
    return std::make_shared<KRNGoogleWebAuthServiceController>();
}

// The extension host makes its principal controller on its listener's queue; views are the main
// thread's, so the web page is made when the view loads.
KRNGoogleWebAuthServiceController::KRNGoogleWebAuthServiceController() = default;

void KRNGoogleWebAuthServiceController::loadView() {
    Panelry::NavigationController::loadView();
    webViewController_ = KRN_OOPAWebViewController::make();
    auto self = std::static_pointer_cast<KRNGoogleWebAuthServiceController>(shared_from_this());
    // The aliasing shared_ptr shares ownership with self but points at its delegate base. The page
    // keeps only a weak reference, so it does not keep this controller alive while the controller
    // holds the page.
    webViewController_->setDelegate(
        std::weak_ptr<KRN_OOPAWebViewControllerDelegate>(std::shared_ptr<KRN_OOPAWebViewControllerDelegate>(
            self, static_cast<KRN_OOPAWebViewControllerDelegate *>(self.get()))));
    view()->setOpaque(true);
    view()->setBackgroundColor(Panelry::Color::clear());
    const auto *items = context_ ? &context_->inputItems() : nullptr;
    if (!items || items->empty()) {
        Kernwork::KRNLog(Level::Error, "KRNGoogleWebAuthServiceController: the request has no input item");
        // This also covers a view loaded before any request: cancel tolerates a null context_ and
        // then just marks the controller as ended.
        cancel(
            platform::Error::make(kQuintaryDomain, kQuintaryNoInputItem, "The request has no input item."));
        return;
    }
    const RequestInfo info = RequestInfo::fromUserInfo(items->front().userInfo);
    platform::log::toSystemLog(Level::Notice, "Quintary", info.logLine());
    webViewController_->setNavBarTitle(info.description);
    // The name has to be set before the flow delegate, since setting the delegate starts the load
    // and the load asks for the URL with this username.
    if (info.username)
        webViewController_->setUsername(*info.username);
    pushViewController(webViewController_, false);
    std::shared_ptr<Kernwork::ACOOPAuthFlowDelegate> flow;
    // The youTube flag follows the key's presence, so a request that holds youTube with the value
    // false still takes this branch.
    if (info.youTube)
        flow = Kernwork::KRNYouTubeAuthFlowController::make();
    else
        flow = Kernwork::KRNGoogleAuthFlowController::make();
    // Comes last because it starts the load. If no URL can be built, the page finishes inside this
    // call and webViewControllerDidFinish runs before loadView returns.
    webViewController_->setAuthFlowDelegate(std::move(flow));
}

void KRNGoogleWebAuthServiceController::handleHostCall(const std::string &operation,
                                                       const platform::Value &arguments) {
    if (operation == kModulorBeginRequestCall) {
        if (context_)
            return; // one request per run
        auto items = ModulorItemsFromValue(arguments);
        // Arguments that cannot be read become an empty item list, so the request still gets a
        // context and loadView cancels it with kQuintaryNoInputItem.
        remoteContext_ = std::make_shared<ModulorRemoteExtensionContext>(
            remoteViewControllerProxy(), items.value_or(std::vector<ModulorExtensionItem>{}));
        context_ = remoteContext_;
        auto window = std::make_shared<Panelry::Window>(Panelry::Application::shared().screen().bounds());
        window->setRootViewController(std::static_pointer_cast<Panelry::ViewController>(shared_from_this()));
        window->makeKeyAndVisible();
        return;
    }
    if (remoteContext_)
        remoteContext_->handleHostCall(operation, arguments);
}

void KRNGoogleWebAuthServiceController::webViewControllerDidFinish(
    KRN_OOPAWebViewController &, bool success, const platform::Value &response,
    const std::optional<platform::Error> &error) {
    if (ended_)
        return;
    if (!success) {
        cancel(error);
        return;
    }
    // A success that lacks a needed text is still sent to the host as a cancelled request, with
    // the error from resultAttachments.
    auto attachments = resultAttachments(response);
    if (!attachments.ok()) {
        cancel(attachments.error());
        return;
    }
    // Set only after the attachments are known to be good: cancel returns at once when ended_ is
    // true, and the host would then hear nothing.
    ended_ = true;
    ModulorExtensionItem item;
    for (const auto &[name, text] : *attachments)
        item.attachments.push_back(ModulorItemProvider::plainText(name, text));
    Kernwork::KRNLog(Level::Debug, "KRNGoogleWebAuthServiceController will completeRequestReturningItems:");
    // context_ needs no null check here, because loadView pushes the page only after reading an
    // item from it.
    context_->completeRequestReturningItems({std::move(item)}, [](bool expired) {
        Kernwork::KRNLog(
            Level::Debug,
            std::string("KRNGoogleWebAuthServiceController did completeRequestReturningItems: with "
                        "expired ") +
                (expired ? "YES" : "NO"));
    });
}

void KRNGoogleWebAuthServiceController::cancel(const std::optional<platform::Error> &error) {
    if (ended_)
        return;
    ended_ = true;
    Kernwork::KRNLog(Level::Debug,
                     "KRNGoogleWebAuthServiceController will cancelRequestWithError: " + errorText(error));
    if (context_)
        context_->cancelRequestWithError(error);
    Kernwork::KRNLog(Level::Debug,
                     "KRNGoogleWebAuthServiceController did cancelRequestWithError: " + errorText(error));
}

} // namespace Quintary
