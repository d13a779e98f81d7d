/*
 * Connects a sharing screen to the host process that presents it, and does the share work behind
 * that screen. Host calls arrive by name and mostly store settings; the one carrying the document
 * checks the entitlement, shows the screen, queues the share lookup and may load a thumbnail.
 * Lookups, saves and link fetches run on the worker queue, and their completions return to the
 * main queue through a weak reference before they touch the controller or the screen. Outcomes go
 * back to the host as named messages. The item URL and the file coordinator are guarded by
 * presenterMutex_.
 */
#include <Brindlecap/view_service_controller.h>

#include <Brindlecap/entitlements.h>
#include <Driftvault/constants.h>
#include <Driftvault/shares.h>
#include <Glancer/thumbnail.h>
#include <dispatch/queue.h>
#include <foundation/file_presenter.h>
#include <foundation/log.h>

#include <mutex>

namespace Brindlecap {
namespace {

constexpr const char *kSender = "Brindlecap";

void logLine(platform::log::Level level, const std::string &text) {
    platform::log::toSystemLog(level, kSender, text);
}

// Holds one start of security-scoped access and stops it when the last holder goes: a completion
// that runs, or one dropped with its cancelled operation.
class ScopedAccess {
public:
    explicit ScopedAccess(platform::URL url)
        : url_(std::move(url)), started_(platform::files::startAccessingSecurityScopedResource(url_)) {}
    // Stops only an access that did start, which keeps starts and stops balanced.
    ~ScopedAccess() {
        if (started_)
            platform::files::stopAccessingSecurityScopedResource(url_);
    }
    // A copy would stop the same access a second time, so holders share one object through a
    // shared_ptr.
    ScopedAccess(const ScopedAccess &) = delete;
    ScopedAccess &operator=(const ScopedAccess &) = delete;

private:
    // Must stay declared before started_: members are initialised in declaration order, and
    // started_ is computed from url_ after the constructor's parameter has been moved from.
    platform::URL url_;
    bool started_;
};

// Reads one text from a list, or takes a bare text as the argument at index 0. A bare Pages gives
// Pages for index 0 and nullopt for index 1; a missing or non-text entry also gives nullopt.
std::optional<std::string> textArgument(const platform::Value &arguments, size_t index = 0) {
    if (const auto *list = arguments.asArray()) {
        if (index < list->size()) {
            if (const auto *text = (*list)[index].asText())
                return *text;
        }
        return std::nullopt;
    }
    if (index == 0) {
        if (const auto *text = arguments.asText())
            return *text;
    }
    return std::nullopt;
}

// A wrapper's URL: a file URL with an absolute path that stays inside the device root.
std::optional<platform::URL> wrapperURL(const platform::Value &wrapper) {
    // The wrapper may be a dictionary with a url entry or the URL text itself.
    const platform::Value *text = wrapper.isDictionary() ? wrapper.find("url") : &wrapper;
    if (!text || !text->asText())
        return std::nullopt;
    auto url = platform::URL::fromString(*text->asText());
    if (!url || !url->isFileURL())
        return std::nullopt;
    const std::string path = url->path();
    // The second test is needed because a trailing parent step has no slash after it: /a/../b is
    // caught by the search, /a/.. by the comparison of the last three characters. A name such as
    // /a/..b passes both.
    if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
        return std::nullopt;
    return url;
}

std::mutex gRootsMutex;
// Weak, so that this global does not keep a closed controller alive; gRootsMutex guards each
// access to it.
std::weak_ptr<_UIBrindlecapViewServiceViewController> gCurrentRoot;

} // namespace

// Creates the controller under a shared_ptr, which weak_from_this and shared_from_this rely on in
// the methods below. A later call replaces the current root without ending the earlier one.
std::shared_ptr<_UIBrindlecapViewServiceViewController> _UIBrindlecapViewServiceViewController::make() {
    auto root = std::make_shared<_UIBrindlecapViewServiceViewController>();
    std::lock_guard lock(gRootsMutex);
    gCurrentRoot = root;
    return root;
}

// Gives null before the first make and after the latest root has been destroyed.
std::shared_ptr<_UIBrindlecapViewServiceViewController> _UIBrindlecapViewServiceViewController::current() {
    std::lock_guard lock(gRootsMutex);
    return gCurrentRoot.lock();
}

_UIBrindlecapViewServiceViewController::_UIBrindlecapViewServiceViewController()
    : screen_(this), workerQueue_(std::make_shared<platform::OperationQueue>()) {}

// Queues the block rather than running it at once, and drops it if the controller is gone when its
// turn comes.
void _UIBrindlecapViewServiceViewController::onMain(std::function<void()> block) {
    std::weak_ptr<_UIBrindlecapViewServiceViewController> weak = weak_from_this();
    platform::Queue::main()->async([weak, block = std::move(block)] {
        if (weak.lock())
            block();
    });
}

// Without a host proxy the message is dropped, and the completion is not run here either.
void _UIBrindlecapViewServiceViewController::sendToHost(const std::string &operation,
                                                        std::function<void()> completion) {
    if (auto host = remoteViewControllerProxy())
        host->send(operation, platform::Value(), std::move(completion));
}

// More than a query: a refusal also logs, cancels the queued work and asks the host to dismiss.
// Callers must stop when it returns false.
bool _UIBrindlecapViewServiceViewController::hostIsEntitled() {
    if (UIAuditTokenTaskHasEntitlement(hostAuditToken(), Driftvault::DVTEntitlementSharingPrivateInterface))
        return true;
    logLine(platform::log::Level::Error, std::string("Host process is missing entitlement ") +
                                             Driftvault::DVTEntitlementSharingPrivateInterface);
    workerQueue_->cancelAllOperations();
    // The check can run several times for one host, on appearing and with a document wrapper, but
    // the dismissal is sent once.
    if (!refused_)
        sendToHost("_dismissViewController");
    refused_ = true;
    return false;
}

// The result is ignored because the refusal's side effects are all that is wanted here.
void _UIBrindlecapViewServiceViewController::willAppearInRemoteViewController() { (void)hostIsEntitled(); }

// Picks the action by exact name. An argument of the wrong type is not an error: texts become
// nullopt, the image null and the collaboration flag false, replacing what was set before.
void _UIBrindlecapViewServiceViewController::handleHostCall(const std::string &operation,
                                                            const platform::Value &arguments) {
    if (operation == "_setURLWrapper:")
        return setURLWrapper(arguments);
    if (operation == "_setThumbnail:") {
        // The host's image (PNG bytes); whatever it sent, no stored thumbnail is fetched over it.
        hasThumbnail_ = !arguments.isNull();
        thumbnail_ = arguments.asData() ? Panelry::Image::fromPNGData(*arguments.asData()) : nullptr;
        screen_.updateThumbnail();
    } else if (operation == "_setTintColor:") {
        // The headless screen has no tint of its own to follow.
    } else if (operation == "_setAuxiliaryActionTitle:") {
        screen_.setAuxiliaryActionTitle(textArgument(arguments));
    } else if (operation == "_setMailSubject:template:") {
        screen_.setMailSubject(textArgument(arguments, 0));
        // Index 1 needs a list; a bare text sets the subject and clears the template.
        screen_.setMailTemplate(textArgument(arguments, 1));
    } else if (operation == "_setInitialHeaderSubtitle:") {
        initialHeaderSubtitle_ = textArgument(arguments);
    } else if (operation == "_setHeaderSubtitle:") {
        headerSubtitle_ = textArgument(arguments);
    } else if (operation == "_setHeaderActionTitle:") {
        headerActionTitle_ = textArgument(arguments);
    } else if (operation == "_setAppName:") {
        appName_ = textArgument(arguments);
    } else if (operation == "_setMessageTemplate:") {
        screen_.setMessageTemplate(textArgument(arguments));
    } else if (operation == "_setCollaborationUIEnabled:") {
        collaboration_ = arguments.asBool().value_or(false);
    } else {
        logLine(platform::log::Level::Warning, "Ignored unknown host call " + operation);
    }
}

// Runs in a fixed order: entitlement, URL check, presenter state, screen, then the background
// lookup and thumbnail. A failure in either of the first two leaves the current document as it
// was.
void _UIBrindlecapViewServiceViewController::setURLWrapper(const platform::Value &wrapper) {
    if (!hostIsEntitled())
        return;
    auto url = wrapperURL(wrapper);
    if (!url) {
        logLine(platform::log::Level::Error, "Ignored a document wrapper without a file URL inside the root");
        return;
    }
    // Made and ended outside the lock: the coordinators' registry asks presenters for their item
    // under its own.
    auto coordinator = std::make_shared<platform::files::PresentingFileCoordinator>(
        std::weak_ptr<platform::files::FilePresenter>(shared_from_this()));
    {
        std::lock_guard lock(presenterMutex_);
        itemURL_ = url;
        fileCoordinator_.swap(coordinator); // the previous one ends after the lock
    }
    // The screen appears with the document, once the host has configured it (the header action title
    // and collaboration mode are read on its first appearance).
    screen_.viewWillAppear();
    // Shared with the lookup's completion, so access to the document lasts until a missing share
    // has been created for it.
    auto access = std::make_shared<ScopedAccess>(*url);
    const auto name = platform::files::localizedNameOfItem(*url);
    auto weak = weak_from_this();
    // Carries a lookup result to the main queue. isInitial decides which subtitle is shown and
    // whether dismissing cancels pending work.
    auto apply = [weak, name](Nimbrel::NMQShareRef share, std::optional<platform::Error> error,
                              bool isInitial) {
        platform::Queue::main()->async([weak, name, share, error, isInitial] {
            auto self = weak.lock();
            if (!self)
                return;
            self->itemName_ = name;
            self->initialSharing_ = isInitial;
            self->screen_.setShare(share);
            if (error)
                self->screen_.presentError(*error);
            self->screen_.setItemName(name);
        });
    };
    auto lookup = std::make_shared<Driftvault::DVTShareCopyOperation>(url->absoluteString());
    // Takes its own copy of the URL, since setURLWrapper can return before the lookup completes.
    lookup->shareCopyCompletionBlock = [apply, access, url = *url](Nimbrel::NMQShareRef share,
                                                                   std::optional<platform::Error> error) {
        // Only the no-share error leads to creation; another error with no share goes to the last
        // branch and is shown.
        if (!share && error && error->code() == Driftvault::kDVTErrorNoShare) {
            std::optional<platform::Error> creationError;
            auto created =
                Driftvault::DVTSharingCreateShareForDocumentAtURL(url.absoluteString(), &creationError);
            // A failed creation leaves nothing to set, and its error is passed on. A new share is
            // given read-write access on the object here; storing it is the job of
            // shareViewControllerSaveShare.
            if (created)
                created->setPublicPermission(Nimbrel::kNMQPermissionReadWrite);
            apply(created, created ? std::nullopt : creationError, true);
        } else if (share && share->publicPermission() == Nimbrel::kNMQPermissionNone) {
            // A private share is reopened as a first sharing.
            share->setPublicPermission(Nimbrel::kNMQPermissionReadWrite);
            apply(share, std::nullopt, true);
        } else {
            // A share that is already public opens as an ongoing one, and an error that came along
            // with a share is dropped.
            apply(share, share ? std::nullopt : error, false);
        }
        (void)access; // released with this completion
    };
    workerQueue_->addOperation(lookup);
    if (!hasThumbnail_)
        loadThumbnail(*url);
}

// Returns a copy taken under the lock, or nullopt until a wrapper has been accepted.
std::optional<platform::URL> _UIBrindlecapViewServiceViewController::presentedItemURL() const {
    std::lock_guard lock(presenterMutex_);
    return itemURL_;
}

void _UIBrindlecapViewServiceViewController::presentedItemDidMoveToURL(const platform::URL &newURL) {
    {
        // The inner block releases the lock before presentedItemDidChange, which takes the same
        // mutex through presentedItemURL; with a non-recursive mutex, holding it would deadlock.
        std::lock_guard lock(presenterMutex_);
        itemURL_ = newURL;
    }
    presentedItemDidChange();
}

void _UIBrindlecapViewServiceViewController::presentedItemDidChange() {
    if (auto url = presentedItemURL())
        loadThumbnail(*url);
}

// Copies the coordinator under the lock and reads without it. The copy keeps the coordinator alive
// if a new document replaces it meanwhile; before the first document there is none and nothing is
// loaded.
void _UIBrindlecapViewServiceViewController::loadThumbnail(const platform::URL &url) {
    std::shared_ptr<platform::files::PresentingFileCoordinator> coordinator;
    {
        std::lock_guard lock(presenterMutex_);
        coordinator = fileCoordinator_;
    }
    if (!coordinator)
        return;
    auto access = std::make_shared<ScopedAccess>(url);
    auto weak = weak_from_this();
    // Mutable because the closure resets its own hold on the access.
    platform::Queue::global()->async([weak, url, access, coordinator]() mutable {
        Panelry::ImageRef image;
        // The stored thumbnail only: none is generated for the screen.
        coordinator->coordinateReading(
            url, platform::files::FileCoordinator::ImmediatelyAvailableMetadataOnly,
            [&image](const platform::URL &readURL) {
                const auto descriptor = Glancer::GLNThumbnailDescriptor::descriptorWithSize({72, 72}, 2);
                image =
                    Glancer::GLNThumbnail(readURL).imageForUseMode(0, descriptor, false, nullptr, nullptr);
            },
            nullptr);
        access.reset(); // stopped once the read is done
        // Without a stored thumbnail, the one now shown stays.
        if (!image)
            return;
        platform::Queue::main()->async([weak, image] {
            if (auto self = weak.lock()) {
                self->thumbnail_ = image;
                self->hasThumbnail_ = true;
                self->screen_.updateThumbnail();
            }
        });
    });
}

void _UIBrindlecapViewServiceViewController::shareViewControllerSaveShare(_UIShareOverviewController &screen,
                                                                          ShareResultCompletion done) {
    auto save = std::make_shared<Driftvault::DVTShareSaveOperation>(screen.share());
    auto weak = weak_from_this();
    save->shareSaveCompletionBlock = [weak, done](Nimbrel::NMQShareRef share,
                                                  std::optional<platform::Error> error) {
        platform::Queue::main()->async([weak, done, share, error] {
            auto self = weak.lock();
            if (!self)
                return;
            // The first successful save ends the initial sharing; after a failure it stays
            // initial, so a dismissal still cancels pending work.
            if (!error)
                self->initialSharing_ = false;
            done(share, error);
            // Sent after done, and also when the save failed; the save-fails case of the process
            // test expects it.
            self->sendToHost("_shareDidChange");
        });
    };
    workerQueue_->addOperation(save);
}

void _UIBrindlecapViewServiceViewController::shareViewControllerCopyShareURL(
    _UIShareOverviewController &screen, ShareURLCompletion done) {
    // An app name the host never set is passed as an empty string.
    auto fetch = std::make_shared<Driftvault::DVTShareCopyVosmireShareURLOperation>(screen.share(),
                                                                                    appName_.value_or(""));
    auto weak = weak_from_this();
    fetch->shareCopyURLCompletionBlock = [weak, done](std::optional<std::string> url,
                                                      std::optional<platform::Error> error) {
        platform::Queue::main()->async([weak, done, url, error] {
            if (weak.lock())
                done(url, error);
        });
    };
    workerQueue_->addOperation(fetch);
}

// Changes the share object first and then saves it, remembering the old permission so that a
// failed save can hand it back to the screen. Without a share nothing happens.
void _UIBrindlecapViewServiceViewController::shareViewControllerStopSharing(
    _UIShareOverviewController &screen) {
    auto share = screen.share();
    if (!share)
        return;
    const int64_t previous = share->publicPermission();
    share->setPublicPermission(Nimbrel::kNMQPermissionNone);
    auto save = std::make_shared<Driftvault::DVTShareSaveOperation>(share);
    auto weak = weak_from_this();
    save->shareSaveCompletionBlock = [weak, previous](Nimbrel::NMQShareRef,
                                                      std::optional<platform::Error> error) {
        platform::Queue::main()->async([weak, previous, error] {
            auto self = weak.lock();
            if (!self)
                return;
            if (error) {
                // The share is still public: say so rather than report it private.
                self->screen_.stopSharingDidFail(previous, *error);
                return;
            }
            // The host hears of the change before it is asked to dismiss the screen.
            self->sendToHost("_shareWasMadePrivate");
            self->sendToHost("_dismissViewController");
        });
    };
    workerQueue_->addOperation(save);
}

void _UIBrindlecapViewServiceViewController::shareViewControllerDismiss(_UIShareOverviewController &) {
    // Leaving a first sharing abandons its queued work; for an ongoing share, queued operations
    // are left to finish.
    if (initialSharing_)
        workerQueue_->cancelAllOperations();
    sendToHost("_dismissViewController");
}

void _UIBrindlecapViewServiceViewController::shareViewControllerPerformAuxiliaryAction(
    _UIShareOverviewController &, std::function<void()> done) {
    // The weak capture keeps a pending host call from holding the controller; done then goes
    // through onMain and is dropped if the controller has gone.
    sendToHost("_performAuxiliaryActionWithCompletion:", [weak = weak_from_this(), done] {
        if (auto self = weak.lock())
            self->onMain(done);
    });
}

void _UIBrindlecapViewServiceViewController::shareViewControllerPerformHeaderAction(
    _UIShareOverviewController &, std::function<void()> done) {
    sendToHost("_performHeaderActionWithCompletion:", [weak = weak_from_this(), done] {
        if (auto self = weak.lock())
            self->onMain(done);
    });
}

// Follows initialSharing_, so the text changes after the first successful save. It may be absent
// if the host set none.
std::optional<std::string>
_UIBrindlecapViewServiceViewController::shareViewControllerSubtitle(_UIShareOverviewController &) {
    return initialSharing_ ? initialHeaderSubtitle_ : headerSubtitle_;
}

} // namespace Brindlecap
