// Envelopes, send options and incoming file names.
#include <TellisDaemon/envelope.h>

#include <Tellis/constants.h>

#include <foundation/uuid.h>

#include <cctype>
#include <cmath>

namespace tellis::link {

using namespace platform;

namespace {

Error envelopeError(const std::string &text) {
    return Error::make(TellisErrorDomain, TellisErrorBadRequest, text);
}

// Parsing and printing must give back the same text, so only the canonical spelling passes.
// Identifiers can then be compared as plain strings.
bool isGuid(const std::string &text) {
    auto uuid = UUID::fromString(text);
    return uuid && uuid->uuidString() == text;
}

// A boolean option: absent is NO; anything but a boolean or a number is an error.
Result<bool> flag(const Value &options, const char *key) {
    const Value *v = options.find(key);
    if (!v)
        return false;
    // A true boolean is used as it is; otherwise a number counts as set when it is not zero, so 0
    // is NO and 2 is YES.
    if (auto b = v->asBool())
        return *b;
    if (auto n = v->asDouble())
        return *n != 0;
    return envelopeError(std::string("the option ") + key + " is not a boolean");
}

} // namespace

const char *payloadKindName(PayloadKind kind) {
    switch (kind) {
    case PayloadKind::Message:
        return "message";
    case PayloadKind::Data:
        return "data";
    case PayloadKind::Resource:
        return "resource";
    case PayloadKind::Protobuf:
        return "protobuf";
    }
    return "message";
}

// Searches through payloadKindName(), so both directions share one set of names. A new kind must
// be added to this list as well as to the switch, or its envelopes will be refused on arrival.
std::optional<PayloadKind> payloadKindNamed(std::string_view name) {
    for (PayloadKind kind :
         {PayloadKind::Message, PayloadKind::Data, PayloadKind::Resource, PayloadKind::Protobuf})
        if (name == payloadKindName(kind))
            return kind;
    return std::nullopt;
}

// Allows letters, digits, dots, hyphens and underscores, but no leading dot: "a.b" passes, while
// ".a" and "a/b" do not.
bool isValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > kMaximumServiceNameLength || name.front() == '.')
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

bool isPriority(int64_t priority) {
    return priority == TellisPrioritySync || priority == TellisPriorityDefault ||
           priority == TellisPriorityUrgent;
}

// Optional fields are written only when set, and parseHeader() reads a missing one as false or
// empty. The keys and types here must stay in step with that function.
Value headerBody(const PayloadHeader &h) {
    Value body = Value::dictionary({{"g", h.guid},
                                    {"s", h.service},
                                    {"k", payloadKindName(h.kind)},
                                    {"p", h.priority},
                                    {"z", Value::unsignedInteger(h.size)}});
    if (h.bytes)
        body.set("b", Value(*h.bytes));
    if (h.expires)
        body.set("x", Value(*h.expires));
    if (h.expectsResponse)
        body.set("er", true);
    if (!h.responseTo.empty())
        body.set("rt", h.responseTo);
    if (h.wantsReceipt)
        body.set("wr", true);
    if (h.kind == PayloadKind::Resource) {
        // The receiver refuses a resource whose metadata is not a dictionary, so unset metadata
        // goes out as an empty one.
        body.set("m", h.metadata.isDictionary() ? h.metadata : Value::dictionary());
        body.set("n", h.resourceName);
    }
    if (h.kind == PayloadKind::Protobuf) {
        body.set("pt", h.protobufType);
        body.set("pr", h.protobufIsResponse);
    }
    return body;
}

// Checks each field before storing it and stops at the first fault, so a caller gets either a
// complete header or an error. The kind is read before the size because the size limit depends on
// it.
Result<PayloadHeader> parseHeader(const Value &body, uint64_t maximumResource) {
    PayloadHeader h;
    const std::string *guid = body["g"].asText();
    if (!guid || !isGuid(*guid))
        return envelopeError("an envelope without its identifier");
    h.guid = *guid;
    const std::string *service = body["s"].asText();
    if (!service || !isValidServiceName(*service))
        return envelopeError("an envelope without a valid service");
    h.service = *service;
    auto kind = payloadKindNamed(body["k"].textOr());
    if (!kind)
        return envelopeError("an envelope of an unknown kind");
    h.kind = *kind;
    auto priority = body["p"].asInt64();
    if (!priority || !isPriority(*priority))
        return envelopeError("an envelope of an unknown priority");
    // The narrowing loses nothing, since isPriority() admits just the three known values.
    h.priority = static_cast<int>(*priority);
    auto size = body["z"].asUInt64();
    if (!size)
        return envelopeError("an envelope without its size");
    h.size = *size;
    const uint64_t limit = h.kind == PayloadKind::Resource ? maximumResource : kTellisMaxMessageBytes;
    if (h.size > limit)
        return envelopeError("an envelope over the size limit");
    if (const Value *bytes = body.find("b")) {
        // Inline bytes must be the whole payload: an envelope that states size 5 and carries 4
        // bytes is refused. Without inline bytes any size within the limit is accepted here, and
        // the content is expected in chunks.
        if (!bytes->isData() || bytes->asData()->size() != h.size || h.size > kInlineLength)
            return envelopeError("inline bytes that do not match the envelope");
        h.bytes = *bytes->asData();
    }
    if (const Value *expires = body.find("x")) {
        if (!expires->isDate())
            return envelopeError("an expiry that is not a date");
        h.expires = expires->asDate();
    }
    h.expectsResponse = body["er"].asBool().value_or(false);
    if (const Value *responseTo = body.find("rt")) {
        // A missing response identifier is fine, but one that is present must be canonical, as it
        // has to match the identifier of an earlier payload.
        if (!responseTo->isText() || !isGuid(*responseTo->asText()))
            return envelopeError("a response identifier that is not one");
        h.responseTo = *responseTo->asText();
    }
    h.wantsReceipt = body["wr"].asBool().value_or(false);
    if (h.kind == PayloadKind::Resource) {
        h.metadata = body["m"];
        if (!h.metadata.isDictionary())
            return envelopeError("resource metadata that is not a dictionary");
        const std::string *name = body["n"].asText();
        if (!name || name->size() > kMaximumResourceNameLength)
            return envelopeError("a resource without a usable name");
        h.resourceName = *name;
    }
    if (h.kind == PayloadKind::Protobuf) {
        auto type = body["pt"].asInt64();
        // The type must fit in 16 bits: 0 and 65535 pass, -1 and 65536 do not.
        if (!type || *type < 0 || *type > 0xffff)
            return envelopeError("a protobuf without its type");
        h.protobufType = *type;
        h.protobufIsResponse = body["pr"].asBool().value_or(false);
    }
    return h;
}

// Null means all defaults. Otherwise the known options are checked one by one, and the first with
// a wrong type fails the whole set; keys not looked up here are ignored.
Result<SendOptions> parseSendOptions(const Value &options) {
    SendOptions o;
    if (options.isNull())
        return o;
    if (!options.isDictionary())
        return envelopeError("send options that are not a dictionary");
    if (const Value *timeout = options.find(TellisSendMessageOptionTimeoutKey)) {
        auto seconds = timeout->asDouble();
        // Zero is allowed. Infinity and NaN are refused, since neither gives a usable deadline.
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
            return envelopeError("a time-out that is not a number of seconds");
        o.timeout = *seconds;
    }
    PLATFORM_TRY_ASSIGN(o.enforceRemoteTimeout,
                        flag(options, TellisSendMessageOptionEnforceRemoteTimeoutsKey));
    PLATFORM_TRY_ASSIGN(o.localOnly, flag(options, TellisSendMessageOptionLocalDeliveryKey));
    PLATFORM_TRY_ASSIGN(o.wantsReceipt, flag(options, TellisSendMessageOptionWantsClientAcknowledgementKey));
    PLATFORM_TRY_ASSIGN(o.bypassBudget, flag(options, TellisSendMessageOptionBypassDeliveryBudgetKey));
    PLATFORM_TRY_ASSIGN(o.mapTile, flag(options, TellisSendMessageOptionMapTileKey));
    PLATFORM_TRY_ASSIGN(o.fireAndForget, flag(options, TellisSendMessageOptionFireAndForgetKey));
    PLATFORM_TRY_ASSIGN(o.expectsResponse, flag(options, TellisSendMessageOptionExpectsPeerResponseKey));
    if (const Value *peer = options.find(TellisSendMessageOptionPeerResponseIdentifierKey)) {
        if (!peer->isText() || !isGuid(*peer->asText()))
            return envelopeError("a peer response identifier that is not a payload identifier");
        o.peerResponseIdentifier = *peer->asText();
    }
    return o;
}

// The reverse of parseSendOptions(). Flags that are off are left out, which reads back the same
// because flag() takes an absent option as NO.
Value sendOptionsValue(const SendOptions &o) {
    Value v = Value::dictionary();
    if (o.timeout)
        v.set(TellisSendMessageOptionTimeoutKey, *o.timeout);
    auto put = [&](const char *key, bool on) {
        if (on)
            v.set(key, true);
    };
    put(TellisSendMessageOptionEnforceRemoteTimeoutsKey, o.enforceRemoteTimeout);
    put(TellisSendMessageOptionLocalDeliveryKey, o.localOnly);
    put(TellisSendMessageOptionWantsClientAcknowledgementKey, o.wantsReceipt);
    put(TellisSendMessageOptionBypassDeliveryBudgetKey, o.bypassBudget);
    put(TellisSendMessageOptionMapTileKey, o.mapTile);
    put(TellisSendMessageOptionFireAndForgetKey, o.fireAndForget);
    put(TellisSendMessageOptionExpectsPeerResponseKey, o.expectsResponse);
    if (!o.peerResponseIdentifier.empty())
        v.set(TellisSendMessageOptionPeerResponseIdentifierKey, o.peerResponseIdentifier);
    return v;
}

// Turns the name a sender chose into a single path component. A slash would start another folder
// and a NUL would end the path early, so both become underscores: "a/b" gives "a_b".
std::string incomingResourceName(std::string_view senderName) {
    std::string name(senderName);
    for (char &c : name)
        if (c == '/' || c == '\0')
            c = '_';
    if (name.size() > kMaximumResourceNameLength) {
        name.resize(kMaximumResourceNameLength);
        // Never end inside a UTF-8 sequence.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
            name.pop_back();
        // After the continuation bytes are gone, a non-ASCII byte left at the end is the lead byte
        // of that same character. If "é" (C3 A9) is cut after C3, the C3 is removed here; if both
        // bytes fitted, the whole character still goes.
        if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80))
            name.pop_back();
    }
    // The two dot names stand for the folder itself and its parent, so they cannot name a file.
    // This comes last because cutting the name can leave it empty.
    if (name.empty() || name == "." || name == "..")
        return "resource";
    return name;
}

} // namespace tellis::link
