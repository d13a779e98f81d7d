// The bad-credentials alert: a system alert whose default button carries the cancel text and whose
// alternate button opens the account's settings. The wait ends after "AlertTimeout" of
// "com.corvane.Soltrane" (600 s on the platform clock); an alert left unanswered is taken down and
// counts as dismissed.
#include "renewal.h"

#include <Gantrey/user_notification.h>
#include <appregistry/workspace.h>

#include <foundation/preferences.h>

#include <thread>

namespace Soltrane {

using namespace accounts;
using platform::log::Level;

namespace {

// The "Localizable" table's English entries.
constexpr const char *kAlertTitleFormat = "Your password for \"%@\" is incorrect";
constexpr const char *kAlertSettingsTitle = "Settings";
constexpr const char *kAlertCancelTitle = "Cancel";

std::string formatTitle(const std::string &username) {
    std::string title = kAlertTitleFormat;
    if (auto at = title.find("%@"); at != std::string::npos)
        title.replace(at, 2, username);
    return title;
}

platform::Duration alertTimeout() {
    auto value = platform::preferences::copyValue(kAlertTimeoutKey, kSoltraneDomain);
    const int64_t seconds = value ? value->asInt64().value_or(600) : 600;
    return platform::seconds(seconds > 0 ? seconds : 600);
}

std::string settingsURL(const ACAccount &account) {
    return "prefs:root=ACCOUNT_SETTINGS&path=" + account.identifier + "&krnGoogleAction=showAuthSheet";
}

// Puts the alert up and waits for its answer on a thread of its own; `completion` gets the
// response flags (3 when it was dismissed, could not be shown, or timed out).
void showUserAlert(const std::string &title, const std::string &message, const std::string &cancelButtonTitle,
                   const std::string &otherButtonTitle, std::function<void(uint64_t)> completion) {
    platform::Value::Dictionary fields{
        {Gantrey::kGNTUserNotificationAlertHeaderKey, platform::Value(title)},
        {Gantrey::kGNTUserNotificationDefaultButtonTitleKey, platform::Value(cancelButtonTitle)},
        {Gantrey::kGNTUserNotificationAlternateButtonTitleKey, platform::Value(otherButtonTitle)}};
    if (!message.empty())
        fields[Gantrey::kGNTUserNotificationAlertMessageKey] = platform::Value(message);
    std::thread([fields = platform::Value(std::move(fields)), completion = std::move(completion)] {
        auto notification =
            Gantrey::GNTUserNotification::create({}, Gantrey::kGNTUserNotificationSecureTextField, fields);
        uint64_t response = Gantrey::kGNTUserNotificationCancelResponse;
        if (notification && notification->receiveResponse(alertTimeout(), &response) != 0) {
            (void)notification->cancel();
            response = Gantrey::kGNTUserNotificationCancelResponse;
        }
        completion(response);
    }).detach();
}

} // namespace

void displayBadCredentialsAlert(const ACAccountRef &account, const std::string &reason, ACAccountStore &store,
                                bool resetAuthenticatedOnAlertFailure,
                                ACDAccountAuthenticationPlugin::RenewCompletion handler) {
    (void)store;
    (void)resetAuthenticatedOnAlertFailure; // a failed renewal never reads as authenticated again
    showUserAlert(
        formatTitle(account->username), reason, kAlertCancelTitle, kAlertSettingsTitle,
        [account, handler](uint64_t response) {
            if ((response & 3) == Gantrey::kGNTUserNotificationCancelResponse) {
                handler(kACRenewCredentialsResultFailed, std::nullopt);
            } else if ((response & 3) == Gantrey::kGNTUserNotificationDefaultResponse) {
                ACDLog(Level::Notice, "User cancelled out of Google authentication alert");
                handler(kACRenewCredentialsResultRejected, std::nullopt);
            } else {
                ACDLog(Level::Notice, "User requested transfer to settings from Google authentication alert");
                (void)appregistry::Workspace::defaultWorkspace().openSensitiveURL(settingsURL(*account));
                handler(kACRenewCredentialsResultRejected, std::nullopt);
            }
        });
}

} // namespace Soltrane
