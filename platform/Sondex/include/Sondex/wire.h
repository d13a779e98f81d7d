// What a host and an extension program say to each other over the program's service (named by the
// extension's identifier). A request is {"operation": <name>, "parameters": <dictionary>}; a reply
// is {"items": [...]}, {"value": <value>} or {"error": <text>}.
//
// Operations: "info" (the three provider properties), "isLoggingEnabled", "canEnableLogging",
// "enableLogging", "disableLogging", "attachmentList", "attachmentsWithParams" (the only one with
// parameters) and "attached", which the host sends once its handler has taken the last answer.
// An item is {"path": <device path>, "modificationDate": <date>, "creationDate": <date>,
// "deleteOnAttach": <boolean>} (dates absent for an undated file); a group is
// {"group": <name>, "root": <device path>, "items": [<item>...]}.
//
// Invariants: decoding checks every kind before anything is used. An answer the host accepts holds
// at most kMaximumItems items (groups counted by their items), every path absolute and written
// without ".", ".." or repeated separators, and no group inside a group; anything else is malformed
// as a whole.
#pragma once

#include <Sondex/attachment.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <string>
#include <vector>

namespace SDQWire {

inline constexpr const char *kOperationKey = "operation";
inline constexpr const char *kParametersKey = "parameters";
inline constexpr const char *kItemsKey = "items";
inline constexpr const char *kValueKey = "value";
inline constexpr const char *kErrorKey = "error";
inline constexpr const char *kPathKey = "path";
inline constexpr const char *kModificationDateKey = "modificationDate";
inline constexpr const char *kCreationDateKey = "creationDate";
inline constexpr const char *kDeleteOnAttachKey = "deleteOnAttach";
inline constexpr const char *kGroupKey = "group";
inline constexpr const char *kRootKey = "root";

inline constexpr const char *kLoggingConsentKey = "loggingConsent";
inline constexpr const char *kAllowUserAttachmentSelectionKey = "allowUserAttachmentSelection";
inline constexpr const char *kCanGenerateNewAttachmentKey = "canGenerateNewAttachment";

inline constexpr size_t kMaximumItems = 10000;

enum class Operation {
    Info,
    IsLoggingEnabled,
    CanEnableLogging,
    EnableLogging,
    DisableLogging,
    AttachmentList,
    AttachmentsWithParams,
    Attached,
};

const char *operationName(Operation operation);
std::optional<Operation> operationNamed(std::string_view name);

struct Request {
    Operation operation = Operation::Info;
    platform::Value parameters = platform::Value::dictionary();
};

// A request body; "parameters" must be a dictionary when present.
platform::Result<Request> decodeRequest(const platform::Value &body);
platform::Value encodeRequest(Operation operation,
                              platform::Value parameters = platform::Value::dictionary());

// The three provider properties of "info".
struct ExtensionInfo {
    bool loggingConsent = true;
    bool allowUserAttachmentSelection = false;
    bool canGenerateNewAttachment = false;
    bool operator==(const ExtensionInfo &) const = default;
};

platform::Value encodeItems(const SDQAttachmentArray &entries);
platform::Value encodeValue(platform::Value value);
platform::Value encodeError(std::string text);
platform::Value encodeInfo(const ExtensionInfo &info);

// An answer's items, groups flattened in order; malformed answers are errors (see the invariants),
// and so is an {"error"} reply.
platform::Result<std::vector<SDQAttachmentItemRef>> decodeItems(const platform::Value &reply);
platform::Result<platform::Value> decodeValue(const platform::Value &reply);
platform::Result<ExtensionInfo> decodeInfo(const platform::Value &reply);

} // namespace SDQWire
