// The source core (see dispatch/source.h): pending data merged under the source's lock, at most one
// delivery queued or running at a time, and a cancel handler that runs once after the last one.
#include <dispatch/source.h>

#include <mutex>

namespace platform {

// Collects posted values and hands them to an event handler on the source's queue. post() merges a
// value into pending and queues deliver() if none is outstanding; deliver() moves pending to
// current, runs the handler unlocked and then checks whether more data or a cancel came in
// meanwhile. The scheduled flag, guarded by the mutex, is what keeps deliveries from overlapping.
// A source starts suspended, so nothing is delivered until resume() is called, though values
// posted earlier are kept.
struct Source::Impl {
    std::mutex mutex;
    Block handler;
    Block cancelHandler;
    int suspendCount = 1;
    bool cancelled = false;
    bool scheduled = false; // a delivery (or the cancel handler) is queued or running
    bool cancelHandlerQueued = false;
    bool hasPending = false;
    uint64_t pending = 0;
    uint64_t current = 0;
};

struct SourceAccess {
    static void delivered(Source &source) { source.onDelivered(); }
};

namespace {

void deliver(const std::shared_ptr<Source> &source);

// Under the lock: whether a delivery must be queued now (and marks it so).
bool needsDeliveryLocked(Source::Impl &d) {
    // Whoever gets true must queue deliver(), because only deliver() clears the flag; otherwise
    // the source would stay silent.
    if (d.scheduled || d.cancelled || d.suspendCount > 0 || !d.hasPending)
        return false;
    d.scheduled = true;
    return true;
}

// Holds back while a delivery is outstanding; deliver() asks again at its end. Suspension is not
// considered, so a suspended source still gets its cancel handler.
bool needsCancelHandlerLocked(Source::Impl &d) {
    if (!d.cancelled || d.scheduled || d.cancelHandlerQueued)
        return false;
    d.cancelHandlerQueued = true;
    return true;
}

void queueCancelHandler(const std::shared_ptr<Source> &source) {
    Block handler;
    {
        std::lock_guard lock(source->impl().mutex);
        handler = std::move(source->impl().cancelHandler);
        // No event can be delivered after a cancel, so whatever the handler captured is let go
        // here.
        source->impl().handler = nullptr;
    }
    if (handler)
        source->queue()->async(std::move(handler));
}

void deliver(const std::shared_ptr<Source> &source) {
    auto &d = source->impl();
    Block handler;
    bool run = false;
    {
        std::lock_guard lock(d.mutex);
        // Tested again because a cancel or suspend may have come between queueing and running.
        // When suspended, pending is kept for resume().
        if (!d.cancelled && d.hasPending && d.suspendCount == 0) {
            // The snapshot is what data() returns in the handler. If 2 and 3 are added while it
            // runs, they gather in pending and the next delivery shows 5.
            d.current = d.pending;
            d.pending = 0;
            d.hasPending = false;
            handler = d.handler;
            run = true;
        }
    }
    if (run) {
        // Runs without the lock, so the handler can call data(), suspend() or cancel() on its own
        // source.
        if (handler)
            handler();
        SourceAccess::delivered(*source);
    }
    bool again, cancelNow;
    {
        std::lock_guard lock(d.mutex);
        d.scheduled = false;
        again = needsDeliveryLocked(d);
        cancelNow = needsCancelHandlerLocked(d);
    }
    if (again)
        source->queue()->async([source] { deliver(source); });
    if (cancelNow)
        queueCancelHandler(source);
}

} // namespace

Source::Source(QueueRef queue) : queue_(std::move(queue)), impl_(std::make_unique<Impl>()) {}

// Reads without the lock: a queued delivery holds a shared pointer to the source, so none can be
// outstanding here.
Source::~Source() {
    // The last handle went away without cancel(): the cancel handler still runs, once.
    if (!impl_->cancelled && !impl_->cancelHandlerQueued && impl_->cancelHandler)
        queue_->async(std::move(impl_->cancelHandler));
}

void Source::setEventHandler(Block handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

void Source::setCancelHandler(Block handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->cancelHandler = std::move(handler);
}

void Source::resume() {
    bool resumed = false, schedule = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->suspendCount == 0)
            return; // more resumes than suspends: nothing to do
        // Suspends nest, so two suspends need two resumes, and only the step to zero can queue a
        // delivery.
        resumed = --impl_->suspendCount == 0;
        if (resumed && !impl_->cancelled)
            schedule = needsDeliveryLocked(*impl_);
    }
    if (resumed && !isCancelled())
        onResumed();
    if (schedule) {
        auto self = shared_from_this();
        queue_->async([self] { deliver(self); });
    }
}

// Does not interrupt a handler that is already running; it holds back the deliveries after it.
void Source::suspend() {
    std::lock_guard lock(impl_->mutex);
    ++impl_->suspendCount;
}

void Source::cancel() {
    bool cancelNow;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->cancelled)
            return;
        impl_->cancelled = true;
        cancelNow = needsCancelHandlerLocked(*impl_);
    }
    // Called unlocked and before the cancel handler is queued from here, so the derived class has
    // let go of its event producer by then.
    onCancelled();
    if (cancelNow)
        queueCancelHandler(shared_from_this());
}

bool Source::isCancelled() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cancelled;
}

uint64_t Source::data() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->current;
}

void Source::post(uint64_t value, Merge merge) {
    bool schedule;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->cancelled)
            return;
        switch (merge) {
        case Merge::Add:
            impl_->pending += value;
            break;
        case Merge::Or:
            impl_->pending |= value;
            break;
        case Merge::Replace:
            impl_->pending = value;
            break;
        }
        // Set apart from the value, so a posted 0 is still delivered.
        impl_->hasPending = true;
        schedule = needsDeliveryLocked(*impl_);
    }
    if (schedule) {
        auto self = shared_from_this();
        queue_->async([self] { deliver(self); });
    }
}

// ---- Data sources ----

DataSource::DataSource(Kind kind, QueueRef queue) : Source(std::move(queue)), kind_(kind) {}

std::shared_ptr<DataSource> DataSource::make(Kind kind, QueueRef queue) {
    return std::shared_ptr<DataSource>(new DataSource(kind, std::move(queue)));
}

void DataSource::merge(uint64_t value) {
    post(value, kind_ == Kind::Add ? Merge::Add : kind_ == Kind::Or ? Merge::Or : Merge::Replace);
}

} // namespace platform
