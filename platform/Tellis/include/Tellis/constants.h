// The names of the identity-messaging framework: destinations, priorities, send options, errors,
// limits, the daemon's service, the entitlements it checks, and the link configuration.
#pragma once

#include <cstdint>

namespace tellis {

// The destination naming the default paired device.
inline constexpr const char *TellisDefaultPairedDevice = "__tellis_default_paired_device__";
// Sender identifiers are this prefix and the device's identifier.
inline constexpr const char *kTellisFromIDPrefix = "device:";

// Priorities; each is a delivery channel of its own.
inline constexpr int TellisPrioritySync = 100;
inline constexpr int TellisPriorityDefault = 200;
inline constexpr int TellisPriorityUrgent = 300;

// ---- Send options (keys of the options dictionary; each key's text is its own name) ----
// Seconds (a number) after which an unconfirmed payload fails.
inline constexpr const char *TellisSendMessageOptionTimeoutKey = "TellisSendMessageOptionTimeoutKey";
// YES: the receiving daemon drops the payload when it arrives after the time-out.
inline constexpr const char *TellisSendMessageOptionEnforceRemoteTimeoutsKey =
    "TellisSendMessageOptionEnforceRemoteTimeoutsKey";
// YES: delivered only while the device is nearby (over the local link).
inline constexpr const char *TellisSendMessageOptionLocalDeliveryKey =
    "TellisSendMessageOptionLocalDeliveryKey";
// YES: a delivery receipt follows the receiving delegate call.
inline constexpr const char *TellisSendMessageOptionWantsClientAcknowledgementKey =
    "TellisSendMessageOptionWantsClientAcknowledgementKey";
inline constexpr const char *TellisSendMessageOptionBypassDeliveryBudgetKey =
    "TellisSendMessageOptionBypassDeliveryBudgetKey";
inline constexpr const char *TellisSendMessageOptionMapTileKey = "TellisSendMessageOptionMapTileKey";
// YES: fails at once when the device cannot be reached now instead of waiting for it.
inline constexpr const char *TellisSendMessageOptionFireAndForgetKey =
    "TellisSendMessageOptionFireAndForgetKey";
// YES: the receiver sees "expects response", and the payload's identifier as its outgoing response
// identifier.
inline constexpr const char *TellisSendMessageOptionExpectsPeerResponseKey =
    "TellisSendMessageOptionExpectsPeerResponseKey";
// The identifier of the payload this one answers; the receiver sees it as incoming response identifier.
inline constexpr const char *TellisSendMessageOptionPeerResponseIdentifierKey =
    "TellisSendMessageOptionPeerResponseIdentifierKey";

// ---- Errors ----
inline constexpr const char *TellisErrorDomain = "com.corvane.tellis.error";
enum TellisError : int64_t {
    TellisErrorNoAccount = 1,          // the program may not use the service
    TellisErrorRefused = 2,            // the daemon refused the send
    TellisErrorTimedOut = 3,           // not confirmed within the time-out
    TellisErrorNotPaired = 4,          // no paired device to send to
    TellisErrorInboxFull = 5,          // the receiver holds too much for the service
    TellisErrorTooLarge = 6,           // over the size limits
    TellisErrorDisconnected = 7,       // the link ended before the payload was confirmed
    TellisErrorDaemonRestarted = 8,    // the daemon ended before the payload was confirmed
    TellisErrorInvalidDestination = 9, // no linked device of that identifier
    TellisErrorBadRequest = 10,        // a request the daemon cannot read (an unreadable file...)
    TellisErrorInjectedFailure = 11,   // a test made the payload fail
    TellisErrorNotLinked = 12,         // the paired device is not reachable
    TellisErrorNotEntitled = 13,       // the program lacks the entitlement
    TellisErrorDaemonUnavailable = 14, // no daemon answered
};

// Largest file a resource send may carry (bytes); the daemon's preference of the same name lowers it.
inline constexpr const char *TellisMaxResourceBytes = "TellisMaxResourceBytes";
inline constexpr uint64_t kTellisDefaultMaxResourceBytes = 2ull << 30;
// Largest dictionary, data or protobuf payload (bytes of its encoded form).
inline constexpr uint64_t kTellisMaxMessageBytes = 16ull << 20;

// ---- The daemon ----
inline constexpr const char *kTellisDaemonServiceName = "com.corvane.tellisd";
// The daemon's preference domain (TellisMaxResourceBytes, the settings' topic and version).
inline constexpr const char *kTellisDaemonDomain = "com.corvane.tellisd";

// ---- Entitlements ----
// An array of the services the program may open.
inline constexpr const char *kTellisMessagingEntitlement = "com.corvane.private.tellis.messaging";
// Delivery statistics and the initial-sync marks.
inline constexpr const char *kTellisLocalPairingEntitlement = "com.corvane.private.tellis.localpairing";
// An array holding "about": the paired device's about information.
inline constexpr const char *kFarloSystemSettingsEntitlement = "com.corvane.farlosystemsettings";
// The test faults of `tellisctl`.
inline constexpr const char *kTellisFaultsEntitlement = "com.corvane.private.tellis.faults";

// ---- The link between two devices ----
// The phone listens here; the socket is 0600 in a 0700 folder.
inline constexpr const char *kTellisLinkSocketPath = "/run/tellis/link";
// The wrist's configuration: {"LinkPath": host path of the phone's link socket}.
inline constexpr const char *kTellisLinkConfigPath = "/etc/tellis/link.plist";
inline constexpr const char *kTellisLinkPathKey = "LinkPath";

} // namespace tellis
