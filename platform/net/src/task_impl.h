// The private state of a task and the steps that move it: hops (one exchange each), redirects
// and the single completion.
//
// Invariants: `ended` flips once, under the mutex, and only then is completion delivered; every
// delegate event is queued on the session's delegate queue before the completion, so the queue's
// order is the event order.
#pragma once

#include "exchange.h"

#include <net/url_session.h>

#include <cstdio>
#include <mutex>

namespace platform::net {

struct URLSessionTask::Impl {
    std::mutex mutex;
    URLSessionTaskState state = URLSessionTaskState::Suspended;
    bool started = false;
    bool ended = false;
    bool cancelled = false;
    URLRequest current;
    std::shared_ptr<const HTTPURLResponse> response;
    std::optional<Error> error;
    std::shared_ptr<detail::Exchange> exchange;
    URLSessionTask::DataCompletion dataCompletion;
    URLSessionTask::DownloadCompletion downloadCompletion;
    std::optional<Data> uploadData;
    std::optional<std::string> uploadFile;
    Data received; // kept only when a data completion wants it
    std::string downloadPath;
    FILE *downloadFile = nullptr;
    int redirects = 0;
    bool hopIsRedirect = false;
    MonotonicTime resourceDeadline = kForever;
    std::string description;

    explicit Impl(URLRequest request) : current(std::move(request)) {}

    // Byte counts live on the task (atomics read by anyone); only the layer moves them.
    static void noteSent(URLSessionTask &t, int64_t total, int64_t expected) {
        t.bytesSent_ = total;
        t.bytesExpectedToSend_ = expected;
    }
    static void noteReceived(URLSessionTask &t, int64_t n) { t.bytesReceived_ += n; }
    static void noteExpectedToReceive(URLSessionTask &t, int64_t n) { t.bytesExpectedToReceive_ = n; }
    ~Impl();
};

namespace detail {

// Starts the task's next hop with `request` (resolving, checks, then the engine).
void startHop(const URLSessionTaskRef &task, const URLSessionRef &session, URLRequest request);
// Ends the task once, delivering its completion on the session's queue.
void completeTask(const URLSessionTaskRef &task, const URLSessionRef &session, std::optional<Error> error);

} // namespace detail
} // namespace platform::net
