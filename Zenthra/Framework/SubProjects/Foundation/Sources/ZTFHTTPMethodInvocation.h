// ZTFHTTPMethodInvocation: sends one ZTFHTTPMethod to a URL over the platform's run-loop connection,
// gathers the reply body and tells its delegate the outcome. Success is HTTP status 200 and nothing
// else. A class operation runs one invocation synchronously on a private run-loop mode.
//
// Invariants:
// - Each invoke ends in exactly one of finish, fail or cancel: a non-200 status is reported as
//   65540 at once and the connection is cancelled, so no finish follows.
// - Callbacks arrive on the run loops and modes the invocation is scheduled in; one run loop per mode.
// - Server trust without a credential from the delegate gets the default evaluation (an untrusted
//   chain fails with -1202). Logs show method and URL, never the body.
// - The synchronous variant cancels at its deadline (time-out + 3 s on the platform clock) and
//   answers URL-loading error -1001.
// - No reply body grows past the maximum reply length, which the connection enforces too: a larger
//   declared length fails before any body, a body that passes it cancels the transfer; both fail
//   with 65541 and log the size seen.
#pragma once

#include "ZTFHTTPMethod.h"

#include <foundation/error.h>
#include <foundation/url.h>
#include <net/url_connection.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char *kZTFHTTPMethodInvocationErrorDomain =
    "com.corvane.velqin.ds.zenthra.errordomain.HTTPMethodInvocation";
inline constexpr int64_t kZTFHTTPMethodInvocationErrorInvalidArgument = 65539;
inline constexpr int64_t kZTFHTTPMethodInvocationErrorFailed = 65540;
inline constexpr int64_t kZTFHTTPMethodInvocationErrorReplyTooLong = 65541;

// The library preference that caps a reply body, in bytes (a positive integer); the service's
// replies are a few kilobytes.
inline constexpr const char *kZTFHTTPMethodInvocationPreferencesKeyMaximumReplyLength =
    "ZTCMaximumReplyLength";
inline constexpr size_t kZTFHTTPMethodInvocationDefaultMaximumReplyLength = size_t{4} << 20;

class ZTFHTTPMethodInvocation;

class ZTFHTTPMethodInvocationAuthenticationHandler {
public:
    virtual ~ZTFHTTPMethodInvocationAuthenticationHandler() = default;
    virtual std::optional<platform::net::URLCredential>
    credentialForProtectionSpace(ZTFHTTPMethodInvocation &, const platform::net::URLProtectionSpace &) {
        return std::nullopt;
    }
};

class ZTFHTTPMethodInvocationDelegate : public ZTFHTTPMethodInvocationAuthenticationHandler {
public:
    // The reply body, or none when the reply had none.
    virtual void didFinishWithResult(ZTFHTTPMethodInvocation &, const std::optional<platform::Data> &) {}
    virtual void didFailWithError(ZTFHTTPMethodInvocation &, const platform::Error &) {}
};

class ZTFHTTPMethodInvocation : public platform::net::URLConnectionDelegate,
                                public std::enable_shared_from_this<ZTFHTTPMethodInvocation> {
public:
    ZTFHTTPMethodInvocation(std::shared_ptr<ZTFHTTPMethod> method, platform::URL url, double timeout,
                            std::weak_ptr<ZTFHTTPMethodInvocationDelegate> delegate);
    ~ZTFHTTPMethodInvocation() override;

    // With invokeImmediately the invocation schedules itself on the current run loop in the default
    // mode and invokes at once.
    static std::shared_ptr<ZTFHTTPMethodInvocation>
    invocationWithMethod(std::shared_ptr<ZTFHTTPMethod> method, platform::URL url, double timeout,
                         std::weak_ptr<ZTFHTTPMethodInvocationDelegate> delegate, bool invokeImmediately);

    // The error (none on success) and, in `result`, the reply body.
    static std::optional<platform::Error>
    invokeHTTPMethodSynchronously(std::shared_ptr<ZTFHTTPMethod> method, const platform::URL &url,
                                  std::weak_ptr<ZTFHTTPMethodInvocationAuthenticationHandler> handler,
                                  double timeout, std::optional<platform::Data> *result);

    // The cap in force: the preference when it holds a positive integer, else the default.
    static size_t maximumReplyLength();

    void invoke();
    void cancel();
    void scheduleInRunLoop(platform::RunLoop &loop, const std::string &mode);
    void unscheduleFromRunLoop(platform::RunLoop &loop, const std::string &mode);

    const std::shared_ptr<ZTFHTTPMethod> &method() const { return method_; }
    const platform::URL &url() const { return url_; }
    double timeout() const { return timeout_; }
    std::shared_ptr<ZTFHTTPMethodInvocationDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ZTFHTTPMethodInvocationDelegate> delegate);
    bool isWaitingForResponse() const { return waiting_.load(); }
    bool isFinished() const { return finished_.load(); }

    // ---- The connection's callbacks ----
    bool canAuthenticateAgainstProtectionSpace(platform::net::URLConnection &,
                                               const platform::net::URLProtectionSpace &space) override;
    void didReceiveAuthenticationChallenge(
        platform::net::URLConnection &,
        const std::shared_ptr<platform::net::URLAuthenticationChallenge> &challenge) override;
    void didReceiveResponse(platform::net::URLConnection &,
                            const platform::net::HTTPURLResponse &response) override;
    void didReceiveData(platform::net::URLConnection &, const platform::Data &data) override;
    void connectionDidFinishLoading(platform::net::URLConnection &) override;
    void didFailWithError(platform::net::URLConnection &, const platform::Error &error) override;

private:
    // Ends the connection without telling anyone (the synchronous variant is done with it).
    void releaseConnection();
    void fail(const platform::Error &error);
    // Stops the transfer and fails with 65541 (the caller has logged the size seen).
    void failTooLong();
    std::optional<platform::net::URLCredential> credentialFor(const platform::net::URLProtectionSpace &space);

    std::shared_ptr<ZTFHTTPMethod> method_;
    platform::URL url_;
    double timeout_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZTFHTTPMethodInvocationDelegate> delegate_;
    std::atomic<bool> waiting_{false};
    std::atomic<bool> finished_{false};

    std::recursive_mutex invocationGuard_;
    std::recursive_mutex schedulingGuard_;
    std::map<std::string, platform::RunLoop *> runLoops_;
    std::shared_ptr<platform::net::URLConnection> connection_;
    std::mutex accumulatorMutex_;
    std::optional<platform::Data> receivedDataAccumulator_;
    std::atomic<size_t> maximumReplyLength_{kZTFHTTPMethodInvocationDefaultMaximumReplyLength};
};
