// ZTFHTTPMethodInvocation: invoke and cancel under the invocation guard, run-loop scheduling under
// the scheduling guard, the connection's callbacks, and the synchronous variant.
#include "ZTFHTTPMethodInvocation.h"

#include "ZTFLog.h"
#include "ZTFUtilities.h"

#include <foundation/clock.h>
#include <net/url_error.h>
#include <net/url_request.h>

#include <cstdio>
#include <pthread.h>

namespace net = platform::net;
using platform::Data;
using platform::Error;

namespace {

// "invoсation" in these messages is written with the Cyrillic "с" (U+0441), as the service's logs have it.
constexpr const char *kCanceledMessage = "Method invo\xd1\x81"
                                         "ation canceled. It is not waiting for response now";
// The literals are split after \x81 because the next letter, "a", is a hexadecimal digit and would
// otherwise be read as part of the escape.
constexpr const char *kFinishedMessage = "Conection did finish loading. Method invo\xd1\x81"
                                         "ation is not waiting for response now";
constexpr const char *kFailedMessage = "Conection did fail. Method invo\xd1\x81"
                                       "ation is not waiting for response now";
// Added to the caller's timeout for the wait loop only: with a timeout of 30 the request gets 30
// seconds and the loop waits up to 33, so the connection's own failure can arrive before the loop
// gives up.
constexpr double kSynchronousGraceSeconds = 3.0;
constexpr int64_t kPOSIXInvalidArgument = 22;
constexpr int64_t kURLErrorTimedOut = -1001;

std::string requestSummary(const net::URLRequest &request) {
    return request.HTTPMethod() + " " + request.url().absoluteString();
}

// Stores what the invocation reports and forwards credential questions to the caller's handler.
class SynchronousInvocationHelper : public ZTFHTTPMethodInvocationDelegate {
public:
    explicit SynchronousInvocationHelper(std::weak_ptr<ZTFHTTPMethodInvocationAuthenticationHandler> handler)
        : handler_(std::move(handler)) {}
    std::optional<net::URLCredential>
    credentialForProtectionSpace(ZTFHTTPMethodInvocation &invocation,
                                 const net::URLProtectionSpace &space) override {
        // The lock keeps the handler alive for the length of the call. A handler that is already
        // gone counts as having no credential, so the challenge goes on without one.
        auto handler = handler_.lock();
        return handler ? handler->credentialForProtectionSpace(invocation, space) : std::nullopt;
    }
    void didFinishWithResult(ZTFHTTPMethodInvocation &, const std::optional<Data> &result) override {
        // May store an empty optional: a 200 reply that delivered no data finishes without a body,
        // and that isn't an error.
        result_ = result;
    }
    void didFailWithError(ZTFHTTPMethodInvocation &, const Error &error) override { error_ = error; }

    // Both stay empty until a callback arrives. invokeHTTPMethodSynchronously() reads them once
    // its wait has ended, and an error takes precedence over a result.
    std::optional<Error> error_;
    std::optional<Data> result_;

private:
    std::weak_ptr<ZTFHTTPMethodInvocationAuthenticationHandler> handler_;
};

} // namespace

// A null method is replaced by a default one, a POST without header fields or body, so invoke()
// can use method_ without a check. The delegate is held weakly, so the caller must keep it alive
// to hear the outcome.
ZTFHTTPMethodInvocation::ZTFHTTPMethodInvocation(std::shared_ptr<ZTFHTTPMethod> method, platform::URL url,
                                                 double timeout,
                                                 std::weak_ptr<ZTFHTTPMethodInvocationDelegate> delegate)
    : method_(method ? std::move(method) : ZTFHTTPMethod::method()), url_(std::move(url)), timeout_(timeout),
      delegate_(std::move(delegate)) {}

ZTFHTTPMethodInvocation::~ZTFHTTPMethodInvocation() {
    // Without this the transfer could outlive the object that its callbacks are meant for.
    if (connection_)
        connection_->cancel();
}

std::shared_ptr<ZTFHTTPMethodInvocation> ZTFHTTPMethodInvocation::invocationWithMethod(
    std::shared_ptr<ZTFHTTPMethod> method, platform::URL url, double timeout,
    std::weak_ptr<ZTFHTTPMethodInvocationDelegate> delegate, bool invokeImmediately) {
    // The object must be owned by a shared_ptr, because invoke() passes on weak_from_this() and
    // the callbacks call shared_from_this().
    auto invocation = std::make_shared<ZTFHTTPMethodInvocation>(std::move(method), std::move(url), timeout,
                                                                std::move(delegate));
    if (invokeImmediately) {
        // Scheduling comes first so that the loop is already in runLoops_ when invoke() copies
        // those entries to the new connection and starts it.
        invocation->scheduleInRunLoop(platform::RunLoop::current(), platform::RunLoop::kDefaultMode);
        invocation->invoke();
    }
    return invocation;
}

// Returns a strong reference, so the delegate lives through the callback made on it. The mutex is
// released on return, which lets a delegate call setDelegate() from inside its callback.
std::shared_ptr<ZTFHTTPMethodInvocationDelegate> ZTFHTTPMethodInvocation::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void ZTFHTTPMethodInvocation::setDelegate(std::weak_ptr<ZTFHTTPMethodInvocationDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// Looks the preference up on each call. A missing, zero or negative value falls back to the
// default, so the limit can't be switched off this way.
size_t ZTFHTTPMethodInvocation::maximumReplyLength() {
    int64_t bytes = 0;
    if (ZTFPreferencesGetIntegerValue(kZTFHTTPMethodInvocationPreferencesKeyMaximumReplyLength,
                                      kZTFLogPreferencesAppID, ZTFUser::current(), ZTFHost::any(), nullptr,
                                      &bytes) &&
        bytes > 0)
        return static_cast<size_t>(bytes);
    return kZTFHTTPMethodInvocationDefaultMaximumReplyLength;
}

void ZTFHTTPMethodInvocation::invoke() {
    // Takes the limit once per invoke(), so a preference changed during a transfer has no effect
    // until the next one.
    maximumReplyLength_.store(maximumReplyLength());
    std::shared_ptr<net::URLConnection> connection;
    {
        std::lock_guard guard(invocationGuard_);
        // The connection is built once and kept until releaseConnection(). A further invoke()
        // before that calls start() on the same connection, and changes made to the method in the
        // meantime don't reach it.
        if (!connection_) {
            net::URLRequest request(url_, platform::seconds(timeout_));
            request.setCachePolicy(net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
            request.setHTTPMethod(method_->name());
            // value_or() returns a map by value, and the range-for keeps that map alive for the
            // whole loop although the optional it came from is gone. Absent header fields give an
            // empty map and no iterations.
            for (const auto &[field, value] : method_->headerFields().value_or(ZTFHTTPMethod::HeaderFields{}))
                request.setValue(value, field);
            request.setHTTPBody(method_->body());
            // A weak pointer gives the connection no ownership, so the two objects don't keep each
            // other alive.
            auto made = net::URLConnection::connectionWithRequest(request, weak_from_this());
            if (!made) {
                Error error(kZTFHTTPMethodInvocationErrorDomain, kZTFHTTPMethodInvocationErrorFailed);
                error.setInfo("NSDebugDescription",
                              platform::format("Failed to create QOBURLConnection instance with request %@",
                                               requestSummary(request)));
                // The failure reaches the delegate before invoke() returns. connection_ stays
                // empty, so another invoke() tries to build the connection again.
                fail(error);
                return;
            }
            ZTF_LOG_INFO("Begins to load the data for the URL request %@", requestSummary(request));
            // The connection refuses an oversized reply itself; the checks here stay as a second line.
            made->setMaximumReplyLength(maximumReplyLength_.load());
            // Held from the copying of runLoops_ until connection_ is set. A concurrent
            // scheduleInRunLoop() therefore either gets its loop into the map before the copy or
            // finds connection_ set and schedules it directly; otherwise a loop could be missed.
            // This guard is taken inside invocationGuard_, an order to keep.
            std::lock_guard scheduling(schedulingGuard_);
            for (const auto &[mode, loop] : runLoops_)
                made->scheduleInRunLoop(*loop, mode);
            connection_ = made;
        }
        connection = connection_;
        // State left by an earlier run is cleared before start(), since callbacks may follow at
        // once. With finished_ still true, didReceiveData() would drop the new reply's bytes.
        finished_.store(false);
        {
            std::lock_guard lock(accumulatorMutex_);
            receivedDataAccumulator_.reset();
        }
        waiting_.store(true);
        ZTF_LOG_DEBUG("Method invocation is waiting for respone");
        connection->start();
    }
}

// Stops the transfer and drops the bytes held so far, but makes no delegate call itself and leaves
// finished_ as it was. The connection object is kept; releaseConnection() is what lets go of it.
void ZTFHTTPMethodInvocation::cancel() {
    ZTF_LOG_DEBUG("%s", kCanceledMessage);
    waiting_.store(false);
    std::lock_guard guard(invocationGuard_);
    if (connection_)
        connection_->cancel();
    std::lock_guard lock(accumulatorMutex_);
    receivedDataAccumulator_.reset();
}

void ZTFHTTPMethodInvocation::releaseConnection() {
    std::lock_guard guard(invocationGuard_);
    if (connection_)
        connection_->cancel();
    connection_.reset();
}

void ZTFHTTPMethodInvocation::scheduleInRunLoop(platform::RunLoop &loop, const std::string &mode) {
    std::lock_guard scheduling(schedulingGuard_);
    auto it = runLoops_.find(mode);
    // A mode maps to one loop only. Scheduling the same mode on a second loop first takes the
    // connection off the earlier one; without a connection the map entry alone is updated, and
    // invoke() applies it later.
    if (it != runLoops_.end() && connection_ && it->second != &loop)
        connection_->unscheduleFromRunLoop(*it->second, mode);
    runLoops_[mode] = &loop;
    if (connection_)
        connection_->scheduleInRunLoop(loop, mode);
}

void ZTFHTTPMethodInvocation::unscheduleFromRunLoop(platform::RunLoop &loop, const std::string &mode) {
    std::lock_guard scheduling(schedulingGuard_);
    auto it = runLoops_.find(mode);
    // A loop that has since been replaced in this mode is ignored, so a late call for the old loop
    // can't remove the new one.
    if (it == runLoops_.end() || it->second != &loop)
        return;
    runLoops_.erase(it);
    if (connection_)
        connection_->unscheduleFromRunLoop(loop, mode);
}

std::optional<net::URLCredential>
ZTFHTTPMethodInvocation::credentialFor(const net::URLProtectionSpace &space) {
    // A missing delegate gives no credential, the same answer as a delegate that declines.
    auto current = delegate();
    return current ? current->credentialForProtectionSpace(*this, space) : std::nullopt;
}

bool ZTFHTTPMethodInvocation::canAuthenticateAgainstProtectionSpace(net::URLConnection &,
                                                                    const net::URLProtectionSpace &space) {
    // Only whether a credential exists matters here; the credential itself is dropped, and
    // didReceiveAuthenticationChallenge() asks the delegate again.
    return credentialFor(space).has_value();
}

void ZTFHTTPMethodInvocation::didReceiveAuthenticationChallenge(
    net::URLConnection &, const std::shared_ptr<net::URLAuthenticationChallenge> &challenge) {
    if (auto credential = credentialFor(challenge->protectionSpace()))
        challenge->useCredential(*credential);
    else
        challenge->continueWithoutCredential();
}

void ZTFHTTPMethodInvocation::didReceiveResponse(net::URLConnection &, const net::HTTPURLResponse &response) {
    // Keeps the invocation alive to the end of this callback, even if the delegate drops the last
    // outside reference while being told of a failure.
    auto self = shared_from_this();
    ZTF_LOG_INFO("Conection did receive response: %@",
                 platform::format("%d %@", response.statusCode(), response.url().absoluteString()));
    {
        // Each response starts the body afresh, so bytes held from an earlier response aren't
        // joined to the next.
        std::lock_guard lock(accumulatorMutex_);
        receivedDataAccumulator_.reset();
    }
    // Only 200 counts as success; a 204 or 206 fails as well. The status code isn't a field of its
    // own in the error, and only its localized text is passed on.
    if (response.statusCode() != 200) {
        // The body is not wanted: stop the transfer so that nothing but this failure is reported.
        {
            std::lock_guard guard(invocationGuard_);
            if (connection_)
                connection_->cancel();
        }
        fail(Error::make(kZTFHTTPMethodInvocationErrorDomain, kZTFHTTPMethodInvocationErrorFailed,
                         net::HTTPURLResponse::localizedStringForStatusCode(response.statusCode())));
        return;
    }
    const int64_t declared = response.expectedContentLength();
    // Rejects an oversized reply before its body arrives. The sign is tested before the cast,
    // because a negative length would turn into a huge unsigned one. A length of zero or below
    // passes, leaving the limit to the checks on the data itself.
    if (declared > 0 && static_cast<uint64_t>(declared) > maximumReplyLength_.load()) {
        ZTF_LOG_ERROR("Reply declares %@ bytes, more than the %@ bytes allowed", std::to_string(declared),
                      std::to_string(maximumReplyLength_.load()));
        failTooLong();
    }
}

void ZTFHTTPMethodInvocation::didReceiveData(net::URLConnection &, const Data &data) {
    if (finished_.load())
        return; // the reply has failed already
    ZTF_LOG_INFO("Conection did receive data.");
    uint64_t seen = 0;
    {
        std::lock_guard lock(accumulatorMutex_);
        const size_t held = receivedDataAccumulator_ ? receivedDataAccumulator_->size() : 0;
        // Compares the chunk with the room left rather than adding first, so the sum can't
        // overflow. With a limit of 1000 and 900 bytes held, a chunk of 100 still fits and one of
        // 101 is refused.
        if (data.size() > maximumReplyLength_.load() - held) {
            seen = uint64_t{held} + data.size();
            receivedDataAccumulator_.reset();
        } else {
            // Created on the first chunk, so a reply without data callbacks stays an empty
            // optional, while an empty chunk yields an empty body.
            if (!receivedDataAccumulator_)
                receivedDataAccumulator_.emplace();
            receivedDataAccumulator_->insert(receivedDataAccumulator_->end(), data.begin(), data.end());
        }
    }
    // A refused chunk has at least one byte, so a non-zero count marks the refusal. The handling
    // waits until here because failTooLong() takes accumulatorMutex_ itself.
    if (seen > 0) {
        ZTF_LOG_ERROR("Reply body reached %@ bytes, more than the %@ bytes allowed", std::to_string(seen),
                      std::to_string(maximumReplyLength_.load()));
        failTooLong();
    }
}

// Common end for a reply refused by its declared length, by its received bytes or by the
// connection itself. It stops the transfer, drops the partial body and then reports, with each
// lock released before the delegate is called.
void ZTFHTTPMethodInvocation::failTooLong() {
    auto self = shared_from_this();
    {
        std::lock_guard guard(invocationGuard_);
        if (connection_)
            connection_->cancel();
    }
    {
        std::lock_guard lock(accumulatorMutex_);
        receivedDataAccumulator_.reset();
    }
    fail(Error::make(kZTFHTTPMethodInvocationErrorDomain, kZTFHTTPMethodInvocationErrorReplyTooLong,
                     platform::format("The reply is longer than the %@ bytes allowed",
                                      std::to_string(maximumReplyLength_.load()))));
}

void ZTFHTTPMethodInvocation::connectionDidFinishLoading(net::URLConnection &) {
    auto self = shared_from_this();
    ZTF_LOG_INFO("Conection did finish loading.");
    ZTF_LOG_DEBUG("%s", kFinishedMessage);
    // Both flags are set before the delegate is called, so a delegate that looks at the
    // invocation's state finds the transfer over.
    finished_.store(true);
    waiting_.store(false);
    std::optional<Data> result;
    {
        std::lock_guard lock(accumulatorMutex_);
        result = std::move(receivedDataAccumulator_);
        // Moving from an optional leaves it engaged with a moved-from value, so the reset is
        // needed to make it empty again.
        receivedDataAccumulator_.reset();
    }
    if (auto current = delegate())
        current->didFinishWithResult(*this, result);
}

void ZTFHTTPMethodInvocation::didFailWithError(net::URLConnection &, const Error &error) {
    auto self = shared_from_this();
    // The connection's own limit error is turned into the invocation's error, so the delegate sees
    // the same code whichever check caught the reply.
    if (error.is(platform::kURLErrorDomain, net::URLErrorReplyLengthExceedsMaximum)) {
        size_t received = 0;
        {
            std::lock_guard lock(accumulatorMutex_);
            received = receivedDataAccumulator_ ? receivedDataAccumulator_->size() : 0;
        }
        ZTF_LOG_ERROR("Reply is longer than the %@ bytes allowed, %@ bytes of it received",
                      std::to_string(maximumReplyLength_.load()), std::to_string(received));
        failTooLong();
        return;
    }
    fail(error);
}

// Sets the final state, then tells the delegate. A POSIX error 22 is wrapped in the invocation's
// own invalid-argument error with the original as its underlying error; other errors pass
// unchanged. It doesn't touch the connection, so callers that need the transfer stopped do that
// first.
void ZTFHTTPMethodInvocation::fail(const Error &error) {
    ZTF_LOG_DEBUG("%s", kFailedMessage);
    finished_.store(true);
    waiting_.store(false);
    Error reported = error;
    if (error.is(platform::kPOSIXErrorDomain, kPOSIXInvalidArgument)) {
        reported = Error(kZTFHTTPMethodInvocationErrorDomain, kZTFHTTPMethodInvocationErrorInvalidArgument);
        reported.setUnderlyingError(error);
    }
    ZTF_LOG_INFO("Conection did fail with error: %@", reported);
    if (auto current = delegate())
        current->didFailWithError(*this, reported);
}

// Runs an asynchronous invocation to its end by turning the current thread's run loop in a private
// mode. It blocks the caller for at most about the timeout plus the grace period, beyond the time
// its callbacks take.
std::optional<Error> ZTFHTTPMethodInvocation::invokeHTTPMethodSynchronously(
    std::shared_ptr<ZTFHTTPMethod> method, const platform::URL &url,
    std::weak_ptr<ZTFHTTPMethodInvocationAuthenticationHandler> handler, double timeout,
    std::optional<Data> *result) {
    char thread[32];
    std::snprintf(thread, sizeof thread, "%p", reinterpret_cast<void *>(pthread_self()));
    // The thread's identifier makes the mode name differ between threads. Running only this mode
    // keeps sources scheduled solely in other modes from firing while the caller waits.
    const std::string mode =
        std::string("com.corvane.velqin.ds.zenthra.HTTPMethodSynchronousInvocationRunLoopMode.") + thread;
    auto helper = std::make_shared<SynchronousInvocationHelper>(std::move(handler));
    // The invocation holds the helper weakly, so the local shared_ptr keeps it alive. Immediate
    // invocation is turned off because it would schedule in the default mode, which the loop below
    // doesn't run.
    auto invocation = invocationWithMethod(std::move(method), url, timeout, helper, false);
    auto &loop = platform::RunLoop::current();
    invocation->scheduleInRunLoop(loop, mode);
    invocation->invoke();
    const platform::MonotonicTime deadline =
        platform::Clock::deadlineAfter(platform::seconds(timeout + kSynchronousGraceSeconds));
    // If the connection couldn't be created, invoke() has already finished with an error and the
    // body is skipped.
    while (!invocation->isFinished()) {
        // The time left is worked out anew on each turn, so a stream of handled sources can't push
        // the deadline back.
        platform::Duration left = deadline - platform::Clock::monotonic();
        if (left <= platform::Duration::zero())
            break;
        auto outcome = loop.runInMode(mode, left, true);
        if (outcome == platform::RunLoop::RunResult::HandledSource)
            continue;
        if (outcome == platform::RunLoop::RunResult::Finished)
            ZTF_LOG_DEBUG(
                "The running run loop was finished (the running run loop mode has no sources or timers to "
                "process).");
        else if (outcome == platform::RunLoop::RunResult::Stopped)
            ZTF_LOG_DEBUG("The running run loop was finished (CFRunLoopStop was called on the run loop).");
        else
            ZTF_LOG_DEBUG(
                "The running run loop was finished (the specified time interval for running the run loop "
                "has passed).");
        break;
    }
    std::optional<Error> error = helper->error_;
    if (!invocation->isFinished()) {
        // No answer by the deadline: stop the transfer and say so, rather than report nothing.
        invocation->cancel();
        error = Error::make(platform::kURLErrorDomain, kURLErrorTimedOut, "The request timed out.");
    }
    // Let the connection deliver what it queued after its last callback (its own clean-up) while
    // the private mode is still served.
    invocation->setDelegate({});
    loop.runInMode(mode, platform::Duration::zero(), false);
    // Comes before releaseConnection(), because it needs connection_ still set to take the
    // connection off the loop.
    invocation->unscheduleFromRunLoop(loop, mode);
    invocation->releaseConnection();
    // The caller may pass null when only the error matters. On an error the result is cleared, so
    // no old value or partial body is left in it.
    if (result)
        *result = error ? std::nullopt : helper->result_;
    return error;
}
