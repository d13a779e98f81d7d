// The shared client, its preferences and state, and the JSON path from body to reply.
#include "VKRConnectionManager.h"

#include "VKRConnectionErrors.h"
#include "VKRDeviceIdentifier.h"
#include "VKRLogging.h"
#include "VKRRequestHeaders.h"
#include "VKRServerBase.h"

#include <foundation/bundle.h>
#include <foundation/json.h>
#include <foundation/preferences.h>
#include <foundation/process.h>

namespace Diagnostics {
namespace {

// Synchronises before each read, so a setting changed outside this process counts from the next
// request on and nothing is cached here.
std::optional<platform::Value> preference(std::string_view key) {
    platform::preferences::synchronize(kVKRDefaultsDomain);
    return platform::preferences::copyValue(key, kVKRDefaultsDomain);
}

std::optional<std::string> infoText(std::string_view key) {
    auto value = platform::Bundle::main()->objectForInfoDictionaryKey(key);
    if (!value || !value->asText())
        return std::nullopt;
    return *value->asText();
}

// Keeps a missing body, logged as "(null)", apart from one that is present but empty.
std::string bodyText(const std::optional<platform::Data> &body) {
    return body ? std::string(body->begin(), body->end()) : std::string("(null)");
}

platform::Value headersValue(const platform::net::HeaderFields &fields) {
    platform::Value::Dictionary dictionary;
    for (const auto &[name, value] : fields)
        dictionary[name] = platform::Value(value);
    return platform::Value(std::move(dictionary));
}

} // namespace

VKRConnectionManager &VKRConnectionManager::sharedInstance() {
    // Never released: completions may still run while the process exits.
    static auto *shared = new VKRConnectionManager();
    return *shared;
}

VKRConnectionManager::VKRConnectionManager()
    : clientStatusSerialQueue_(platform::Queue::serial("VKRClientStatusSerialQueue")) {}

VKRConnectionManager::~VKRConnectionManager() = default;

// ---- Preferences ----

platform::Result<platform::URL> VKRConnectionManager::getServerBaseURL() const {
    return VKRServerBaseURL(preference(kVKRServerKey), preference(kVKRCustomServerURLKey));
}

uint64_t VKRConnectionManager::getServerSelection() const {
    return VKRServerSelection(preference(kVKRServerKey));
}

std::optional<std::string> VKRConnectionManager::getCustomServerURL() const {
    auto value = preference(kVKRCustomServerURLKey);
    if (!value || !value->asText())
        return std::nullopt;
    return *value->asText();
}

// Gives 0 both for a missing level and for a value that cannot be read as an integer.
int64_t VKRConnectionManager::getLoggingSelection() const {
    auto value = preference(kVKRLogLevelKey);
    return value ? platform::preferences::readInteger(*value).value_or(0) : 0;
}

std::optional<std::string> VKRConnectionManager::getDiagnosticsVersion() const {
    return infoText("CFBundleShortVersionString");
}

std::optional<std::string> VKRConnectionManager::getDiagnosticsBuild() const {
    return infoText("CFBundleVersion");
}

// ---- State ----

std::optional<std::string> VKRConnectionManager::sessionIdStr() const {
    // Returns a copy made under the lock, so the caller's text stays valid when another thread
    // sets a new identifier.
    std::lock_guard lock(mutex_);
    return sessionIdStr_;
}

void VKRConnectionManager::setSessionIdStr(std::optional<std::string> identifier) {
    std::lock_guard lock(mutex_);
    sessionIdStr_ = std::move(identifier);
}

platform::QueueRef VKRConnectionManager::clientStatusSerialQueue() const {
    std::lock_guard lock(mutex_);
    return clientStatusSerialQueue_;
}

void VKRConnectionManager::setClientStatusSerialQueue(platform::QueueRef queue) {
    std::lock_guard lock(mutex_);
    clientStatusSerialQueue_ = std::move(queue);
}

// Makes the URL-loading transport on first use, and again after setTransport(nullptr). The
// creation happens under the lock, so two first callers get the same object; the field is mutable
// because this method is const.
std::shared_ptr<VKRTransport> VKRConnectionManager::transport() const {
    std::lock_guard lock(mutex_);
    if (!transport_)
        transport_ = VKRMakeURLSessionTransport();
    return transport_;
}

// cancelConnection and cancelTasksForDeviceID ask transport() anew, so after a swap they no longer
// reach exchanges started on the former one.
void VKRConnectionManager::setTransport(std::shared_ptr<VKRTransport> transport) {
    std::lock_guard lock(mutex_);
    transport_ = std::move(transport);
}

void VKRConnectionManager::setPreferredLanguagesForTesting(
    std::optional<std::vector<std::string>> languages) {
    std::lock_guard lock(mutex_);
    languages_ = std::move(languages);
}

std::vector<std::string> VKRConnectionManager::preferredLanguages() const {
    {
        // The block ends the lock before the platform is asked for its languages. An override that
        // is set but empty still counts and gives an empty list.
        std::lock_guard lock(mutex_);
        if (languages_)
            return *languages_;
    }
    return platform::process::languages();
}

// ---- Identifiers ----

bool VKRConnectionManager::isAcceptableSessionIdentifier(std::string_view identifier) {
    // The length is tested first, so the loop runs at most 128 times: 128 allowed characters pass
    // and 129 fail.
    if (identifier.empty() || identifier.size() > kVKRMaximumSessionIdentifierLength)
        return false;
    for (char c : identifier) {
        // Explicit ASCII ranges keep the result independent of the locale and refuse the bytes of
        // multi-byte characters. "a1_B-2.c" passes, while "a:b" stops at the colon.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// ---- Cancel ----

void VKRConnectionManager::cancelConnection() { transport()->cancelAll(); }

void VKRConnectionManager::cancelTasksForDeviceID(const std::string &deviceId) {
    // Exchanges sent without a device carry an empty tag, so an empty identifier must not be taken
    // as a selection.
    if (!deviceId.empty())
        transport()->cancelDevice(deviceId);
}

// ---- The JSON path ----

void VKRConnectionManager::failBeforeSending(Completion completion, platform::Error error) {
    // Goes through the transport's deliver instead of calling completion directly, so a caller
    // that holds a lock or is about to wait is not re-entered on its own thread.
    transport()->deliver(
        [completion = std::move(completion), error = std::move(error)] { completion(std::nullopt, error); });
}

// The base and the body are settled before a request is built; a failure of either goes to
// completion with its error and ends the call.
void VKRConnectionManager::sendToEndpoint(std::string_view endpoint, const platform::Value &body,
                                          Completion completion, std::string device) {
    auto base = getServerBaseURL();
    if (!base.ok()) {
        VKRLogf(kVKRLogError, "%@", base.error().description());
        return failBeforeSending(std::move(completion), base.error());
    }
    auto text = platform::json::write(body);
    if (!text.ok())
        return failBeforeSending(
            std::move(completion),
            VKRConnectionError(VKRConnectionJSONSerializationError, text.error().localizedDescription()));
    // Logging level, languages and session identifier are taken at this moment; later changes
    // affect only later requests.
    sendRequest(VKRJSONRequest(base->appendingPathComponent(endpoint), std::move(text).value(),
                               getLoggingSelection(), preferredLanguages(), sessionIdStr()),
                std::move(completion), std::move(device));
}

void VKRConnectionManager::sendRequest(std::optional<platform::net::URLRequest> request,
                                       Completion completion, std::string device) {
    if (!request) {
        VKRLogf(kVKRLogError, "No request specified!");
        return;
    }
    // VKRReply is narrowed to the reply and the error here; a caller that needs the rest uses
    // sendRequestForReply.
    sendRequestForReply(
        std::move(*request),
        [completion = std::move(completion)](VKRReply reply) { completion(reply.reply, reply.error); },
        std::move(device));
}

void VKRConnectionManager::sendRequestForReply(platform::net::URLRequest request,
                                               std::function<void(VKRReply)> completion, std::string device) {
    // The level is asked first so that the header dictionary and the body text are not built for
    // nothing. These lines must stay before start, which takes the request by move.
    if (VKRLog().accepts(kVKRLogDebug)) {
        VKRLogf(kVKRLogDebug, "Request Headers: %@", headersValue(request.allHTTPHeaderFields()));
        VKRLogf(kVKRLogDebug, "Request body: %@", bodyText(request.HTTPBody()));
    }
    transport()->start(
        std::move(request), std::move(device),
        [completion = std::move(completion)](
            const platform::Data &body, const std::shared_ptr<const platform::net::HTTPURLResponse> &response,
            const std::optional<platform::Error> &error) {
            // Asked again because the level may have changed by the time the reply arrives. The
            // response can be null, and then a default Value is logged in place of its headers.
            if (VKRLog().accepts(kVKRLogDebug)) {
                VKRLogf(kVKRLogDebug, "Response Headers: %@",
                        response ? headersValue(response->allHeaderFields()) : platform::Value());
                VKRLogf(kVKRLogDebug, "Response body: %@", std::string(body.begin(), body.end()));
            }
            completion(VKRReadReply(body, response.get(), error));
        });
}

bool VKRConnectionManager::validateResponse(const platform::Value &reply,
                                            std::optional<platform::Error> *error) {
    // Cleared on failure too, so the return value alone tells the caller the verdict.
    if (error)
        error->reset();
    return VKRReplyEnvelopeSucceeds(reply);
}

bool VKRConnectionManager::validResponseString(std::string_view text) {
    return VKRIsSuccessResponseString(text);
}

std::optional<std::string>
VKRConnectionManager::uuidHashFromString(const std::optional<std::string> &serial) {
    if (!serial)
        return std::nullopt;
    return VKRDeviceIdentifierForSerial(*serial);
}

} // namespace Diagnostics
