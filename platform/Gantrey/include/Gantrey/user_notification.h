// System alerts ("user notifications"): a dialog made from a dictionary (header, message, button
// titles, text fields, options), held by gantreyd and answered on the device.
//
// Invariants: a waited alert ends answered (response 0 default, 1 alternate, 2 other, with the
// texts typed into its fields), cancelled (3: by cancel(), its time-out or the lock), or with
// gantreyd gone, which is a failure; only a live unanswered alert keeps a wait waiting.
#pragma once

#include <gantreyd/protocol.h>

#include <foundation/clock.h>
#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Gantrey {

// Dictionary keys.
inline constexpr const char *kGNTUserNotificationAlertHeaderKey = "AlertHeader";
inline constexpr const char *kGNTUserNotificationAlertMessageKey = "AlertMessage";
inline constexpr const char *kGNTUserNotificationDefaultButtonTitleKey = "DefaultButtonTitle";
inline constexpr const char *kGNTUserNotificationAlternateButtonTitleKey = "AlternateButtonTitle";
inline constexpr const char *kGNTUserNotificationOtherButtonTitleKey = "OtherButtonTitle";
inline constexpr const char *kGNTUserNotificationTextFieldTitlesKey = "TextFieldTitles"; // array of texts
inline constexpr const char *kGNTUserNotificationKeyboardTypesKey = "KeyboardTypes";     // array of integers
// Booleans: dismissed when the device locks (default true) / kept when it unlocks (default false).
inline constexpr const char *GNTUserNotificationDismissOnLock = gantreyd::kDismissOnLockOption;
inline constexpr const char *GNTUserNotificationDontDismissOnUnlock = gantreyd::kDontDismissOnUnlockOption;

// Flags.
inline constexpr uint64_t kGNTUserNotificationPlainAlertLevel = 0;
// The text field of index i is secure: this shifted left by i.
inline constexpr uint64_t kGNTUserNotificationSecureTextField = 0x10000;

// Responses.
inline constexpr uint64_t kGNTUserNotificationDefaultResponse = gantreyd::kResponseDefault;
inline constexpr uint64_t kGNTUserNotificationAlternateResponse = gantreyd::kResponseAlternate;
inline constexpr uint64_t kGNTUserNotificationOtherResponse = gantreyd::kResponseOther;
inline constexpr uint64_t kGNTUserNotificationCancelResponse = gantreyd::kResponseCancel;

class GNTUserNotification {
public:
    // Puts the alert up. `timeout` zero: none; it is cancelled once it passes. None, with `error`
    // (optional) set, when gantreyd refuses (EINVAL, EMFILE past 64 alerts) or cannot be reached
    // (ESRCH).
    static std::shared_ptr<GNTUserNotification> create(platform::Duration timeout, uint64_t flags,
                                                       const platform::Value &dictionary,
                                                       int32_t *error = nullptr);

    // Waits for the answer (`timeout` zero: for as long as the alert is up). 0 with the response in
    // `responseFlags`; ETIMEDOUT when the wait ran out first (the alert stays up); ESRCH when
    // gantreyd went away.
    int32_t receiveResponse(platform::Duration timeout, uint64_t *responseFlags);
    // The text typed into field `index` of an answered alert.
    std::optional<std::string> responseValue(size_t index) const;
    // Takes the alert down (its wait answers 3); non-zero when it is not up.
    int32_t cancel();
    uint64_t identifier() const { return identifier_; }

    explicit GNTUserNotification(uint64_t identifier) : identifier_(identifier) {}

private:
    uint64_t identifier_;
    mutable std::mutex mutex_;
    std::optional<uint64_t> response_;
    std::vector<std::string> fields_;
};

} // namespace Gantrey
