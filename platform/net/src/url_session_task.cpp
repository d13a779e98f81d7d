// Tasks: state, resume/cancel and the one completion.
#include "background_spool.h"
#include "net_log.h"
#include "session_internal.h"
#include "task_impl.h"

#include <filesystem>

namespace platform::net {

// Keeps each task's state, request, response and error behind one mutex and takes the task from
// Suspended to a single completion. resume() starts the first hop once, and cancel() flags the
// task, then has the engine end the exchange or completes a task that never started. completeTask
// lets only its first caller through, writes the outcome to the spool if the session has one,
// publishes Completed, and then queues delivery through the session. The open download file and
// its path belong to the Impl, whose destructor closes and removes what is left.
URLSessionTask::Impl::~Impl() {
    if (downloadFile)
        fclose(downloadFile);
    if (!downloadPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(downloadPath, ec);
    }
}

URLSessionTask::URLSessionTask(std::shared_ptr<URLSession> session, Kind kind, uint64_t identifier,
                               URLRequest request)
    : session_(session), kind_(kind), identifier_(identifier), original_(request),
      impl_(std::make_unique<Impl>(std::move(request))) {}

URLSessionTask::~URLSessionTask() = default;

URLSessionTaskState URLSessionTask::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

URLRequest URLSessionTask::currentRequest() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->current;
}

std::shared_ptr<const HTTPURLResponse> URLSessionTask::response() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->response;
}

std::optional<Error> URLSessionTask::error() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

std::string URLSessionTask::taskDescription() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->description;
}

void URLSessionTask::setTaskDescription(std::string d) {
    std::lock_guard lock(impl_->mutex);
    impl_->description = std::move(d);
}

void URLSessionTask::resume() {
    auto session = session_.lock();
    URLRequest request = original_;
    {
        std::lock_guard lock(impl_->mutex);
        // A task whose session is gone stays Suspended, and one that is running, cancelled or
        // completed is left alone.
        if (impl_->state != URLSessionTaskState::Suspended || !session)
            return;
        impl_->state = URLSessionTaskState::Running;
        // The started flag, not the state, guards the launch: a task that is Suspended again after
        // its start only turns Running and keeps its first deadline.
        if (impl_->started)
            return;
        impl_->started = true;
        const Duration resource = session->configuration().timeoutIntervalForResource;
        impl_->resourceDeadline = Clock::deadlineAfter(resource);
        request = impl_->current;
    }
    // Called with the mutex released, because ending the task goes through completeTask, which
    // locks the same mutex.
    detail::startHop(shared_from_this(), session, std::move(request));
}

void URLSessionTask::cancel() {
    auto session = session_.lock();
    std::shared_ptr<detail::Exchange> exchange;
    bool neverStarted;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->ended || impl_->cancelled)
            return;
        impl_->cancelled = true;
        // Canceling also blocks a later resume(), which accepts only Suspended, so a task
        // cancelled before its start never sends a request.
        impl_->state = URLSessionTaskState::Canceling;
        // The exchange is copied under the lock, which keeps it alive for the engine call made
        // after the lock is released.
        exchange = impl_->exchange;
        neverStarted = !impl_->started;
    }
    if (exchange)
        detail::Engine::shared().cancel(exchange, URLErrorCancelled);
    else if (neverStarted && session)
        detail::completeTask(shared_from_this(), session,
                             urlError(URLErrorCancelled, original_.url().absoluteString()));
    // Otherwise a hop is being prepared; it sees `cancelled` and ends the task.
}

namespace detail {

void completeTask(const URLSessionTaskRef &task, const URLSessionRef &session, std::optional<Error> error) {
    auto &impl = task->impl();
    std::string downloadPath;
    {
        std::lock_guard lock(impl.mutex);
        // The first outcome wins: a cancel racing with a normal end finds ended set here and
        // changes neither the error nor the delivery.
        if (impl.ended)
            return;
        impl.ended = true;
        impl.error = error;
        impl.exchange.reset();
        if (impl.downloadFile) {
            fclose(impl.downloadFile);
            impl.downloadFile = nullptr;
        }
        // A failed download passes on an empty path, so the receiver gets no location even if part
        // of the file was written.
        if (!error)
            downloadPath = impl.downloadPath;
    }
    {
        const std::string url = task->currentRequest().url().absoluteString();
        const auto response = task->response();
        netLog().debug(task->currentRequest().HTTPMethod() + " " + url.substr(0, url.find('?')) + " status " +
                       std::to_string(response ? response->statusCode() : 0) + " code " +
                       std::to_string(error ? error->code() : 0));
    }
    const auto &spool = URLSession::Internal::spool(*session);
    if (spool) {
        const auto response = task->response();
        // Written before the task reads as completed or anything is delivered: a kill from here
        // on still reports this outcome, and never sends the request again.
        (void)spool->complete(task->taskIdentifier(), response ? response->statusCode() : 0,
                              response ? response->allHeaderFields() : HeaderFields{}, error,
                              task->countOfBytesSent());
    }
    {
        std::lock_guard lock(impl.mutex);
        impl.state = URLSessionTaskState::Completed;
    }
    const auto delegate = session->delegate();
    // The captured references keep the task, session and delegate alive until delivery has run,
    // however long the session holds it back.
    URLSession::Internal::deliver(*session, [task, session, delegate, error, downloadPath] {
        auto &state = task->impl();
        const auto response = task->response();
        if (task->kind() == URLSessionTask::Kind::Download) {
            std::optional<URL> location;
            if (!downloadPath.empty())
                location = URL::fileURL(downloadPath);
            if (state.downloadCompletion)
                state.downloadCompletion(location, response, error);
            else if (delegate && location)
                delegate->didFinishDownloadingToURL(*session, *task, *location);
            std::error_code ec;
            // The file goes as soon as the callback returns, so a receiver that wants to keep it
            // must move or copy it inside the callback.
            if (!state.downloadPath.empty())
                std::filesystem::remove(state.downloadPath, ec);
        } else if (state.dataCompletion) {
            state.dataCompletion(state.received, response, error);
        }
        // A completion handler replaces this delegate call, so the check must come before the
        // handlers are cleared below. Clearing them releases whatever they captured.
        if (!state.dataCompletion && !state.downloadCompletion && delegate)
            delegate->didCompleteWithError(*session, *task, error);
        state.dataCompletion = nullptr;
        state.downloadCompletion = nullptr;
        // Removed only after the callbacks, so a program killed during delivery still has the
        // record for its next run.
        if (const auto &sp = URLSession::Internal::spool(*session))
            sp->remove(task->taskIdentifier()); // delivered: the record goes
        URLSession::Internal::taskEnded(*session, task->taskIdentifier());
    });
}

} // namespace detail
} // namespace platform::net
