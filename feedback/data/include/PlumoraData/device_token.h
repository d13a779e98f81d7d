// PLRDeviceToken: the portal device token of each participant, one generic-password keychain item
// per (portal host, participant).
//
// Invariants: items are found by class, service (the portal base's host in lower case) and account
// (the participant identifier as decimal text); the label ("PLR_KEYCHAIN_LABEL" translated) is set
// when an item is added and takes no part in queries, so a changed translation still finds and
// replaces the item. Items are accessible after first unlock, on this device only. A keychain
// status other than success (or not-found where that is an answer) writes an error line with the
// status, never the token. Every failure is otherwise silent.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class PLRDeviceToken {
public:
    PLRDeviceToken() = delete;

    // The participant identifier is a JSON integer or its decimal text (12345 and "12345" address
    // the same item).
    static std::optional<std::string> fetchDeviceTokenForParticipantID(const platform::Value &participantID);
    static void setDeviceToken(std::string_view token, const platform::Value &participantID);
    static void clearDeviceTokenForParticipantID(const platform::Value &participantID);
    static void clearAllDeviceTokens();

    // Class and service; none without a portal base.
    static std::optional<platform::Value> _basicParameters();
    // The same with the account; none without a portal base or for an identifier of another kind.
    static std::optional<platform::Value> _queryForParticipantID(const platform::Value &participantID);
    static std::optional<std::string> accountForParticipantID(const platform::Value &participantID);
};
