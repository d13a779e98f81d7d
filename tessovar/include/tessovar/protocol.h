// The proxy's host messages, error codes, posted notification and the two tables of property keys
// it answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessovar {

inline constexpr const char *kServiceName = "com.corvane.tessovar";
// The messaging service whose device list and nearness the listener follows; nothing is sent on it.
inline constexpr const char *kTellisServiceName = "com.corvane.private.tinsmel.tessovar";
inline constexpr const char *kPairedDeviceNameChangedNotification =
    "com.corvane.mobile.brevock.paired_device_name_changed";
inline constexpr const char *kListenerQueueLabel = "com.corvane.tessovar.listener";

inline constexpr const char *kCommandKey = "Command";
inline constexpr const char *kGetDeviceRegistry = "GetDeviceRegistry";
inline constexpr const char *kGetValueFromRegistry = "GetValueFromRegistry";
inline constexpr const char *kStartListeningForDevices = "StartListeningForDevices";
inline constexpr const char *kGetValuePellitUDIDKey = "GetValuePellitUDIDKey";
inline constexpr const char *kGetValueKeyKey = "GetValueKeyKey";
inline constexpr const char *kPairedDevicesArrayKey = "PairedDevicesArray";
inline constexpr const char *kRetrievedValueDictionaryKey = "RetrievedValueDictionary";
inline constexpr const char *kPellitAttach = "PellitAttach";
inline constexpr const char *kPellitDetach = "PellitDetach";
inline constexpr const char *kPellitUDIDKey = "PellitUDIDKey";
inline constexpr const char *kErrorKey = "Error";

inline constexpr const char *kNoInitialMessage = "NoInitialMessage";
inline constexpr const char *kNoCommandInMessage = "NoCommandInMessage";
inline constexpr const char *kUnsupportedCommand = "UnsupportedCommand";
inline constexpr const char *kNoPairedCuffets = "NoPairedCuffets";
inline constexpr const char *kMalformedCommand = "MalformedCommand";
inline constexpr const char *kNoMatchingCuffet = "NoMatchingCuffet";
inline constexpr const char *kTimeoutReply = "TimeoutReply";
inline constexpr const char *kErrorReply = "ErrorReply";
inline constexpr const char *kUnexpectedReply = "UnexpectedReply";
inline constexpr const char *kUnsupportedCuffetKey = "UnsupportedCuffetKey";
inline constexpr const char *kNoSocket = "NoSocket";

// The registry property a host key reads (15 keys), or none.
std::optional<std::string> registryPropertyForKey(std::string_view hostKey);
// The wrist settings key a host key reads (3 keys), or none.
std::optional<std::string> settingsKeyForKey(std::string_view hostKey);

} // namespace tessovar
