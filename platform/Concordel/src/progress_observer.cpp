/*
 * Follows the daemon's sync progress and passes it to a delegate. On creation and after each
 * interruption it asks for the current state; in between, the daemon's calls update the same
 * fields. Replies and calls are both moved onto the observer's queue, where the fields change and
 * the delegate is called, so the queue is expected to be serial. After invalidate, work still
 * waiting there does nothing.
 */
#include <Concordel/progress_observer.h>

#include <Concordel/daemon_interfaces.h>
#include <Concordel/framework.h>

#include <Helmkit/log.h>

#include <xpc/connection.h>

namespace {

// Keeps a missing label distinct from an empty one: a value that is not text gives nullopt.
std::optional<std::string> labelOf(const platform::Value &value) {
    if (const std::string *text = value.asText())
        return *text;
    return std::nullopt;
}

// Lets a short argument list read as nulls, which the callers turn into defaults. The null is
// static because it is returned by reference.
const platform::Value &argument(const platform::xpc::Arguments &arguments, size_t index) {
    static const platform::Value kNull;
    return index < arguments.size() ? arguments[index].value : kNull;
}

} // namespace

// Fields, exported object and handlers are set before resume, since calls may arrive from then on.
// The handlers hold the observer weakly because it owns the connection that holds them.
std::shared_ptr<CNYProgressObserver>
CNYProgressObserver::make(platform::QueueRef queue, std::weak_ptr<CNYProgressObserverDelegate> delegate,
                          CallRecorder recorder) {
    auto made = std::shared_ptr<CNYProgressObserver>(new CNYProgressObserver());
    made->queue_ = std::move(queue);
    made->delegate_ = std::move(delegate);
    made->recorder_ = std::move(recorder);
    made->connection_ = platform::xpc::InterfaceConnection::make(
        platform::xpc::Connection::create(kCNYProgressServiceName, nullptr, true));
    made->connection_->setRemoteObjectInterface(CNYProgressServerXPCInterface());
    made->connection_->setExportedInterface(CNYProgressClientXPCInterface());
    auto exported = platform::xpc::ExportedObject::make(CNYProgressClientXPCInterface());
    std::weak_ptr<CNYProgressObserver> weak = made;
    for (const char *operation : {kCNYScheduledActivityChanged, kCNYScheduledActivityProgressChanged,
                                  kCNYScheduledActivitiesDidComplete,
                                  kCNYScheduledActivitiesProgressStateChanged, kCNYNoteClientNotEntitled})
        exported->on(operation, [weak](const platform::xpc::Invocation &call) {
            if (auto self = weak.lock())
                self->handle(call);
        });
    made->connection_->setExportedObject(exported);
    made->connection_->setInterruptionHandler([weak] {
        // Changes may have been missed while the connection was interrupted, so the state is
        // fetched afresh instead of trusting the held values.
        if (auto self = weak.lock())
            self->onQueue([self] { self->seed(); });
    });
    made->connection_->resume();
    // The strong capture keeps the observer alive until its first request has been sent.
    made->onQueue([made] { made->seed(); });
    return made;
}

CNYProgressObserver::~CNYProgressObserver() { connection_->invalidate(); }

// The change is queued like the reports, so those queued earlier still go to the old delegate. The
// weak capture means a pending change does not prolong the observer's life.
void CNYProgressObserver::setDelegate(std::weak_ptr<CNYProgressObserverDelegate> delegate) {
    queue_->async([weak = weak_from_this(), delegate = std::move(delegate)] {
        if (auto self = weak.lock())
            self->delegate_ = delegate;
    });
}

void CNYProgressObserver::invalidate() {
    // The flag is set first, so work already queued sees it and stops before it reaches the
    // recorder or the delegate.
    invalidated_ = true;
    connection_->invalidate();
}

template <typename F> void CNYProgressObserver::onQueue(F &&work) { queue_->async(std::forward<F>(work)); }

// Requests a full snapshot. On failure it only logs, leaving the held values as they were.
void CNYProgressObserver::seed() {
    if (invalidated_)
        return;
    std::weak_ptr<CNYProgressObserver> weak = weak_from_this();
    auto proxy = connection_->remoteObjectProxy([weak](const platform::Error &error) {
        CNYLogInitIfNeeded().logf(5, "CNYProgressObserver - no current state: %@", error.description());
    });
    proxy->call(kCNYGetCurrentState, {}, [weak](const platform::xpc::Arguments &reply) {
        auto self = weak.lock();
        if (!self)
            return;
        self->onQueue([self, reply] {
            // Checked again because invalidate may have been called between the request and the
            // reply.
            if (self->invalidated_)
                return;
            if (self->recorder_)
                self->recorder_(kCNYGetCurrentState, reply);
            // Held states are one above those sent: a sent 2 is kept as 3, and a missing or
            // non-integer value becomes 1.
            self->state_ = argument(reply, 0).asInt64().value_or(0) + 1;
            self->label_ = labelOf(argument(reply, 1));
            self->activityProgress_ = argument(reply, 2).asDouble().value_or(0);
            self->totalProgress_ = argument(reply, 3).asDouble().value_or(0);
            if (auto delegate = self->delegate_.lock()) {
                // A snapshot can change state and progress alike, so the delegate is told of both,
                // after all the fields are set.
                delegate->progressObserverDidChangeState(*self);
                delegate->progressObserverDidChangeProgress(*self);
            }
        });
    });
}

// Copies the operation and arguments out of the call, as the work runs later on the queue. The
// strong capture keeps the observer alive until then.
void CNYProgressObserver::handle(const platform::xpc::Invocation &call) {
    onQueue([self = shared_from_this(), operation = call.operation(), arguments = call.arguments()] {
        // A report already on its way when the client let go is not handed on.
        if (self->invalidated_)
            return;
        if (self->recorder_)
            self->recorder_(operation, arguments);
        auto delegate = self->delegate_.lock();
        if (operation == kCNYScheduledActivityChanged) {
            // The new label and the zeroed progress are stored before the delegate hears of the
            // finished activity, so the observer already describes the next one. The finished
            // label is passed separately.
            self->label_ = labelOf(argument(arguments, 0));
            self->activityProgress_ = 0;
            if (delegate)
                delegate->progressObserverDidFinishActivity(
                    *self, labelOf(argument(arguments, 1)),
                    platform::Error::fromValue(argument(arguments, 2)));
        } else if (operation == kCNYScheduledActivityProgressChanged) {
            self->activityProgress_ = argument(arguments, 0).asDouble().value_or(0);
            self->totalProgress_ = argument(arguments, 1).asDouble().value_or(0);
            if (delegate)
                delegate->progressObserverDidChangeProgress(*self);
        } else if (operation == kCNYScheduledActivitiesDidComplete) {
            // This call carries no state, so the held value is set directly; it equals what a sent
            // state of 3 would become.
            self->state_ = 4;
            if (delegate)
                delegate->progressObserverDidChangeState(*self);
        } else if (operation == kCNYScheduledActivitiesProgressStateChanged) {
            self->state_ = argument(arguments, 0).asInt64().value_or(0) + 1;
            if (delegate)
                delegate->progressObserverDidChangeState(*self);
        } else if (operation == kCNYNoteClientNotEntitled) {
            CNYLogInitIfNeeded().logf(3, "CNYProgressObserver - not entitled: %@",
                                      argument(arguments, 0).textOr());
        }
    });
}
