// The view service's root: checks its host's entitlement, opens the document the host hands over
// (its share looked up or created), and serves the sharing screen as its one delegate: saves, link
// fetches, stop sharing and dismissal through the cloud-documents operations on its worker queue.
//
// Invariants: host calls and screen work run on the main queue, and so do the calls to the host;
// a host without the boolean entitlement "com.corvane.private.driftvault.sharing-interface" (an
// all-zero token included) is refused before any share work and told `_dismissViewController`.
// Security-scoped access to the document is stopped by the same path that started it, whether the
// lookup completes or is cancelled. `_shareWasMadePrivate` follows only a stop-sharing save that
// succeeded; a failed one puts the permission back and shows the error.
#pragma once

#include <Brindlecap/share_overview_controller.h>

#include <Panelry/graphics.h>
#include <Panelry/remote_view_controller.h>
#include <dispatch/operation_queue.h>
#include <foundation/file_presenter.h>
#include <foundation/url.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Brindlecap {

class _UIBrindlecapViewServiceViewController
    : public Panelry::RemoteViewService,
      public _UIShareOverviewControllerDelegate,
      public platform::files::FilePresenter,
      public std::enable_shared_from_this<_UIBrindlecapViewServiceViewController> {
public:
    static std::shared_ptr<_UIBrindlecapViewServiceViewController> make();
    // The root made last that is still alive (the one a person sees), or nullptr.
    static std::shared_ptr<_UIBrindlecapViewServiceViewController> current();
    _UIBrindlecapViewServiceViewController();

    void willAppearInRemoteViewController() override;
    void handleHostCall(const std::string &operation, const platform::Value &arguments) override;

    _UIShareOverviewController &viewController() { return screen_; }
    platform::OperationQueue &workerQueue() { return *workerQueue_; }
    bool initialSharing() const { return initialSharing_; }
    std::optional<platform::URL> itemURL() const { return presentedItemURL(); }

    // FilePresenter: the document, told on the worker queue when another coordinator changes or
    // moves it; each notice loads the thumbnail again. Only its own coordinator presents it, so the
    // root's own reads never tell it.
    std::optional<platform::URL> presentedItemURL() const override;
    std::shared_ptr<platform::OperationQueue> presentedItemOperationQueue() const override {
        return workerQueue_;
    }
    void presentedItemDidMoveToURL(const platform::URL &newURL) override;
    void presentedItemDidChange() override;

    // _UIShareOverviewControllerDelegate
    void shareViewControllerSaveShare(_UIShareOverviewController &screen,
                                      ShareResultCompletion done) override;
    void shareViewControllerCopyShareURL(_UIShareOverviewController &screen,
                                         ShareURLCompletion done) override;
    void shareViewControllerStopSharing(_UIShareOverviewController &screen) override;
    void shareViewControllerDismiss(_UIShareOverviewController &screen) override;
    void shareViewControllerPerformAuxiliaryAction(_UIShareOverviewController &screen,
                                                   std::function<void()> done) override;
    void shareViewControllerPerformHeaderAction(_UIShareOverviewController &screen,
                                                std::function<void()> done) override;
    bool shareViewControllerInCollaborationMode(_UIShareOverviewController &) override {
        return collaboration_;
    }
    std::optional<std::string> shareViewControllerSubtitle(_UIShareOverviewController &) override;
    std::optional<std::string> shareViewControllerHeaderActionTitle(_UIShareOverviewController &) override {
        return headerActionTitle_;
    }
    bool shareViewControllerIsInitialShare(_UIShareOverviewController &) override { return initialSharing_; }
    Panelry::ImageRef shareViewControllerThumbnail(_UIShareOverviewController &) override {
        return thumbnail_;
    }
    std::optional<std::string> shareViewControllerAppName(_UIShareOverviewController &) override {
        return appName_;
    }

private:
    bool hostIsEntitled();
    void setURLWrapper(const platform::Value &wrapper);
    void loadThumbnail(const platform::URL &url);
    void sendToHost(const std::string &operation, std::function<void()> completion = {});
    void onMain(std::function<void()> block);

    _UIShareOverviewController screen_;
    std::shared_ptr<platform::OperationQueue> workerQueue_;
    bool initialSharing_ = true;
    bool refused_ = false;
    bool collaboration_ = false;
    bool hasThumbnail_ = false;
    std::optional<std::string> itemName_, appName_;
    std::optional<std::string> initialHeaderSubtitle_, headerSubtitle_, headerActionTitle_;
    mutable std::mutex presenterMutex_; // the item and its coordinator, read from the worker queue
    std::optional<platform::URL> itemURL_;
    std::shared_ptr<platform::files::PresentingFileCoordinator> fileCoordinator_;
    Panelry::ImageRef thumbnail_;
};

} // namespace Brindlecap
