// PLRHTTPClient: requests, replies and the portal's error list on one URL session.
#include <PlumoraData/http_client.h>

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/deployment.h>
#include <PlumoraData/log.h>
#include <PlumoraData/network_activity.h>
#include <PlumoraData/portal_errors.h>

#include "http_reply.h"

#include <net/url_error.h>

#include <dispatch/queue.h>
#include <foundation/device_root.h>
#include <foundation/json.h>
#include <foundation/text.h>

#include <algorithm>

#include <mutex>
#include <set>

namespace {

using platform::net::URLRequest;
using platform::net::URLSession;
using platform::net::URLSessionTask;

// Tasks whose redirect was refused by the plain-HTTP rule; their completion reports -1002.
class RefusedRedirects {
public:
    void add(uint64_t task) {
        std::lock_guard lock(mutex_);
        tasks_.insert(task);
    }
    // Removes the mark as it reads it, so a refusal is reported once and the set does not keep the
    // task's identifier.
    bool take(uint64_t task) {
        std::lock_guard lock(mutex_);
        return tasks_.erase(task) > 0;
    }

private:
    // Guards tasks_, because redirects are marked on the delegate's side while completions may
    // take the mark from another thread.
    std::mutex mutex_;
    std::set<uint64_t> tasks_;
};

// One delegate class serves both kinds of session. Redirect checks apply to both, but upload
// notifications are posted only for the background session; foreground requests report through the
// completion handler built in send().
class ClientDelegate : public platform::net::URLSessionDelegate {
public:
    ClientDelegate(std::shared_ptr<RefusedRedirects> refused, bool background)
        : refused_(std::move(refused)), background_(background) {}

    std::optional<URLRequest> willPerformHTTPRedirection(URLSession &, URLSessionTask &task,
                                                         const platform::net::HTTPURLResponse &,
                                                         URLRequest next) override {
        if (PLRAcceptablePortalURL(next.url()))
            return next;
        // Marked before the redirect is refused, so that the completion which follows finds the
        // mark and reports an unsupported URL rather than the redirect reply.
        refused_->add(task.taskIdentifier());
        return std::nullopt;
    }

    void didSendBodyData(URLSession &, URLSessionTask &task, int64_t, int64_t, int64_t) override {
        if (background_)
            platform::NotificationCenter::defaultCenter().post(PLRUploadProgressNotification, &task);
    }

    void didCompleteWithError(URLSession &, URLSessionTask &task,
                              const std::optional<platform::Error> &error) override {
        // Returns before touching the refusal mark: in a foreground session that mark belongs to
        // send()'s completion, which would miss it if it were taken here.
        if (!background_)
            return;
        std::optional<platform::Error> failure = error;
        // A refused redirect takes precedence over both the transport error and the status, since
        // the task may otherwise end with an ordinary redirect response.
        if (refused_->take(task.taskIdentifier()))
            failure = platform::net::urlError(platform::net::URLErrorUnsupportedURL,
                                              task.currentRequest().url().absoluteString());
        auto response = task.response();
        // The status is judged only when nothing failed earlier, so a transport error is never
        // replaced by an HTTP one. The reply body is not available here, hence the two empty
        // arguments.
        if (!failure && response && !plr_http::isSuccessStatus(response->statusCode()))
            failure = plr_http::httpError(*response, std::nullopt, std::nullopt);
        auto &center = platform::NotificationCenter::defaultCenter();
        if (failure)
            center.post(PLRUploadFailedNotification, &task,
                        platform::Value::dictionary({{PLRNotificationErrorKey, failure->toValue()}}));
        else
            center.post(PLRUploadSucceededNotification, &task);
    }

    void didFinishEventsForBackgroundURLSession(URLSession &) override {
        platform::NotificationCenter::defaultCenter().post(PLRBackgroundTasksDispatchedNotification);
    }

private:
    std::shared_ptr<RefusedRedirects> refused_;
    bool background_;
};

// Turns a scalar into its form text: true becomes "1", false "0", and reals take their shortest
// text. Kinds without a case of their own use their description; arrays and dictionaries are
// expanded by _keyValuePairsForKey before reaching this.
std::string describeForForm(const platform::Value &value) {
    switch (value.kind()) {
    case platform::Value::Kind::Text:
        return *value.asText();
    case platform::Value::Kind::Boolean:
        return *value.asBool() ? "1" : "0";
    case platform::Value::Kind::Integer:
        return std::to_string(*value.asInt64());
    case platform::Value::Kind::Unsigned:
        return std::to_string(*value.asUInt64());
    case platform::Value::Kind::Real:
        return platform::shortestRealText(*value.asDouble());
    default:
        return value.description();
    }
}

// Dictionary keys in the order the form body lists them: case-insensitively ascending.
std::vector<const std::pair<const std::string, platform::Value> *>
sortedEntries(const platform::Value::Dictionary &d) {
    // Holds pointers into the dictionary to avoid copying values, so the dictionary must outlive
    // the result and stay unmodified.
    std::vector<const std::pair<const std::string, platform::Value> *> entries;
    entries.reserve(d.size());
    for (const auto &entry : d)
        entries.push_back(&entry);
    // A stable sort keeps keys that differ only in case, such as "a" and "A", in the dictionary's
    // own order, so the body is the same on each run.
    std::stable_sort(entries.begin(), entries.end(), [](const auto *a, const auto *b) {
        return platform::caseInsensitiveCompare(a->first, b->first) < 0;
    });
    return entries;
}

platform::Error encodingError(const char *reason) {
    return platform::Error::make(platform::kGeneralErrorDomain, platform::kPropertyListWriteInvalidError,
                                 reason);
}

} // namespace

// The refusal set is shared by the delegate and by each pending completion, so it stays alive as
// long as one of them needs it.
struct PLRHTTPClient::Private {
    platform::net::URLSessionRef session;
    std::shared_ptr<RefusedRedirects> refused = std::make_shared<RefusedRedirects>();
};

std::shared_ptr<PLRHTTPClient> PLRHTTPClient::make(PLRHTTPClientType type) {
    return std::shared_ptr<PLRHTTPClient>(new PLRHTTPClient(type));
}

// Any type other than background is treated as the default one. The session is built once here, so
// headers and limits set on the configuration apply to every request of this client.
PLRHTTPClient::PLRHTTPClient(PLRHTTPClientType type)
    : type_(type == PLRHTTPClientTypeBackground ? PLRHTTPClientTypeBackground : PLRHTTPClientTypeDefault),
      private_(std::make_shared<Private>()) {
    bool background = type_ == PLRHTTPClientTypeBackground;
    platform::net::URLSessionConfiguration configuration;
    if (background) {
        // A background session is known by its identifier, so the application's bundle identifier
        // is used; the error domain stands in when there is no bundle or its identifier is empty.
        auto bundle = PLRApplicationBundle();
        std::string identifier = bundle ? bundle->bundleIdentifier().value_or("") : "";
        configuration = platform::net::URLSessionConfiguration::backgroundSessionConfiguration(
            identifier.empty() ? std::string(PLRErrorDomain) : identifier);
    } else {
        configuration = platform::net::URLSessionConfiguration::defaultSessionConfiguration();
        // Portal data changes between requests, so foreground loads go to the network instead of
        // accepting a locally cached reply.
        configuration.requestCachePolicy = platform::net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    }
    configuration.HTTPAdditionalHeaders = fixedHeaders();
    // Portal replies are JSON documents held whole in memory; a reply past this is refused, so a
    // hostile or broken portal cannot exhaust memory.
    configuration.maximumReplyLength = size_t(16) << 20;
    // Both sessions get a delegate: redirects must pass the plain-HTTP rule, and the background one
    // reports its uploads. The platform makes each its serial delegate queue.
    auto delegate = std::make_shared<ClientDelegate>(private_->refused, background);
    private_->session = URLSession::sessionWithConfiguration(std::move(configuration), delegate);
}

PLRHTTPClient::~PLRHTTPClient() = default;

platform::net::URLSessionRef PLRHTTPClient::session() const { return private_->session; }

// Reports on a global queue instead of calling back directly, so a caller never sees its error
// handler run before its own call has returned. Without a handler there is nothing to do.
void PLRHTTPClient::failUnsupportedURL(const std::string &url, PLRErrorHandler error) {
    if (!error)
        return;
    platform::Queue::global()->async([url, error = std::move(error)] {
        error(platform::net::urlError(platform::net::URLErrorUnsupportedURL, url));
    });
}

void PLRHTTPClient::dataForURLRequest(URLRequest request, PLRDataHandler success, PLRErrorHandler error) {
    send(std::move(request), std::move(success), std::move(error), false);
}

// Sends the stored request again with its original handlers. The replay flag is carried through to
// plr_http::failReply, which can thereby tell a second attempt from a first.
void PLRHTTPClient::replayBoxedRequest(const std::shared_ptr<PLRBoxedRequest> &box) {
    send(box->request(), box->successBlock(), box->errorBlock(), true);
}

// Common path of all data requests: check the URL, build the completion, create the task, record
// its identifier, then start it. The completion captures no pointer to the client, so it does not
// depend on the client still existing when the reply arrives.
void PLRHTTPClient::send(URLRequest request, PLRDataHandler success, PLRErrorHandler error, bool replay) {
    if (!PLRAcceptablePortalURL(request.url())) {
        failUnsupportedURL(request.url().absoluteString(), std::move(error));
        return;
    }
    // Started only after the URL check, because the matching endActivity runs in the completion;
    // an early return after this point would leave the indicator on.
    PLRNetworkActivityIndicator::startActivity();
    auto refused = private_->refused;
    // The completion has to exist before the task does, so it shares this cell and reads the
    // identifier from it later. The value 0 is only a placeholder until the task is created.
    auto taskID = std::make_shared<std::atomic<uint64_t>>(0);
    // A separate copy for logging and error reporting, since the request itself is moved into the
    // task.
    URLRequest sent = request;
    auto completion = [sent, success = std::move(success), error = std::move(error), replay, refused,
                       taskID](const platform::Data &body,
                               const std::shared_ptr<const platform::net::HTTPURLResponse> &response,
                               const std::optional<platform::Error> &transport) {
        PLRVNetworkLogger::logRequestWithURL(sent.url(), sent.HTTPMethod(), body, transport);
        PLRNetworkActivityIndicator::endActivity();
        // A refused redirect is turned into an unsupported-URL error here, whatever the transport
        // reported. It names the response's URL if there is a response, otherwise the URL first
        // requested.
        if (refused->take(taskID->load())) {
            auto refusal = platform::net::urlError(platform::net::URLErrorUnsupportedURL,
                                                   response ? response->url().absoluteString()
                                                            : sent.url().absoluteString());
            completeRequest(sent, body, response, refusal, success, error, replay);
            return;
        }
        completeRequest(sent, body, response, transport, success, error, replay);
    };
    auto task = private_->session->dataTaskWithRequest(std::move(request), std::move(completion));
    // Must precede resume(): once the task runs, the completion may read the identifier, and with
    // 0 it would miss the refusal mark.
    taskID->store(task->taskIdentifier());
    task->resume();
}

// Sorts an outcome into one of three ways: a transport failure goes to the error handler, a
// success status passes the body on, and any other status goes to plr_http::failReply with both
// handlers and the replay flag. Either handler may be empty.
void PLRHTTPClient::completeRequest(const URLRequest &request, const platform::Data &body,
                                    const std::shared_ptr<const platform::net::HTTPURLResponse> &response,
                                    const std::optional<platform::Error> &transportError,
                                    const PLRDataHandler &success, const PLRErrorHandler &error,
                                    bool replay) {
    std::optional<platform::Error> failure = transportError;
    // No error but also no response counts as a bad server response; this also guarantees that the
    // response is set when its status is read below.
    if (!failure && !response)
        failure =
            platform::net::urlError(platform::net::URLErrorBadServerResponse, request.url().absoluteString());
    if (failure) {
        if (error)
            error(*failure);
        return;
    }
    if (plr_http::isSuccessStatus(response->statusCode())) {
        if (success)
            success(body);
        return;
    }
    plr_http::failReply(request, *response, body, success, error, replay);
}

// Wraps a JSON handler as a data handler. The body is parsed first, and a parse failure goes to
// the error handler, so success only ever receives a valid document. An empty success handler
// gives an empty wrapper, and the body is then not parsed at all.
PLRDataHandler PLRHTTPClient::jsonSuccessHandler(PLRJSONHandler success, PLRErrorHandler error) {
    if (!success)
        return nullptr;
    return [success = std::move(success), error = std::move(error)](const platform::Data &body) {
        auto parsed = platform::json::read(body);
        if (!parsed.ok()) {
            if (error)
                error(parsed.error());
            return;
        }
        success(*parsed);
    };
}

void PLRHTTPClient::jsonForURLRequest(URLRequest request, PLRJSONHandler success, PLRErrorHandler error) {
    // The error handler is copied here and moved on the next line, because it serves two stages:
    // parsing, and the request itself. Moving it here would silence transport errors.
    PLRDataHandler onData = jsonSuccessHandler(std::move(success), error);
    dataForURLRequest(std::move(request), std::move(onData), std::move(error));
}

void PLRHTTPClient::jsonForURL(const platform::URL &url, PLRJSONHandler success, PLRErrorHandler error) {
    jsonForURLRequest(URLRequest(url), std::move(success), std::move(error));
}

void PLRHTTPClient::dataForURL(const platform::URL &url, PLRDataHandler success, PLRErrorHandler error) {
    dataForURLRequest(URLRequest(url), std::move(success), std::move(error));
}

void PLRHTTPClient::postToURL(const platform::URL &url, const std::optional<platform::Value> &parameters,
                              PLRParameterEncoding encoding, PLRDataHandler success, PLRErrorHandler error) {
    performHTTPMethod("POST", url, parameters, encoding, std::move(success), std::move(error));
}

void PLRHTTPClient::putToURL(const platform::URL &url, const std::optional<platform::Value> &parameters,
                             PLRParameterEncoding encoding, PLRDataHandler success, PLRErrorHandler error) {
    performHTTPMethod("PUT", url, parameters, encoding, std::move(success), std::move(error));
}

// Shared by POST and PUT. Parameters are encoded before anything is sent, so an encoding failure
// starts no request and is reported on a global queue, like an unsupported URL.
void PLRHTTPClient::performHTTPMethod(std::string method, const platform::URL &url,
                                      const std::optional<platform::Value> &parameters,
                                      PLRParameterEncoding encoding, PLRDataHandler success,
                                      PLRErrorHandler error) {
    URLRequest request(url);
    request.setHTTPMethod(std::move(method));
    auto body = bodyDataForParameters(parameters, encoding);
    if (!body.ok()) {
        if (error)
            platform::Queue::global()->async([error = std::move(error), e = body.error()] { error(e); });
        return;
    }
    // The outer result says whether encoding worked, the inner optional whether there is a body.
    // Without a body no Content-Type is set either.
    if (*body) {
        request.setHTTPBody(**body);
        request.setValue(contentTypeForParameterEncoding(encoding), "Content-Type");
    }
    dataForURLRequest(std::move(request), std::move(success), std::move(error));
}

void PLRHTTPClient::deleteResourceAtURL(const platform::URL &url, PLRDataHandler success,
                                        PLRErrorHandler error) {
    URLRequest request(url);
    request.setHTTPMethod("DELETE");
    dataForURLRequest(std::move(request), std::move(success), std::move(error));
}

// Creates an upload that reads its body from a file. Null means nothing was created: the URL is
// not acceptable, fileURL has no file path, or the path has no host equivalent. The caller must
// resume the returned task, and on a background client its outcome arrives as notifications, not
// through handlers.
platform::net::URLSessionTaskRef PLRHTTPClient::beginUploadWithRequest(URLRequest request,
                                                                       const platform::URL &fileURL) {
    if (!PLRAcceptablePortalURL(request.url()))
        return nullptr;
    auto devicePath = fileURL.filePath();
    if (!devicePath)
        return nullptr;
    // URLs carry paths as the device sees them, so the path is mapped to the host's file system
    // before the session opens it.
    auto hostPath = platform::device::hostPath(*devicePath);
    if (!hostPath.ok())
        return nullptr;
    // Left suspended: the caller records the task's identifier before any event of it can arrive.
    return private_->session->uploadTaskWithRequestFromFile(std::move(request), *hostPath);
}

// Lists the session's tasks by kind and answers through the handler, not a return value. An empty
// handler is tolerated.
void PLRHTTPClient::getOngoingTasks(std::function<void(const std::vector<platform::net::URLSessionTaskRef> &,
                                                       const std::vector<platform::net::URLSessionTaskRef> &,
                                                       const std::vector<platform::net::URLSessionTaskRef> &)>
                                        handler) {
    private_->session->getTasksWithCompletionHandler(
        [handler = std::move(handler)](const URLSession::Tasks &tasks) {
            if (handler)
                handler(tasks.dataTasks, tasks.uploadTasks, tasks.downloadTasks);
        });
}

// Has three outcomes: an error when the parameters do not suit the encoding, an empty optional
// when there is no body to send, or the encoded bytes.
platform::Result<std::optional<platform::Data>>
PLRHTTPClient::bodyDataForParameters(const std::optional<platform::Value> &parameters,
                                     PLRParameterEncoding encoding) {
    if (!parameters)
        return std::optional<platform::Data>();
    if (encoding == PLRParameterEncodingForm) {
        // Checked here because _formEncodedBodyForDictionary would quietly turn anything but a
        // dictionary into an empty body.
        if (!parameters->isDictionary())
            return encodingError("Form parameters must be a dictionary");
        return std::optional<platform::Data>(_formEncodedBodyForDictionary(*parameters));
    }
    if (encoding == PLRParameterEncodingJSON) {
        // Only containers are accepted at the top level, so a bare text or number is an error
        // rather than a JSON fragment.
        if (!parameters->isDictionary() && !parameters->isArray())
            return encodingError("JSON parameters must be an object or an array");
        auto text = platform::json::write(*parameters);
        if (!text.ok())
            return text.error();
        return std::optional<platform::Data>(platform::Data(text->begin(), text->end()));
    }
    // An encoding that is neither form nor JSON sends no body, even when parameters were given.
    return std::optional<platform::Data>();
}

// Everything but JSON gets the form type; performHTTPMethod asks only when a body exists, which
// means one of the two encodings was used.
std::string PLRHTTPClient::contentTypeForParameterEncoding(PLRParameterEncoding encoding) {
    return encoding == PLRParameterEncodingJSON ? "application/json; charset=utf-8"
                                                : "application/x-www-form-urlencoded; charset=utf-8";
}

// Flattens the dictionary into key=value pairs joined by "&". For example {"b": 1, "A": [true,
// "x"]} becomes A[]=1&A[]=x&b=1: keys sort without regard to case, while array elements keep their
// order.
platform::Data PLRHTTPClient::_formEncodedBodyForDictionary(const platform::Value &dictionary) {
    std::vector<std::string> pairs;
    if (const auto *d = dictionary.asDictionary())
        for (const auto *entry : sortedEntries(*d))
            for (auto &pair :
                 _keyValuePairsForKey(PLRStringByPercentEncodingForHTTP(entry->first), entry->second))
                pairs.push_back(std::move(pair));
    std::string text;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i)
            text += '&';
        text += pairs[i];
    }
    return platform::Data(text.begin(), text.end());
}

// Recurses through nested values, extending the key at each level: {"a": {"k": "v"}} gives a[k]=v.
// The key arrives already percent-encoded and must not be encoded again; the added brackets stay
// literal. An empty array or dictionary yields no pairs, so its key vanishes from the body.
std::vector<std::string> PLRHTTPClient::_keyValuePairsForKey(const std::string &encodedKey,
                                                             const platform::Value &value) {
    std::vector<std::string> pairs;
    auto append = [&pairs](std::vector<std::string> more) {
        for (auto &p : more)
            pairs.push_back(std::move(p));
    };
    if (const auto *d = value.asDictionary()) {
        for (const auto *entry : sortedEntries(*d))
            append(_keyValuePairsForKey(
                encodedKey + "[" + PLRStringByPercentEncodingForHTTP(entry->first) + "]", entry->second));
    } else if (const auto *a = value.asArray()) {
        for (const auto &element : *a)
            append(_keyValuePairsForKey(encodedKey + "[]", element));
    } else {
        pairs.push_back(encodedKey + "=" + PLRStringByPercentEncodingForHTTP(describeForForm(value)));
    }
    return pairs;
}

// Placed on the session configuration by the constructor, so individual requests need not set the
// API version or user agent.
platform::net::HeaderFields PLRHTTPClient::fixedHeaders() {
    return {{"X-SP-API", std::to_string(PLRPortalAPIVersion)}, {"User-Agent", userAgent()}};
}

std::string PLRHTTPClient::userAgent() {
    return userAgentFor(applicationVersion(), PLRSharedConstants::productVersion(),
                        PLRSharedConstants::swVers());
}

// Builds the text from its arguments alone, without reading the system. A missing value shows as
// "(null)": with no product version and build "7" the text ends in "(null) (Build 7))".
std::string PLRHTTPClient::userAgentFor(const std::string &applicationVersion,
                                        const std::optional<std::string> &productVersion,
                                        const std::optional<std::string> &build) {
    return "Plumora/" + applicationVersion + " (Velomar " + productVersion.value_or("(null)") + " (Build " +
           build.value_or("(null)") + "))";
}

// Prefers the short version and falls back to the bundle version. A value that is missing, empty
// or not text is skipped, and "Unknown" keeps the user agent well formed when neither key serves.
std::string PLRHTTPClient::applicationVersion() {
    auto bundle = PLRApplicationBundle();
    if (!bundle)
        return "Unknown";
    for (const char *key : {"CFBundleShortVersionString", "CFBundleVersion"})
        if (auto v = bundle->objectForInfoDictionaryKey(key); v && v->isText() && !v->asText()->empty())
            return *v->asText();
    return "Unknown";
}
