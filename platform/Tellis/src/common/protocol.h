// What the messaging library and its daemon say to each other over "com.corvane.tellisd": requests
// {"op": …} from a program (most answered with a reply), and events {"event": …} from the daemon,
// each event with an "eventID" that the program acknowledges once its delegates have seen it.
#pragma once

namespace tellis::protocol {

// ---- Requests ----
inline constexpr const char *kOp = "op";
inline constexpr const char *kOpOpen = "open";       // service -> accounts, devices
inline constexpr const char *kOpSend = "send";       // -> identifier (or noIdentifier) | error
inline constexpr const char *kOpAck = "ack";         // eventID (no reply)
inline constexpr const char *kOpDevices = "devices"; // -> devices
inline constexpr const char *kOpPreferInfraWiFi = "preferInfraWiFi"; // value (no reply)
inline constexpr const char *kOpStats = "stats";                     // -> stats
inline constexpr const char *kOpSyncMark = "syncMark"; // mark ("started" | "completed"), success
inline constexpr const char *kOpRollKeys = "rollKeys"; // -> rolled (when the roll ends)
inline constexpr const char *kOpAbout = "about";       // -> about | error (or no reply at all)
inline constexpr const char *kOpSyncPreferences = "syncPreferences"; // request -> ok | error
inline constexpr const char *kOpFault = "fault";                     // fault, … -> ok | error
inline constexpr const char *kOpSent = "sent";                       // the sends the daemon accepted (tests)

// ---- Keys ----
inline constexpr const char *kService = "service";
inline constexpr const char *kAccounts = "accounts";
inline constexpr const char *kDevices = "devices";
inline constexpr const char *kError = "error";
inline constexpr const char *kKind = "kind";
inline constexpr const char *kPriority = "priority";
inline constexpr const char *kDestinations = "destinations";
inline constexpr const char *kOptions = "options";
inline constexpr const char *kBody = "body"; // a message's dictionary
inline constexpr const char *kData = "data"; // data and protobuf bytes
inline constexpr const char *kFile = "file"; // a resource's descriptor
inline constexpr const char *kName = "name"; // a resource's last path component
inline constexpr const char *kMetadata = "metadata";
inline constexpr const char *kProtobufType = "protobufType";
inline constexpr const char *kProtobufIsResponse = "protobufIsResponse";
inline constexpr const char *kIdentifier = "identifier";
inline constexpr const char *kNoIdentifier = "noIdentifier";
inline constexpr const char *kEventID = "eventID";
inline constexpr const char *kValue = "value";
inline constexpr const char *kMark = "mark";
inline constexpr const char *kSuccess = "success";
inline constexpr const char *kStats = "stats";
inline constexpr const char *kRolled = "rolled";
inline constexpr const char *kAbout = "about";
inline constexpr const char *kOk = "ok";
inline constexpr const char *kFault = "fault";
inline constexpr const char *kSent = "sent";

// ---- Events ----
inline constexpr const char *kEvent = "event";
inline constexpr const char *kEventIncoming = "incoming"; // kind, guid, fromID, context, payload keys
inline constexpr const char *kEventResult = "result";     // guid, success, error
inline constexpr const char *kEventReceipt = "receipt";   // guid, context
inline constexpr const char *kEventDevices = "devices";   // devices (not acknowledged)
inline constexpr const char *kGuid = "guid";
inline constexpr const char *kFromID = "fromID";
inline constexpr const char *kContext = "context";
inline constexpr const char *kPath = "path"; // an incoming resource's device path
inline constexpr const char *kOutgoingResponseIdentifier = "outgoingResponseIdentifier";
inline constexpr const char *kIncomingResponseIdentifier = "incomingResponseIdentifier";
inline constexpr const char *kExpectsPeerResponse = "expectsPeerResponse";

// A device in "devices": identifier, name, model, defaultPaired, connected, nearby, fromID.

} // namespace tellis::protocol
