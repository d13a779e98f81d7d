// URL sessions: configurations, data/upload/download tasks and their delegate events.
//
// Invariants:
// - Tasks start suspended; nothing touches the network before resume().
// - A task ends exactly once: its completion (or the delegate's didComplete) is called once, on the
//   session's delegate queue, after every other event of that task.
// - Cancel ends a running task with -999; cancelling an ended task does nothing.
// - Plain http goes only to "localhost", 127.0.0.0/8 and ::1; any other http URL or redirect ends
//   with -1022 before a connection is made. https always verifies the server.
// - A data or upload task's reply body never exceeds the configuration's maximumReplyLength, a
//   download's file never its maximumDownloadLength.
// - Time-outs run on the platform clock: request = no byte moving for that long, resource = total.
// - A background session keeps each task in a spool under the device root until its outcome was
//   delivered; a later session with the same identifier restarts unfinished tasks from byte 0 and
//   delivers finished outcomes in the order they ended, then "finished events".
#pragma once

#include <net/cookies.h>
#include <net/url_error.h>
#include <net/url_request.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/error.h>
#include <foundation/url.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

namespace detail {
class BackgroundSpool;
}

class URLSession;
class URLSessionTask;
using URLSessionRef = std::shared_ptr<URLSession>;
using URLSessionTaskRef = std::shared_ptr<URLSessionTask>;

struct URLSessionConfiguration {
    std::optional<std::string> identifier; // background sessions only
    HeaderFields HTTPAdditionalHeaders;    // sent in this order unless the request sets the field
    URLRequestCachePolicy requestCachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
    bool HTTPShouldSetCookies = true;
    // Null: no cookies at all. Default sessions use the process-wide store, ephemeral ones their own.
    std::shared_ptr<HTTPCookieStorage> cookieStorage;
    Duration timeoutIntervalForRequest = seconds(60);
    Duration timeoutIntervalForResource = seconds(7 * 24 * 3600);
    // Largest in-memory body accepted (-1103 above it).
    size_t maximumDataBodyLength = size_t(64) << 20;
    // Largest reply body a data or upload task accepts (0: no cap). A declared Content-Length above
    // it fails before any body byte is delivered, a longer body ends the task as it passes the cap;
    // both with URLErrorReplyLengthExceedsMaximum. Downloads go to a file and are exempt.
    size_t maximumReplyLength = size_t(64) << 20;
    // Largest body a download task writes to its file (0: no cap), failing the same way.
    size_t maximumDownloadLength = 0;

    static URLSessionConfiguration defaultSessionConfiguration();
    static URLSessionConfiguration ephemeralSessionConfiguration();
    static URLSessionConfiguration backgroundSessionConfiguration(std::string identifier);
};

class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;
    enum class ResponseDisposition { Cancel = 0, Allow = 1 };

    virtual void didSendBodyData(URLSession &, URLSessionTask &, int64_t /*bytesSent*/, int64_t /*totalSent*/,
                                 int64_t /*totalExpected*/) {}
    virtual ResponseDisposition didReceiveResponse(URLSession &, URLSessionTask &, const HTTPURLResponse &) {
        return ResponseDisposition::Allow;
    }
    virtual void didReceiveData(URLSession &, URLSessionTask &, const Data &) {}
    // The file is removed when this returns.
    virtual void didFinishDownloadingToURL(URLSession &, URLSessionTask &, const URL &) {}
    // A redirect: return the next request, a changed one, or none to stop and complete with the
    // redirect response.
    virtual std::optional<URLRequest> willPerformHTTPRedirection(URLSession &, URLSessionTask &,
                                                                 const HTTPURLResponse &, URLRequest next) {
        return next;
    }
    virtual void didCompleteWithError(URLSession &, URLSessionTask &, const std::optional<Error> &) {}
    virtual void didFinishEventsForBackgroundURLSession(URLSession &) {}
    virtual void didBecomeInvalidWithError(URLSession &, const std::optional<Error> &) {}
};

enum class URLSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    enum class Kind { Data, Upload, Download };
    using DataCompletion = std::function<void(const Data &, const std::shared_ptr<const HTTPURLResponse> &,
                                              const std::optional<Error> &)>;
    using DownloadCompletion =
        std::function<void(const std::optional<URL> &, const std::shared_ptr<const HTTPURLResponse> &,
                           const std::optional<Error> &)>;

    ~URLSessionTask();
    uint64_t taskIdentifier() const { return identifier_; }
    Kind kind() const { return kind_; }
    URLSessionTaskState state() const;
    const URLRequest &originalRequest() const { return original_; }
    URLRequest currentRequest() const;
    std::shared_ptr<const HTTPURLResponse> response() const;
    std::optional<Error> error() const;
    int64_t countOfBytesSent() const { return bytesSent_.load(); }
    int64_t countOfBytesReceived() const { return bytesReceived_.load(); }
    int64_t countOfBytesExpectedToSend() const { return bytesExpectedToSend_.load(); }
    int64_t countOfBytesExpectedToReceive() const { return bytesExpectedToReceive_.load(); }
    std::string taskDescription() const;
    void setTaskDescription(std::string d);

    void resume();
    void cancel();

    // The layer's private state (opaque outside platform/net).
    struct Impl;
    Impl &impl() { return *impl_; }

private:
    friend class URLSession;
    URLSessionTask(std::shared_ptr<URLSession> session, Kind kind, uint64_t identifier, URLRequest request);

    std::weak_ptr<URLSession> session_;
    Kind kind_;
    uint64_t identifier_;
    URLRequest original_;
    std::atomic<int64_t> bytesSent_{0}, bytesReceived_{0}, bytesExpectedToSend_{0},
        bytesExpectedToReceive_{-1};
    std::unique_ptr<Impl> impl_;
};

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    // The process-wide session: default configuration, no delegate.
    static URLSessionRef sharedSession();
    static URLSessionRef sessionWithConfiguration(URLSessionConfiguration configuration);
    // Delegate events are called on `queue`, or on a serial queue the session makes when null.
    static URLSessionRef sessionWithConfiguration(URLSessionConfiguration configuration,
                                                  std::shared_ptr<URLSessionDelegate> delegate,
                                                  QueueRef queue = nullptr);
    ~URLSession();

    const URLSessionConfiguration &configuration() const { return config_; }
    const QueueRef &delegateQueue() const { return queue_; }
    std::shared_ptr<URLSessionDelegate> delegate() const { return delegate_; }

    URLSessionTaskRef dataTaskWithRequest(URLRequest request,
                                          URLSessionTask::DataCompletion completion = nullptr);
    URLSessionTaskRef dataTaskWithURL(URL url, URLSessionTask::DataCompletion completion = nullptr);
    URLSessionTaskRef uploadTaskWithRequestFromFile(URLRequest request, std::string hostPath,
                                                    URLSessionTask::DataCompletion completion = nullptr);
    URLSessionTaskRef uploadTaskWithRequestFromData(URLRequest request, Data body,
                                                    URLSessionTask::DataCompletion completion = nullptr);
    URLSessionTaskRef downloadTaskWithRequest(URLRequest request,
                                              URLSessionTask::DownloadCompletion completion = nullptr);

    // Tasks not yet completed, by kind.
    struct Tasks {
        std::vector<URLSessionTaskRef> dataTasks, uploadTasks, downloadTasks;
    };
    Tasks unfinishedTasks() const;
    void getTasksWithCompletionHandler(std::function<void(const Tasks &)> completion) const;

    void finishTasksAndInvalidate();
    void invalidateAndCancel();

    // Tests: while held, delegate events and completions wait (in order) until released.
    void setEventsHeld(bool held);

    struct Internal;

private:
    URLSession(URLSessionConfiguration config, std::shared_ptr<URLSessionDelegate> delegate, QueueRef queue);
    URLSessionTaskRef makeTask(URLSessionTask::Kind kind, URLRequest request);
    void taskEnded(uint64_t identifier);
    void deliver(Block block);
    void reattach();
    friend struct Internal;

    URLSessionConfiguration config_;
    std::shared_ptr<URLSessionDelegate> delegate_;
    QueueRef queue_;
    mutable std::mutex mutex_;
    std::vector<URLSessionTaskRef> live_;
    std::atomic<uint64_t> nextIdentifier_{1};
    bool invalidating_ = false;
    bool invalidated_ = false;
    bool held_ = false;
    std::vector<Block> heldEvents_;
    std::shared_ptr<detail::BackgroundSpool> spool_; // background sessions only
};

// Identifiers of background sessions whose spool holds tasks or events not yet delivered (for the
// application's launch, which makes those sessions again to receive them).
std::vector<std::string> pendingBackgroundSessions();

} // namespace platform::net
