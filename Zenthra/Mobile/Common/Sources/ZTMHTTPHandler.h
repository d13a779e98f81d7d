// ZTMHTTPHandler: owns one request to the sign-on service from launch to its single completion: builds
// the XML property-list body, runs it through ZTFHTTPMethodInvocation on the main run loop, parses
// the reply, maps service and network errors to the library's codes, and relaunches a request that
// was still waiting when the application came back to the foreground.
//
// Invariants:
// - The completion runs exactly once, with a response or an error, then the finalize block (the
//   pool's). Retries and relaunches in between complete nothing.
// - "CancelRequests" (from its own flow controller only) marks the handler cancelled, aborts the
//   running transfer and completes at once with -200060; nothing is sent again afterwards.
// - Neither the body nor any secret of the reply reaches the log: replies are dumped with every
//   value outside the error and version keys shown as its length.
// - Every invocation callback, completion and finalize block runs on the main thread.
#pragma once

#include "ZTMZenthraPrivate.h"
#include <Zenthra/ZTMZenthraErrors.h>

#include <ZTFHTTPMethodInvocation.h>

#include <foundation/notification_center.h>
#include <foundation/value.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char *kZTMCancelRequestsNotification = "CancelRequests";
inline constexpr const char *kZTMRequestContentType = "text/x-xml-plist";

class ZTMHTTPHandler : public ZTFHTTPMethodInvocationDelegate,
                       public ZTMPooledHandler,
                       public std::enable_shared_from_this<ZTMHTTPHandler> {
public:
    // The domain service errors are first made in, before they become the library's own.
    static constexpr const char *kHTTPServerErrorDomain = "HTTPServerErrorDomain";

    using Response = platform::Value::Dictionary;
    using CompletionBlock =
        std::function<void(const std::optional<Response> &, const std::optional<platform::Error> &)>;
    // Puts a handler back into its pool and launches it (the foreground relaunch goes through it).
    using Launcher = std::function<void(const std::shared_ptr<ZTMHTTPHandler> &)>;
    // Entries in order; a null value ends the list.
    using Fields = std::vector<std::pair<std::string, std::optional<platform::Value>>>;

    ZTMHTTPHandler();
    ~ZTMHTTPHandler() override;
    ZTMHTTPHandler(const ZTMHTTPHandler &) = delete;
    ZTMHTTPHandler &operator=(const ZTMHTTPHandler &) = delete;

    // A new handler of class T, observing its notifications.
    template <typename T = ZTMHTTPHandler> static std::shared_ptr<T> handler() {
        auto h = std::make_shared<T>();
        h->startObserving();
        return h;
    }

    std::optional<std::string> address() const override;
    void setAddress(std::optional<std::string> address);
    std::string httpMethod() const { return "POST"; }
    std::vector<std::pair<std::string, std::string>> httpHeader() const {
        return {{"Content-Type", kZTMRequestContentType}};
    }
    std::vector<std::pair<std::string, std::string>> httpGETParameters() const;
    void setHTTPGETParameters(std::vector<std::pair<std::string, std::string>> parameters);
    double timeout() const { return timeout_.load(); }
    void setTimeout(double seconds) { timeout_.store(seconds); }
    bool isCanceled() const { return canceled_.load(); }
    void setCompletionBlock(CompletionBlock block);
    void setFinalizeBlock(FinalizeBlock block) override;
    void setLauncher(Launcher launcher);
    // The flow controller whose "CancelRequests" this handler obeys.
    void setFlowController(const void *controller) { flowController_.store(controller); }
    std::shared_ptr<ZTFHTTPMethodInvocation> methodInvocation() const;

    platform::Value::Dictionary requestHeader() const { return {{"Version", platform::Value("2")}}; }
    virtual Fields requestBody() const { return {}; }
    platform::Value::Dictionary httpRequestDictionary() const;
    // The XML property list of the request dictionary, cut at its first null byte; none when it
    // can't be written.
    std::optional<platform::Data> httpPOSTBody() const;

    void launchMethodInvocation() override;
    // Cancels the running invocation and finishes the handler without calling the completion.
    void cancelMethodInvocation();
    // Marks the handler cancelled; a running request is aborted and completes at once as cancelled.
    void requestWillCanceled();
    void applicationWillEnterForeground();

    // ---- Invocation callbacks ----
    void didFinishWithResult(ZTFHTTPMethodInvocation &, const std::optional<platform::Data> &result) override;
    void didFailWithError(ZTFHTTPMethodInvocation &, const platform::Error &error) override;
    std::optional<platform::net::URLCredential>
    credentialForProtectionSpace(ZTFHTTPMethodInvocation &,
                                 const platform::net::URLProtectionSpace &space) override;

    // ---- Steps ----
    virtual void didReceiveResponse(const Response &response);
    virtual void didStopWithResponse(const Response &response);
    virtual void didStopWithError(const platform::Error &error);
    static platform::Error convertToZTMError(const platform::Error &error);
    // The reply's "Response" dictionary, or the error: -100360 for a body that is no property list,
    // the server domain's -1 "malformed" for anything else.
    static std::optional<Response> responseWithData(const std::optional<platform::Data> &data,
                                                    platform::Error *error);
    // "k=v&..." with escaped values; empty when a value can't be escaped.
    static std::string requestString(const std::vector<std::pair<std::string, std::string>> &parameters);
    std::optional<platform::URL>
    urlWithRequest(const std::vector<std::pair<std::string, std::string>> &parameters) const;
    void finalizeInvocation();
    void callCompletionBlockWithResponse(const std::optional<Response> &response,
                                         const std::optional<platform::Error> &error);

    // The server domain's error for a reply's "ec", "em" and "ed".
    static platform::Error serverError(const Response &response);
    // The integer value of "ec" (0 when absent or not numeric).
    static int64_t errorCode(const Response &response);
    // The reply as the log may show it: the error and version keys as they are, everything else as
    // its length.
    static std::string redactedDescription(const Response &response);

protected:
    void startObserving();
    // Launches through the pool again when a launcher was set, else directly.
    void relaunch();

private:
    mutable std::mutex mutex_;
    std::optional<std::string> address_;
    std::vector<std::pair<std::string, std::string>> getParameters_;
    std::atomic<double> timeout_{0};
    std::atomic<bool> canceled_{false};
    std::atomic<const void *> flowController_{nullptr};
    CompletionBlock completion_;
    FinalizeBlock finalize_;
    Launcher launcher_;
    bool completed_ = false;
    std::shared_ptr<ZTFHTTPMethodInvocation> invocation_;
    platform::ObserverToken cancelToken_;
    platform::ObserverToken foregroundToken_;
};

class ZTMTicketVerificationRequestImpl;

class ZTMHTTPTicketVerificationHandler : public ZTMHTTPHandler {
public:
    static std::shared_ptr<ZTMHTTPTicketVerificationHandler>
    handlerWithRequest(std::shared_ptr<ZTMTicketVerificationRequestImpl> request);

    std::shared_ptr<ZTMTicketVerificationRequestImpl> request() const { return request_; }
    Fields requestBody() const override;

private:
    std::shared_ptr<ZTMTicketVerificationRequestImpl> request_;
};
