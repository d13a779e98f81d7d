/*
 * Runs one activity of a sync session against the service that does the work. beginSync optionally
 * prelaunches an application, then send opens an XPC connection on demand and calls the service's
 * begin method. A reply ends in the completion handler, a prelaunch or connection error in the
 * interruption handler, and both are called on the queue given to make. Callbacks hold the
 * activity weakly, so once it is released neither handler is called for an answer that arrives
 * later. Progress reports come back over the same connection and go straight to the delegate.
 */
#include <concordeld/activity.h>

#include <Concordel/activity_interface.h>
#include <Concordel/framework.h>
#include <Durnip/system_service.h>
#include <Helmkit/log.h>

#include <xpc/connection.h>

#include <cmath>

namespace {

Helmkit::Log &log() { return CNYLogInitIfNeeded(); }

} // namespace

// The prelauncher that CNDSchedulerSettings uses by default. Its result callback receives no error
// on success, which beginSync takes as leave to send.
CNDPrelauncher CNDDurnipPrelauncher() {
    return [](const std::string &bundle, std::function<void(std::optional<platform::Error>)> result) {
        Durnip::DRPSystemService::sharedService()->openApplication(
            bundle,
            platform::Value::dictionary({{Durnip::DRPOpenApplicationOptionKeyActivateSuspended, true}}),
            std::move(result));
    };
}

// The activity must be owned by a shared_ptr: weak_from_this on any other object is empty, and
// every callback would then return early.
std::shared_ptr<CNDActivity> CNDActivity::make(CNYActivityInfo info, platform::QueueRef queue,
                                               CNDPrelauncher prelauncher) {
    return std::shared_ptr<CNDActivity>(
        new CNDActivity(std::move(info), std::move(queue), std::move(prelauncher)));
}

CNDActivity::CNDActivity(CNYActivityInfo info, platform::QueueRef queue, CNDPrelauncher prelauncher)
    : info_(std::move(info)), queue_(std::move(queue)), prelauncher_(std::move(prelauncher)) {}

CNDActivity::~CNDActivity() {
    if (connection_)
        connection_->invalidate();
}

void CNDActivity::setDelegate(std::weak_ptr<CNDActivityDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Hands out a strong reference, so the delegate cannot be destroyed during the call made on it;
// null once it is gone.
std::shared_ptr<CNDActivityDelegate> CNDActivity::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

std::string CNDActivity::description() const {
    return platform::format("<CNDActivity %p; label=%@>", static_cast<const void *>(this), info_.label);
}

void CNDActivity::beginSync(const CNYSyncOptions &options, Completion completion,
                            InterruptionHandler interruption) {
    // Without a bundle to prelaunch, send runs right here on the caller's thread; otherwise it
    // runs later on queue_.
    if (!info_.durnipPrelaunchBundleIdentifier) {
        send(options, std::move(completion), std::move(interruption));
        return;
    }
    log().logf(5, "CNDActivity Preloading application with durnip - %@",
               *info_.durnipPrelaunchBundleIdentifier);
    std::weak_ptr<CNDActivity> weak = weak_from_this();
    prelauncher_(*info_.durnipPrelaunchBundleIdentifier,
                 [weak, options, completion = std::move(completion),
                  interruption = std::move(interruption)](std::optional<platform::Error> error) {
                     auto self = weak.lock();
                     if (!self)
                         return;
                     self->queue_->async([self, options, completion, interruption, error] {
                         // A failed prelaunch counts as an interruption, not as a finished
                         // activity, and the service gets no begin.
                         if (error)
                             self->interrupt(*error, interruption);
                         else
                             self->send(options, completion, interruption);
                     });
                 });
}

void CNDActivity::openConnectionIfNeeded() {
    if (connection_)
        return;
    auto connection = platform::xpc::InterfaceConnection::make(
        platform::xpc::Connection::create(info_.machServiceName, nullptr, true));
    connection->setRemoteObjectInterface(CNYActivityXPCInterface());
    connection->setExportedInterface(CNYActivityProgressXPCInterface());
    // The service's reports, held weakly (what the framework calls the service progress delegate).
    std::weak_ptr<CNDActivity> weak = weak_from_this();
    auto exported = platform::xpc::ExportedObject::make(CNYActivityProgressXPCInterface());
    exported->on(kCNYDidCompleteSending, [weak](const platform::xpc::Invocation &) {
        if (auto self = weak.lock())
            self->progressDelegateDidCompleteSending();
    });
    exported->on(kCNYDidUpdateProgress, [weak](const platform::xpc::Invocation &call) {
        auto self = weak.lock();
        // A call without arguments is dropped. A value that is not a number becomes NaN, which the
        // progress method logs and discards.
        if (self && !call.arguments().empty())
            self->progressDelegateDidUpdateProgress(call.arguments()[0].value.asDouble().value_or(NAN));
    });
    connection->setExportedObject(exported);
    // Held weakly because the connection owns this handler; a strong capture would keep it alive
    // through itself.
    std::weak_ptr<platform::xpc::InterfaceConnection> weakConnection = connection;
    connection->setInvalidationHandler([weak, weakConnection] {
        auto self = weak.lock();
        if (!self)
            return;
        self->queue_->async([self, weakConnection] {
            log().logf(5, "Connection was invalidated for %@.", self->description());
            // Clears the field only if it still holds the connection that was invalidated, so a
            // late notice from an old one cannot drop its successor.
            if (self->connection_ && self->connection_ == weakConnection.lock())
                self->connection_.reset();
        });
    });
    log().logf(5, "CNDActivity - Creating new connection: %@", info_.machServiceName);
    connection->resume();
    connection_ = std::move(connection);
}

void CNDActivity::send(const CNYSyncOptions &options, Completion completion,
                       InterruptionHandler interruption) {
    openConnectionIfNeeded();
    // Shared by the error handler and the reply block: the first to exchange it to true proceeds,
    // the other returns. If the reply comes first, a later connection error finds true and is
    // ignored, so one send never leads to both completion and interruption.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<CNDActivity> weak = weak_from_this();
    auto connection = connection_;
    auto proxy = connection->remoteObjectProxy([weak, settled, interruption](const platform::Error &error) {
        auto self = weak.lock();
        if (!self || settled->exchange(true))
            return;
        self->queue_->async([self, error, interruption] { self->interrupt(error, interruption); });
    });
    proxy->call(kCNYBeginSync, {options.encoded()},
                [weak, settled, completion, connection](const platform::xpc::Arguments &reply) {
                    auto self = weak.lock();
                    if (!self || settled->exchange(true))
                        return;
                    // An empty reply or a first value that is not a boolean counts as failure,
                    // possibly with no error.
                    const bool success = !reply.empty() && reply[0].value.asBool().value_or(false);
                    std::optional<platform::Error> error;
                    if (reply.size() > 1)
                        error = platform::Error::fromValue(reply[1].value);
                    self->queue_->async([self, success, error, completion, connection] {
                        completion(success, error);
                        log().logf(5, "%@ - invalidating the connection as part of our completion block.",
                                   self->description());
                        // Invalidates the connection this send used, captured above, rather than
                        // whatever connection_ holds by now. The invalidation handler then clears
                        // the field.
                        connection->invalidate();
                    });
                });
}

void CNDActivity::interrupt(const platform::Error &error, const InterruptionHandler &handler) {
    // Counted before the handler runs, so a handler that reads the count sees this interruption
    // included.
    ++interruptions_;
    if (handler)
        handler(error);
}

// Runs on the thread that delivers the service's call, without a hop to queue_; this is why
// delegate_ is guarded by a mutex.
void CNDActivity::progressDelegateDidCompleteSending() {
    if (auto target = delegate())
        target->activityDidCompleteSending(*this);
}

void CNDActivity::progressDelegateDidUpdateProgress(double progress) {
    if (std::isnan(progress)) {
        log().logf(3, "%@ sent NaN progress", info_.label);
        return;
    }
    if (auto target = delegate())
        target->activityDidUpdateProgress(*this, static_cast<float>(progress));
}
