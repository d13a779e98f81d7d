/*
 * Builds the upload and download token requests and takes the values out of their replies. Both
 * kinds share the topic, the signature and the common reply fields through their base type, and
 * add their own fields in messageBody. handleResponseDictionary stores the reply in the same
 * object, so whoever sent the message reads the token from it afterwards.
 */
#include <ZQKTransferAgent/token_requests.h>

#include <ZQKTransferAgent/logging.h>

namespace zqkagent {

using platform::Value;

namespace {

// Only warns: the field is left out of the body and the message is still built.
void missing(const std::string &key, const std::string &request) {
    logWarning("MessageDelivery", "Warning, missing " + key + " in " + request);
}

std::optional<std::string> text(const Value &response, std::string_view key) {
    if (const auto *t = response[key].asText())
        return *t;
    return std::nullopt;
}

std::string optionalText(const std::optional<std::string> &t) { return t ? *t : "(null)"; }

std::string bytes(const std::optional<platform::Data> &d) {
    return d ? "<" + std::to_string(d->size()) + " bytes>" : "(null)";
}

} // namespace

// A response is asked for because the token comes back in it. The topic is read once, at
// construction, so a later change in the settings does not reach an existing message.
GVRQuilletRequestBlocvaultToken::GVRQuilletRequestBlocvaultToken() {
    setTopic(tellis::TellisServiceSettings::sharedInstance().lastTopic());
    setWantsResponse(true);
}

void GVRQuilletRequestBlocvaultToken::addSignature(Value &body) const {
    if (signature)
        body.set("mS", Value(*signature));
    else
        missing("mS", description());
}

// A field that is absent or not text leaves the earlier value in place, so this never clears
// anything.
void GVRQuilletRequestBlocvaultToken::takeCommonResponse(const Value &response) {
    if (auto token = text(response, "mA"))
        responseAuthToken = token;
    if (auto requestor = text(response, "mU"))
        responseRequestorID = requestor;
}

Value GVRQuilletRequestBlocvaultUploadToken::messageBody() const {
    Value body = TellisMessage::messageBody();
    addSignature(body);
    if (length)
        body.set("mL", Value::unsignedInteger(*length));
    else
        missing("mL", description());
    return body;
}

// The upload reply has one field more than the download reply, the request URL under "mR".
void GVRQuilletRequestBlocvaultUploadToken::handleResponseDictionary(const Value &response) {
    takeCommonResponse(response);
    if (auto url = text(response, "mR"))
        responseRequestURL = url;
}

// Copies as the concrete type, so the upload fields are kept behind the base pointer.
std::unique_ptr<tellis::TellisMessage> GVRQuilletRequestBlocvaultUploadToken::copy() const {
    return std::make_unique<GVRQuilletRequestBlocvaultUploadToken>(*this);
}

// This text ends up in logs, so the token is shown only as present or absent and the signature
// only by its size, for example "<64 bytes>".
std::string GVRQuilletRequestBlocvaultUploadToken::description() const {
    return "<GVRQuilletRequestBlocvaultUploadToken topic=" + topic() + " signature=" + bytes(signature) +
           " length=" + (length ? std::to_string(*length) : "(null)") +
           " token=" + (responseAuthToken ? "<redacted>" : "(null)") +
           " url=" + optionalText(responseRequestURL) + " requestor=" + optionalText(responseRequestorID) +
           ">";
}

// Starts from the base body and adds to it, so whatever TellisMessage puts there is kept.
Value GVRQuilletRequestBlocvaultDownloadToken::messageBody() const {
    Value body = TellisMessage::messageBody();
    if (owner)
        body.set("mO", *owner);
    else
        missing("mO", description());
    addSignature(body);
    return body;
}

void GVRQuilletRequestBlocvaultDownloadToken::handleResponseDictionary(const Value &response) {
    takeCommonResponse(response);
}

std::unique_ptr<tellis::TellisMessage> GVRQuilletRequestBlocvaultDownloadToken::copy() const {
    return std::make_unique<GVRQuilletRequestBlocvaultDownloadToken>(*this);
}

std::string GVRQuilletRequestBlocvaultDownloadToken::description() const {
    return "<GVRQuilletRequestBlocvaultDownloadToken topic=" + topic() + " owner=" + optionalText(owner) +
           " signature=" + bytes(signature) + " token=" + (responseAuthToken ? "<redacted>" : "(null)") +
           " requestor=" + optionalText(responseRequestorID) + ">";
}

} // namespace zqkagent
