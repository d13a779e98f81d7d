// What travels with every payload: its envelope on the link, the send options a program gives, and
// the file name an incoming resource is stored under.
//
// Invariants: every reader checks what it reads (kinds, lengths, identifiers, priorities, sizes
// against the limits) and answers an error for anything else; nothing here opens or names a path
// beyond the one file name it makes safe.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tellis::link {

enum class PayloadKind { Message, Data, Resource, Protobuf };
const char *payloadKindName(PayloadKind kind);
std::optional<PayloadKind> payloadKindNamed(std::string_view name);

inline constexpr size_t kMaximumServiceNameLength = 100;
inline constexpr size_t kMaximumResourceNameLength = 255;
// Payloads at most this long go inside their envelope.
inline constexpr size_t kInlineLength = 64u << 10;

struct PayloadHeader {
    std::string guid;    // upper-case UUID text
    std::string service; // the service name, valid as a messaging name
    PayloadKind kind = PayloadKind::Message;
    int priority = 200;
    uint64_t size = 0;                     // bytes of the payload (the encoded dictionary, data, file)
    std::optional<platform::Data> bytes;   // the bytes themselves when they came inline
    std::optional<platform::Date> expires; // set only when the sender enforces its time-out remotely
    bool expectsResponse = false;
    std::string responseTo; // the payload this one answers, or empty
    bool wantsReceipt = false;
    platform::Value metadata; // resources: a dictionary (null otherwise)
    std::string resourceName; // resources: the sender's last path component
    int64_t protobufType = 0; // protobufs
    bool protobufIsResponse = false;
};

platform::Value headerBody(const PayloadHeader &header);
// Errors for anything malformed; `maximumResource` limits a resource's size, the message limit
// every other kind.
platform::Result<PayloadHeader> parseHeader(const platform::Value &body, uint64_t maximumResource);

bool isValidServiceName(std::string_view name);
bool isPriority(int64_t priority);

struct SendOptions {
    std::optional<double> timeout; // seconds
    bool enforceRemoteTimeout = false;
    bool localOnly = false;
    bool wantsReceipt = false;
    bool bypassBudget = false;
    bool mapTile = false;
    bool fireAndForget = false;
    bool expectsResponse = false;
    std::string peerResponseIdentifier;
};
// The options dictionary of a send (absent keys: defaults). Errors: a key of the wrong kind, a
// negative or non-finite time-out, a response identifier that is not a UUID.
platform::Result<SendOptions> parseSendOptions(const platform::Value &options);
platform::Value sendOptionsValue(const SendOptions &options);

// The name an incoming resource is stored under: the sender's last component with "/" and NUL made
// "_"; an empty name, "." and ".." become "resource"; cut to 255 bytes.
std::string incomingResourceName(std::string_view senderName);

} // namespace tellis::link
