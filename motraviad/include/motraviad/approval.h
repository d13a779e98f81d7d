// One approval alert: asks the user about an attached car and reports the answer once, on the main
// queue (0 accepted, 1 declined, 2 cancelled or failed).
#pragma once

#include <Motravia/vehicle.h>

#include <Gantrey/user_notification.h>

#include <functional>
#include <memory>
#include <mutex>

namespace motraviad {

inline constexpr int kMVKApprovalAccepted = 0;
inline constexpr int kMVKApprovalDeclined = 1;
inline constexpr int kMVKApprovalCancelled = 2;

class MVKOutstandingVehicleApproval : public std::enable_shared_from_this<MVKOutstandingVehicleApproval> {
public:
    explicit MVKOutstandingVehicleApproval(std::optional<Motravia::MVKVehicleAccessory> accessory)
        : vehicleAccessory_(std::move(accessory)) {}

    // True when the alert is up; `completion` is then called exactly once, on the main queue.
    bool presentApprovalAlertWithCompletion(std::function<void(int result)> completion);
    // Cancels the alert; false when there is none or the cancel fails.
    bool dismissApprovalAlert();
    const std::optional<Motravia::MVKVehicleAccessory> &vehicleAccessory() const { return vehicleAccessory_; }

    // The alert's dictionary for an accessory (header, message, buttons, home-screen options).
    static platform::Value alertDictionary(const Motravia::MVKVehicleAccessory &accessory);

private:
    std::optional<Motravia::MVKVehicleAccessory> vehicleAccessory_;
    mutable std::mutex mutex_;
    std::shared_ptr<Gantrey::GNTUserNotification> approvalAlert_;
};

} // namespace motraviad
