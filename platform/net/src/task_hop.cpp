// One hop of a task: the exchange's events turned into delegate events, and redirects followed
// by the layer itself so the delegate is asked before every hop.
#include "task_impl.h"

#include "net_log.h"
#include "request_rules.h"
#include "session_internal.h"

#include <foundation/device_root.h>

#include <filesystem>

namespace platform::net::detail {
namespace {

// Called with impl.mutex held. On failure impl.downloadFile stays null, which is what the data
// callback tests before writing.
Status openDownloadFile(URLSessionTask::Impl &impl, uint64_t id) {
    auto dir = device::hostPath("/tmp/");
    if (!dir.ok())
        return dir.error();
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    // Process id, task id and clock together keep names apart between processes, tasks and runs.
    impl.downloadPath = *dir + "/net-download-" + std::to_string(getpid()) + "-" + std::to_string(id) + "-" +
                        std::to_string(Clock::absoluteTime()) + ".tmp";
    impl.downloadFile = fopen(impl.downloadPath.c_str(), "wb");
    if (!impl.downloadFile)
        return Error::posix(errno, "download file");
    return {};
}

// Runs one hop up to the engine's start; the rest happens in the callbacks set below. Each way out
// either calls completeTask or leaves an exchange running whose onDone will complete the task or
// start another hop.
void runHop(const URLSessionTaskRef &task, const URLSessionRef &session, URLRequest request) {
    auto &impl = task->impl();
    const std::string url = wireURL(request.url());
    bool cancelled;
    {
        std::lock_guard lock(impl.mutex);
        impl.current = request;
        // Spares a cancelled task the resolving. The flag is read again before the start, because
        // a cancel may arrive while prepareExchange blocks.
        cancelled = impl.cancelled;
    }
    if (cancelled)
        return completeTask(task, session, urlError(URLErrorCancelled, url));
    const auto &config = session->configuration();
    HopSettings settings;
    settings.additionalHeaders = config.HTTPAdditionalHeaders;
    settings.cookies = config.HTTPShouldSetCookies ? config.cookieStorage.get() : nullptr;
    settings.maximumBodyLength = config.maximumDataBodyLength;
    // A download streams to disk and has a cap of its own (none by default).
    settings.maximumReplyLength = task->kind() == URLSessionTask::Kind::Download
                                      ? config.maximumDownloadLength
                                      : config.maximumReplyLength;
    settings.requestTimeout = config.timeoutIntervalForRequest;
    {
        std::lock_guard lock(impl.mutex);
        // The deadline belongs to the task, not to the hop, so following redirects does not extend
        // it.
        settings.resourceDeadline = impl.resourceDeadline;
        // Cleared for the new hop; left over from the previous one, it would make onData discard
        // this hop's body.
        impl.hopIsRedirect = false;
    }
    auto prepared = prepareExchange(request, settings);
    if (!prepared.ok())
        return completeTask(task, session, prepared.error());
    std::shared_ptr<Exchange> ex = std::move(prepared).value();
    netLog().debug(ex->method + " " + url.substr(0, url.find('?')));

    const auto delegate = session->delegate();

    // The counters on the task move at once, while the delegate hears of it later through the
    // session's queue.
    ex->onSent = [task, session, delegate](int64_t step, int64_t total, int64_t expected) {
        URLSessionTask::Impl::noteSent(*task, total, expected);
        if (delegate)
            URLSession::Internal::deliver(
                *session, [=] { delegate->didSendBodyData(*session, *task, step, total, expected); });
    };
    ex->onResponse = [task, session, delegate, request](const ExchangeReply &reply) {
        auto &state = task->impl();
        auto response = std::make_shared<const HTTPURLResponse>(request.url(), reply.status, reply.headers);
        const auto &storage = session->configuration().cookieStorage;
        // Done for redirect replies too, before the next hop builds its headers, so a cookie set
        // by a 302 can go out with the request that follows it.
        if (storage && session->configuration().HTTPShouldSetCookies && request.HTTPShouldHandleCookies())
            storage->setCookiesFromResponseHeaders(reply.headers, request.url());
        // A redirect status without a Location header is treated as a final reply.
        const bool redirect = isRedirectStatus(reply.status) && response->valueForHTTPHeaderField("Location");
        {
            // The flag set here steers the later callbacks: onData drops a redirect's body and
            // onDone follows it. The task's response is left alone until a final reply arrives.
            std::lock_guard lock(state.mutex);
            state.hopIsRedirect = redirect;
            if (redirect)
                return;
            state.response = response;
        }
        URLSessionTask::Impl::noteExpectedToReceive(*task, response->expectedContentLength());
        if (delegate && task->kind() != URLSessionTask::Kind::Download && !state.dataCompletion)
            URLSession::Internal::deliver(*session, [=] {
                // The transfer does not wait for this answer, so onData may already have queued
                // pieces behind this event when Cancel comes back.
                if (delegate->didReceiveResponse(*session, *task, *response) ==
                    URLSessionDelegate::ResponseDisposition::Cancel)
                    task->cancel();
            });
    };
    // Received bytes go to exactly one place: the download file, the buffer for a data completion,
    // or a delegate event. Redirect bodies are dropped before they are counted.
    ex->onData = [task, session, delegate](const char *data, size_t size) {
        auto &state = task->impl();
        std::unique_lock lock(state.mutex);
        if (state.hopIsRedirect || state.cancelled)
            return;
        URLSessionTask::Impl::noteReceived(*task, static_cast<int64_t>(size));
        if (task->kind() == URLSessionTask::Kind::Download) {
            if (state.downloadFile)
                fwrite(data, 1, size, state.downloadFile);
            return;
        }
        if (state.dataCompletion) {
            state.received.insert(state.received.end(), data, data + size);
            return;
        }
        lock.unlock();
        if (delegate) {
            // Copied because the event may run after the engine has taken its buffer back.
            Data piece(data, data + size);
            URLSession::Internal::deliver(*session,
                                          [=] { delegate->didReceiveData(*session, *task, piece); });
        }
    };
    ex->onDone = [task, session, request, url](Result<ExchangeReply> outcome) {
        if (!outcome.ok())
            return completeTask(task, session, outcome.error());
        auto &state = task->impl();
        HTTPURLResponse reply(request.url(), outcome->status, outcome->headers);
        bool redirect;
        {
            std::lock_guard lock(state.mutex);
            redirect = state.hopIsRedirect;
        }
        if (!redirect)
            return completeTask(task, session, std::nullopt);
        int count;
        {
            std::lock_guard lock(state.mutex);
            count = ++state.redirects;
        }
        // With kMaxRedirects at 16, the sixteenth redirect is still followed and the seventeenth
        // ends the task with an error.
        if (count > kMaxRedirects)
            return completeTask(task, session, urlError(URLErrorHTTPTooManyRedirects, url));
        auto next = redirectRequest(request, reply);
        // Ends the task successfully with the redirect reply as its response. It has to be stored
        // here because onResponse skips redirects; the reply's body is already gone.
        auto stopWith = [task, session, reply] {
            {
                std::lock_guard lock(task->impl().mutex);
                task->impl().response = std::make_shared<const HTTPURLResponse>(reply);
            }
            completeTask(task, session, std::nullopt);
        };
        if (!next)
            return stopWith();
        if (auto redirectDelegate = session->delegate()) {
            auto r = std::make_shared<const HTTPURLResponse>(reply);
            // The next hop starts only inside this event, so nothing is sent until the delegate
            // has answered. It may return a changed request, or none to stop at this reply.
            URLSession::Internal::deliver(*session, [=, next = std::move(*next)]() mutable {
                auto answer =
                    redirectDelegate->willPerformHTTPRedirection(*session, *task, *r, std::move(next));
                if (answer)
                    startHop(task, session, std::move(*answer));
                else
                    stopWith();
            });
            return;
        }
        startHop(task, session, std::move(*next));
    };
    // Opened after the request has passed its checks, so a refused request leaves no file. Later
    // hops find the file open and reuse it; it holds no redirect bodies.
    if (task->kind() == URLSessionTask::Kind::Download) {
        std::lock_guard lock(impl.mutex);
        if (!impl.downloadFile)
            if (auto opened = openDownloadFile(impl, task->taskIdentifier()); !opened.ok()) {
                // An empty ex carries the failure out of the locked block, since completeTask
                // needs the same mutex.
                ex.reset();
            }
    }
    if (!ex)
        return completeTask(task, session, urlError(URLErrorCannotLoadFromNetwork, url, "download file"));
    {
        // Checking the flag and publishing the exchange share one lock: a cancel flagged earlier
        // is caught here, and whoever takes the lock later finds the exchange.
        std::lock_guard lock(impl.mutex);
        if (impl.cancelled)
            ex->cancelCode = URLErrorCancelled;
        impl.exchange = ex;
    }
    if (ex->cancelCode)
        return completeTask(task, session, urlError(URLErrorCancelled, url));
    Engine::shared().start(ex);
}

} // namespace

void startHop(const URLSessionTaskRef &task, const URLSessionRef &session, URLRequest request) {
    // Resolution may block, so a hop starts on a global queue, never on the caller's thread.
    Queue::global()->async([task, session, request = std::move(request)] { runHop(task, session, request); });
}

} // namespace platform::net::detail
