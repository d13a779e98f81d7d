/*
 * Carries one request from launch to a single completion call. launchMethodInvocation builds the
 * URL and a plist body and starts an invocation on the main run loop, which answers through
 * didFinishWithResult or didFailWithError. A readable reply goes to didReceiveResponse, which
 * picks didStopWithResponse or didStopWithError; the base versions of both end in
 * callCompletionBlockWithResponse, where completed_ lets just the first outcome through. Cancel
 * and foreground notifications cut in from outside. mutex_ guards the address, the blocks and the
 * invocation, and is released before a block or the invocation is called.
 */
#include "ZTMHTTPHandler.h"

#include "ZTMBaseLocale.h"
#include <Zenthra/ZTMAuthenticationRequest.h>

#include <ZTFLog.h>

#include <Panelry/application.h>
#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <foundation/plist.h>
#include <foundation/process.h>
#include <foundation/text.h>
#include <foundation/url.h>
#include <security/trust.h>

#include <algorithm>
#include <cmath>

using platform::Error;
using platform::Value;

namespace {

constexpr const char *kSeparator = "--------------------------------------------------";

std::string headerDescription(const std::vector<std::pair<std::string, std::string>> &header) {
    std::string out = "{";
    for (const auto &[k, v] : header)
        out += (out.size() > 1 ? ", " : "") + k + " = " + v;
    return out + "}";
}

// Seconds the value may have: a number, or a text read as a number.
int64_t integerValue(const Value &v) {
    if (auto i = v.asInt64())
        return *i;
    // Casting a double outside the int64_t range is undefined, so the value is clamped first: 1e19
    // becomes 9.2e18, just under the maximum of about 9.22e18. NaN and infinities give 0.
    if (auto d = v.asDouble())
        return std::isfinite(*d) ? static_cast<int64_t>(std::clamp(*d, -9.2e18, 9.2e18)) : 0;
    if (auto b = v.asBool())
        return *b ? 1 : 0;
    if (const std::string *t = v.asText())
        return platform::textIntegerValue(*t);
    return 0;
}

// Reads an entry that may be sent as text or as a number. Numbers pass through integerValue, so a
// fraction is cut off; a missing key or another kind of value gives null.
std::optional<std::string> textValue(const platform::Value::Dictionary &d, const char *key) {
    auto it = d.find(key);
    if (it == d.end())
        return std::nullopt;
    if (const std::string *t = it->second.asText())
        return *t;
    if (it->second.isNumber())
        return std::to_string(integerValue(it->second));
    return std::nullopt;
}

// Describes a value by its size alone, so that its content stays out of the log. Text counts in
// bytes, not characters.
std::string valueLength(const Value &v) {
    if (const std::string *t = v.asText())
        return "<" + std::to_string(t->size()) + " bytes>";
    if (const platform::Data *d = v.asData())
        return "<" + std::to_string(d->size()) + " bytes>";
    if (const auto *a = v.asArray())
        return "<array of " + std::to_string(a->size()) + ">";
    if (const auto *d = v.asDictionary())
        return "<dictionary of " + std::to_string(d->size()) + ">";
    return "<value>";
}

} // namespace

ZTMHTTPHandler::ZTMHTTPHandler() = default;

// The delegate is cleared before the cancel, so the invocation cannot call back into an object
// that is being destroyed.
ZTMHTTPHandler::~ZTMHTTPHandler() {
    cancelToken_.remove();
    foregroundToken_.remove();
    if (invocation_) {
        invocation_->setDelegate({});
        invocation_->cancel();
    }
}

void ZTMHTTPHandler::startObserving() {
    // shared_from_this needs an owning shared_ptr, so this cannot run from the constructor. The
    // observers hold a weak reference, otherwise a registration would keep the handler alive.
    std::weak_ptr<ZTMHTTPHandler> weak = shared_from_this();
    auto &center = platform::NotificationCenter::defaultCenter();
    cancelToken_ =
        center.addObserver(kZTMCancelRequestsNotification, nullptr, [weak](const platform::Notification &n) {
            auto self = weak.lock();
            // Only the controller that made this request may cancel it.
            if (self && n.object != nullptr && n.object == self->flowController_.load())
                self->requestWillCanceled();
        });
    foregroundToken_ = center.addObserver(Panelry::kApplicationWillEnterForegroundNotification, nullptr,
                                          [weak](const platform::Notification &) {
                                              if (auto self = weak.lock())
                                                  self->applicationWillEnterForeground();
                                          });
}

// Returns a copy taken under the lock, so a setAddress on another thread cannot change what the
// caller is reading.
std::optional<std::string> ZTMHTTPHandler::address() const {
    std::lock_guard lock(mutex_);
    return address_;
}

void ZTMHTTPHandler::setAddress(std::optional<std::string> address) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
}

std::vector<std::pair<std::string, std::string>> ZTMHTTPHandler::httpGETParameters() const {
    std::lock_guard lock(mutex_);
    return getParameters_;
}

void ZTMHTTPHandler::setHTTPGETParameters(std::vector<std::pair<std::string, std::string>> parameters) {
    std::lock_guard lock(mutex_);
    getParameters_ = std::move(parameters);
}

void ZTMHTTPHandler::setCompletionBlock(CompletionBlock block) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(block);
}

void ZTMHTTPHandler::setFinalizeBlock(FinalizeBlock block) {
    std::lock_guard lock(mutex_);
    finalize_ = std::move(block);
}

void ZTMHTTPHandler::setLauncher(Launcher launcher) {
    std::lock_guard lock(mutex_);
    launcher_ = std::move(launcher);
}

// The caller shares ownership, so the invocation stays valid for it even if finalizeInvocation
// drops the member meanwhile.
std::shared_ptr<ZTFHTTPMethodInvocation> ZTMHTTPHandler::methodInvocation() const {
    std::lock_guard lock(mutex_);
    return invocation_;
}

platform::Value::Dictionary ZTMHTTPHandler::httpRequestDictionary() const {
    Value::Dictionary body;
    // The first null value ends the body, and the fields after it are left out even when they have
    // values: for u = "en", m = null, n = "k" only u is sent. Subclasses must therefore order
    // their fields with care. If a key occurs twice, the first one stays.
    for (const auto &[key, value] : requestBody()) {
        if (!value)
            break;
        body.emplace(key, *value);
    }
    return {{"Header", Value(requestHeader())}, {"Request", Value(std::move(body))}};
}

// Null means the body could not be written as a plist; launchMethodInvocation then passes that
// null on as the method's body.
std::optional<platform::Data> ZTMHTTPHandler::httpPOSTBody() const {
    auto xml = platform::plist::write(Value(httpRequestDictionary()), platform::plist::Format::XML);
    if (!xml) {
        ZTF_LOG_ERROR("Error while creating request content: %@", xml.error());
        return std::nullopt;
    }
    platform::Data data = std::move(xml.value());
    // The body travels as text: it ends at its first null byte.
    data.erase(std::find(data.begin(), data.end(), uint8_t{0}), data.end());
    return data;
}

std::string
ZTMHTTPHandler::requestString(const std::vector<std::pair<std::string, std::string>> &parameters) {
    // Delimiters are taken out of the allowed set so that a value cannot split the query: "a&b"
    // goes out as "a%26b". Keys are added unescaped and have to be URL-ready already.
    static const auto allowed = platform::URLCharacterSet::queryAllowed().removing(":/?!$&'()*+,;=#[] ");
    std::string out;
    for (const auto &[key, value] : parameters) {
        if (!std::all_of(value.begin(), value.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return {}; // not ASCII: the whole query is dropped
        if (!out.empty())
            out += "&";
        out += key + "=" + platform::percentEncode(value, allowed);
    }
    return out;
}

std::optional<platform::URL>
ZTMHTTPHandler::urlWithRequest(const std::vector<std::pair<std::string, std::string>> &parameters) const {
    // An empty query, also one dropped for a non-ASCII value, leaves the bare address without a
    // "?". An unset address counts as empty and fails the scheme check below.
    std::string query = requestString(parameters);
    std::string base = address().value_or("");
    std::string text = query.empty() ? base : base + "?" + query;
    auto url = platform::URL::fromString(text);
    if (!url || !url->scheme()) {
        ZTF_LOG_ERROR("Failed to create url with address: %@, parameters: %@", base, query);
        return std::nullopt;
    }
    return url;
}

void ZTMHTTPHandler::launchMethodInvocation() {
    auto url = urlWithRequest(httpGETParameters());
    ZTF_LOG_DEBUG("method = %@", httpMethod());
    ZTF_LOG_DEBUG("header = %@", headerDescription(httpHeader()));
    ZTFHTTPMethod::HeaderFields fields;
    for (const auto &[k, v] : httpHeader())
        fields[k] = v;
    auto method = ZTFHTTPMethod::methodWithName(httpMethod(), fields, httpPOSTBody());
    double seconds = timeout();
    // A timeout below one second, 0 included, means unset and becomes 60 seconds for this launch;
    // the stored timeout is not changed.
    if (seconds < 1.0)
        seconds = 60.0;
    std::string shown = url ? url->absoluteString() : std::string("(null)");
    ZTF_LOG_INFO("Invoking method with URL = %@", shown);
    if (!url) {
        // Nothing can be sent: the request ends as a general failure.
        auto self = shared_from_this();
        // Goes through the virtual didStopWithError, as a failed transfer does. Code -1000 has no
        // text in convertToZTMError, so the caller gets the general code with this description.
        platform::Queue::performOnMainAndWait(
            [self] { self->didStopWithError(Error::make(platform::kURLErrorDomain, -1000, "bad URL")); });
        return;
    }
    // The invocation gets a weak reference to its delegate; a strong one would form a cycle with
    // invocation_.
    auto invocation =
        ZTFHTTPMethodInvocation::invocationWithMethod(method, *url, seconds, weak_from_this(), false);
    {
        std::lock_guard lock(mutex_);
        // Stored before the start, so that a cancel or a quick answer finds the invocation it has
        // to finalize.
        invocation_ = invocation;
    }
    platform::Queue::performOnMainAndWait([invocation] {
        ZTF_LOG_DEBUG("method invocation did start");
        invocation->scheduleInRunLoop(platform::RunLoop::current(), platform::RunLoop::kDefaultMode);
        invocation->invoke();
    });
}

void ZTMHTTPHandler::finalizeInvocation() {
    std::shared_ptr<ZTFHTTPMethodInvocation> invocation;
    {
        std::lock_guard lock(mutex_);
        // Taken out of the member under the lock, so a second call finds nothing and returns.
        invocation = std::move(invocation_);
        invocation_.reset();
    }
    if (!invocation)
        return;
    // This is the current thread's run loop, while the launch scheduled on the main one. The call
    // has to come from the main thread to undo that scheduling.
    invocation->unscheduleFromRunLoop(platform::RunLoop::current(), platform::RunLoop::kDefaultMode);
    invocation->setDelegate({});
}

// Stops the transfer and runs the finalize block but not the completion block. completed_ stays
// false, so a relaunched request can still deliver its outcome.
void ZTMHTTPHandler::cancelMethodInvocation() {
    if (auto invocation = methodInvocation())
        invocation->cancel();
    finalizeInvocation();
    FinalizeBlock finalize;
    {
        std::lock_guard lock(mutex_);
        finalize = finalize_;
    }
    if (finalize)
        finalize(shared_from_this());
}

void ZTMHTTPHandler::requestWillCanceled() {
    // Marked before the check on the main thread, so the handler counts as canceled even when no
    // invocation is there to stop.
    canceled_.store(true);
    auto self = shared_from_this();
    platform::Queue::performOnMainAndWait([self] {
        // Only a request on the wire is stopped here; one that is completing already ends as it is.
        if (!self->methodInvocation())
            return;
        ZTF_LOG_INFO("Request canceled. Method invocation is aborted");
        // The transfer is stopped and detached before the error is reported, so the completion
        // block sees a handler with nothing on the wire.
        self->methodInvocation()->cancel();
        self->finalizeInvocation();
        self->didStopWithError(ZTMMakeError(kZTMErrorCanceledByApplication, kZTMTextCanceledByApplication));
    });
}

void ZTMHTTPHandler::applicationWillEnterForeground() {
    auto invocation = methodInvocation();
    // A request that has not started, has finished or is already receiving its reply is left to
    // run its course.
    if (!invocation || !invocation->isWaitingForResponse())
        return;
    ZTF_LOG_INFO("Method invocation is waiting for respone. It should be relaunched");
    // The finalize block run by the cancel may release the last outside owner, so this reference
    // keeps the handler alive for the relaunch.
    auto self = shared_from_this();
    cancelMethodInvocation();
    relaunch();
}

void ZTMHTTPHandler::relaunch() {
    Launcher launcher;
    {
        std::lock_guard lock(mutex_);
        // A launcher takes over the whole start when one is set. Otherwise the virtual launch
        // runs, so a subclass prepares its request anew.
        launcher = launcher_;
    }
    if (launcher)
        launcher(shared_from_this());
    else
        launchMethodInvocation();
}

void ZTMHTTPHandler::didFinishWithResult(ZTFHTTPMethodInvocation &,
                                         const std::optional<platform::Data> &result) {
    // Keeps the handler alive to the end of the method, since the completion or finalize block may
    // drop its last owner.
    auto self = shared_from_this();
    ZTF_LOG_DEBUG("method invocation did finish with result = %@",
                  "<" + std::to_string(result ? result->size() : 0) + " bytes>");
    // Finalized before the reply is handled, because handling it may launch a new invocation,
    // which must not be the one cleared here.
    finalizeInvocation();
    Error error;
    auto response = responseWithData(result, &error);
    if (!response) {
        didStopWithError(error);
        return;
    }
    ZTF_LOG_DEBUG("%@", kSeparator);
    ZTF_LOG_DEBUG("%@", redactedDescription(*response));
    ZTF_LOG_DEBUG("%@", kSeparator);
    didReceiveResponse(*response);
}

void ZTMHTTPHandler::didFailWithError(ZTFHTTPMethodInvocation &, const platform::Error &error) {
    auto self = shared_from_this();
    ZTF_LOG_DEBUG("method invocation did finish with error = %@", error);
    finalizeInvocation();
    didStopWithError(error);
}

std::optional<platform::net::URLCredential>
ZTMHTTPHandler::credentialForProtectionSpace(ZTFHTTPMethodInvocation &,
                                             const platform::net::URLProtectionSpace &space) {
    ZTF_LOG_DEBUG("Protection space authentication is requested");
    ZTF_LOG_DEBUG("realm = %@", space.realm.value_or("(null)"));
    ZTF_LOG_DEBUG("authenticationMethod = %@", space.authenticationMethod);
    ZTF_LOG_DEBUG("protocol = %@", space.protocol);
    ZTF_LOG_DEBUG("host = %@ port = %d", space.host, space.port);
    ZTF_LOG_DEBUG("proxyType = %@", space.proxyType.value_or("(null)"));
    if (!space.receivesCredentialSecurely)
        ZTF_LOG_DEBUG("credentials would not be sent over a secure connection");
    // Other authentication methods, such as a password prompt, get no credential from here.
    if (space.authenticationMethod != platform::net::kURLAuthenticationMethodServerTrust ||
        !space.serverTrust)
        return std::nullopt;
    platform::security::TrustResult result = platform::security::TrustResult::Invalid;
    if (space.serverTrust->evaluate(&result) != 0)
        return std::nullopt;
    // These two results are accepted. The initial Invalid and the remaining results fall through
    // to null, as does an evaluation that returns nonzero.
    if (result == platform::security::TrustResult::Proceed ||
        result == platform::security::TrustResult::Unspecified)
        return platform::net::URLCredential::credentialForTrust(space.serverTrust);
    return std::nullopt;
}

// Takes the "Response" dictionary out of the plist root. Unreadable data gives an error in the
// library's own domain, which convertToZTMError returns unchanged. A readable plist without that
// dictionary gives server error -1, which becomes the general code with the malformed-response
// text as its reason.
std::optional<ZTMHTTPHandler::Response>
ZTMHTTPHandler::responseWithData(const std::optional<platform::Data> &data, platform::Error *error) {
    ZTF_LOG_INFO("Converting response data to dictionary...");
    // Null data is parsed as empty data, so a missing body takes the same path as any other.
    auto parsed = platform::plist::readValue(data.value_or(platform::Data{}));
    if (!parsed) {
        ZTF_LOG_ERROR("Error while creating dictionary: %@", parsed.error());
        if (error)
            *error = Error::make(kZenthraMobileErrorDomain, kZTMErrorCannotVerifyToken,
                                 parsed.error().localizedDescription());
        return std::nullopt;
    }
    if (const auto *root = parsed->asDictionary()) {
        auto it = root->find("Response");
        if (it != root->end() && it->second.isDictionary())
            return *it->second.asDictionary();
    }
    if (error) {
        *error = Error(ZTMHTTPHandler::kHTTPServerErrorDomain, -1);
        error->setInfo(platform::kLocalizedFailureReasonKey,
                       Value(ZTMBaseLocale::localizedString(kZTMTextMalformedResponse)));
    }
    return std::nullopt;
}

// A missing "ec" reads as 0, which didReceiveResponse takes as success.
int64_t ZTMHTTPHandler::errorCode(const Response &response) {
    auto it = response.find("ec");
    return it == response.end() ? 0 : integerValue(it->second);
}

// "em" becomes the description and "ed" the failure reason. convertToZTMError replaces the
// description for the codes it knows and carries the reason over.
platform::Error ZTMHTTPHandler::serverError(const Response &response) {
    Error error(ZTMHTTPHandler::kHTTPServerErrorDomain, errorCode(response));
    if (auto em = textValue(response, "em"))
        error.setInfo(platform::kLocalizedDescriptionKey, Value(*em));
    if (auto ed = textValue(response, "ed"))
        error.setInfo(platform::kLocalizedFailureReasonKey, Value(*ed));
    return error;
}

std::string ZTMHTTPHandler::redactedDescription(const Response &response) {
    // Entries outside this list are logged by size only, and so is a listed one that holds raw
    // data. A 1200-byte "dp" text shows as "dp = <1200 bytes>". A new response key stays hidden
    // until it is added here.
    static const std::vector<std::string> shown{"ec", "em", "ed", "t", "pid"};
    std::string out = "{";
    for (const auto &[key, value] : response) {
        out += out.size() > 1 ? "; " : " ";
        bool plain = std::find(shown.begin(), shown.end(), key) != shown.end() && !value.isData();
        out += key + " = " + (plain ? platform::format("%@", value) : valueLength(value));
    }
    return out + " }";
}

void ZTMHTTPHandler::didReceiveResponse(const Response &response) {
    if (errorCode(response) != 0) {
        Error error = serverError(response);
        ZTF_LOG_ERROR("Detected error in response. Error: %@, Message: %@, Description: %@", error.code(),
                      textValue(response, "em").value_or("(null)"),
                      textValue(response, "ed").value_or("(null)"));
        didStopWithError(error);
        return;
    }
    didStopWithResponse(response);
}

void ZTMHTTPHandler::didStopWithResponse(const Response &response) {
    callCompletionBlockWithResponse(response, std::nullopt);
}

void ZTMHTTPHandler::didStopWithError(const platform::Error &error) {
    // Conversion waits until this last step, because overrides such as the authentication retry
    // test the original error domain and code.
    callCompletionBlockWithResponse(std::nullopt, convertToZTMError(error));
}

void ZTMHTTPHandler::callCompletionBlockWithResponse(const std::optional<Response> &response,
                                                     const std::optional<platform::Error> &error) {
    // The completion block may release the last outside owner while the finalize block still needs
    // the handler.
    auto self = shared_from_this();
    CompletionBlock completion;
    FinalizeBlock finalize;
    {
        std::lock_guard lock(mutex_);
        // The first outcome wins: a cancel arriving after a delivered response finds the flag set
        // and calls neither block. Testing and setting it under one lock keeps two threads from
        // both getting through.
        if (completed_)
            return;
        completed_ = true;
        completion = completion_;
        finalize = finalize_;
    }
    // The blocks run outside the lock, so they can call methods of this handler that take it.
    // Finalize comes after completion.
    if (completion)
        completion(response, error);
    if (finalize)
        finalize(shared_from_this());
}

// Maps server and transport errors to the library's codes and localized texts. Server code -20209,
// for example, becomes kZTMErrorAccountDisabled with its text. An unlisted code keeps
// kZTMErrorGeneral and shows the original error's own description, so a server's "em" text can
// reach the user.
platform::Error ZTMHTTPHandler::convertToZTMError(const platform::Error &error) {
    if (error.domain() == kZenthraMobileErrorDomain)
        return error;
    int64_t code = kZTMErrorGeneral;
    std::optional<std::string> text;
    const int64_t c = error.code();
    auto among = [c](std::initializer_list<int64_t> codes) {
        return std::find(codes.begin(), codes.end(), c) != codes.end();
    };
    if (error.domain() == ZTMHTTPHandler::kHTTPServerErrorDomain) {
        // Only the text is set for -1, so the code stays kZTMErrorGeneral.
        if (c == -1) {
            text = kZTMTextOops;
        } else if (among({-80003, -20200, -20101})) {
            code = kZTMErrorWrongCredentials, text = kZTMTextWrongCredentials;
        } else if (among({-90005, -21515, -21093, -21092, -20105, -20104})) {
            code = kZTMErrorPasswordReset, text = kZTMTextPasswordReset;
        } else if (c == -21096) {
            code = kZTMErrorWrongClock, text = kZTMTextWrongClock;
        } else if (c == -20209) {
            code = kZTMErrorAccountDisabled, text = kZTMTextAccountDisabled;
        } else if (among({-90003, -90002, -90001, -90000})) {
            code = kZTMErrorCannotVerifyToken, text = kZTMTextCannotVerifyToken;
        }
    } else if (error.is(kZTFHTTPMethodInvocationErrorDomain, kZTFHTTPMethodInvocationErrorReplyTooLong)) {
        // A reply past the cap is no reply the library can read.
        code = kZTMErrorCannotVerifyToken, text = kZTMTextMalformedResponse;
    } else if (error.domain() == platform::kURLErrorDomain) {
        // -1009 is reported apart from the other connection codes, so the caller can tell offline
        // from a network failure.
        if (c == -1009) {
            code = kZTMErrorOffline, text = kZTMTextOffline;
        } else if (among({-1001, -1003, -1004, -1005, -1006, -1008})) {
            code = kZTMErrorNetwork, text = kZTMTextOops;
        }
    }
    Error out(kZenthraMobileErrorDomain, code);
    out.setInfo(platform::kLocalizedDescriptionKey,
                Value(text ? ZTMBaseLocale::localizedString(*text) : error.localizedDescription()));
    auto reason = error.userInfo().find(platform::kLocalizedFailureReasonKey);
    if (reason != error.userInfo().end())
        out.setInfo(platform::kLocalizedFailureReasonKey, reason->second);
    // The original error stays attached, since several source codes share one library code and
    // could not be told apart otherwise.
    out.setUnderlyingError(error);
    return out;
}

// ---- Ticket verification ----

std::shared_ptr<ZTMHTTPTicketVerificationHandler> ZTMHTTPTicketVerificationHandler::handlerWithRequest(
    std::shared_ptr<ZTMTicketVerificationRequestImpl> request) {
    auto h = handler<ZTMHTTPTicketVerificationHandler>();
    h->request_ = std::move(request);
    return h;
}

ZTMHTTPHandler::Fields ZTMHTTPTicketVerificationHandler::requestBody() const {
    auto text = [](const std::optional<std::string> &s) {
        return s ? std::optional<Value>(Value(*s)) : std::nullopt;
    };
    // The order decides what is sent, because the body ends at the first null: a request without
    // an appIDKey sends "u" and "m" but neither "st" nor "b".
    Fields fields{{"u", Value(platform::process::locale())}};
    // Without a request the body holds just the locale.
    if (!request_)
        return fields;
    auto appID = request_->appID();
    fields.emplace_back("m", appID ? std::optional<Value>(Value(*appID)) : std::nullopt);
    fields.emplace_back("n", text(request_->appIDKey()));
    fields.emplace_back("st", text(request_->token()));
    fields.emplace_back("b", text(request_->userName()));
    return fields;
}
