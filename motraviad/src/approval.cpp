// The approval alert: made from the accessory, awaited on a global queue, answered on main.
#include <motraviad/approval.h>

#include <Motravia/resources.h>

#include <dispatch/queue.h>
#include <foundation/format.h>

namespace motraviad {

using namespace Gantrey;
using Motravia::MVKLocalizedStringForKey;
using platform::Value;

// The connection kind picks the string keys: a wireless car uses USE_MOTREL_ALERT_, any other
// REMEMBER_MOTREL_ALERT_. A wired car without a name therefore gets
// REMEMBER_MOTREL_ALERT_TITLE_GENERIC, since the plain TITLE string is a format that takes the
// name.
Value MVKOutstandingVehicleApproval::alertDictionary(const Motravia::MVKVehicleAccessory &accessory) {
    const bool wireless = accessory.isConnectedWirelessly;
    const std::string prefix = wireless ? "USE_MOTREL_ALERT_" : "REMEMBER_MOTREL_ALERT_";
    std::string header = accessory.vehicleName ? platform::format(MVKLocalizedStringForKey(prefix + "TITLE"),
                                                                  *accessory.vehicleName)
                                               : MVKLocalizedStringForKey(prefix + "TITLE_GENERIC");
    std::string message = MVKLocalizedStringForKey(wireless ? "USE_MOTREL_ALERT_MESSAGE_WIRELESS_HALVET"
                                                            : "REMEMBER_MOTREL_ALERT_MESSAGE_HALVET");
    return Value::dictionary(
        {{kGNTUserNotificationAlertHeaderKey, header},
         {kGNTUserNotificationAlertMessageKey, message},
         {kGNTUserNotificationDefaultButtonTitleKey, MVKLocalizedStringForKey(prefix + "ACCEPT")},
         {kGNTUserNotificationAlternateButtonTitleKey, MVKLocalizedStringForKey(prefix + "CANCEL")},
         {GNTUserNotificationDismissOnLock, false},
         {GNTUserNotificationDontDismissOnUnlock, true}});
}

// A false return drops `completion` uncalled, so the caller must record nothing for the approval
// then.
bool MVKOutstandingVehicleApproval::presentApprovalAlertWithCompletion(std::function<void(int)> completion) {
    if (!vehicleAccessory_)
        return false;
    auto alert = GNTUserNotification::create(platform::Duration::zero(), kGNTUserNotificationPlainAlertLevel,
                                             alertDictionary(*vehicleAccessory_));
    if (!alert)
        return false;
    {
        std::lock_guard lock(mutex_);
        approvalAlert_ = alert;
    }
    // Holding itself keeps the approval alive until the answer is delivered, even if its owner
    // lets go; this needs a shared_ptr to own it already.
    auto self = shared_from_this();
    platform::Queue::global()->async([self, alert, completion = std::move(completion)] {
        uint64_t flags = 0;
        const int32_t received = alert->receiveResponse(platform::Duration::zero(), &flags);
        platform::Queue::main()->async([self, received, flags, completion] {
            int result = kMVKApprovalCancelled;
            // `flags` starts at 0, so it counts only when `received` is 0. The mask keeps the two
            // low bits: flags of 5 compare as 1. Anything matching neither button stays cancelled.
            if (received == 0 && (flags & 3) == kGNTUserNotificationDefaultResponse)
                result = kMVKApprovalAccepted;
            else if (received == 0 && (flags & 3) == kGNTUserNotificationAlternateResponse)
                result = kMVKApprovalDeclined;
            {
                // The alert is cleared and the lock released before `completion` runs, so a
                // dismissal from inside it finds no alert and cannot deadlock on mutex_.
                std::lock_guard lock(self->mutex_);
                self->approvalAlert_.reset();
            }
            completion(result);
        });
    });
    return true;
}

bool MVKOutstandingVehicleApproval::dismissApprovalAlert() {
    std::shared_ptr<GNTUserNotification> alert;
    {
        // Copies the pointer under the lock and cancels outside it. approvalAlert_ stays set here;
        // the main-queue block that delivers the answer clears it.
        std::lock_guard lock(mutex_);
        alert = approvalAlert_;
    }
    return alert && alert->cancel() == 0;
}

} // namespace motraviad
