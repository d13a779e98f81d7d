// Attached cars: who is asked, the alerts' ends, and keeping stored names current.
#include <motraviad/service_agent.h>

#include <Motravia/resources.h>

#include <algorithm>

namespace motraviad {

// None means the store is unavailable, unlike an empty set, which means no stored serial has a
// decided pairing. Declined cars count as known too, so a refusal is remembered.
std::optional<std::set<platform::Data>> MVKMotraviaServiceAgent::certificateSerialNumbersWithKnownPairing() {
    auto vehicles = vehicleStore_->allStoredVehicles();
    if (!vehicles)
        return std::nullopt;
    std::set<platform::Data> known;
    for (const auto &v : *vehicles)
        if (v.pairingStatus != Motravia::kMVKPairingStatusUnknown && v.certificateSerialNumber)
            known.insert(*v.certificateSerialNumber);
    return known;
}

std::optional<std::vector<MVKVehicleAccessory>>
MVKMotraviaServiceAgent::unknownPairingAccessoriesFromAccessories(
    const std::vector<MVKVehicleAccessory> &accessories) {
    auto known = certificateSerialNumbersWithKnownPairing();
    if (!known)
        return std::nullopt;
    std::vector<MVKVehicleAccessory> unknown;
    // A car without a serial can't be matched, so it counts as unknown each time. With known {A},
    // accessories A, B and one with no serial yield B and the last.
    for (const auto &a : accessories)
        if (!a.certificateSerialNumber || !known->count(*a.certificateSerialNumber))
            unknown.push_back(a);
    return unknown;
}

void MVKMotraviaServiceAgent::handleMotrelAttached() {
    handleMotrelAttachedAccessories(accessoryManager_->connectedVehicleAccessories());
}

void MVKMotraviaServiceAgent::handleMotrelAttachedAccessories(
    const std::vector<MVKVehicleAccessory> &accessories) {
    Motravia::MVKLog("Handling Motrel attach");
    if (!preferencesManager_->isMotrelAllowed()) {
        Motravia::MVKLog("Motrel is not available");
        return;
    }
    // With the store unavailable this yields none and nobody is asked;
    // handleVehicleStoreAvailabiltyDidChange goes through the connected cars again later.
    if (auto unknown = unknownPairingAccessoriesFromAccessories(accessories))
        for (const auto &a : *unknown)
            presentApprovalAlertForVehicleAccessory(a);
    updateVehiclesMatchingAccessories(accessories);
}

void MVKMotraviaServiceAgent::presentApprovalAlertForVehicleAccessory(const MVKVehicleAccessory &accessory) {
    // An attach can repeat while an alert is still up; an equal accessory already on the list gets
    // no second alert.
    for (const auto &o : outstandingVehicleApprovals_)
        if (o.approval->vehicleAccessory() == accessory)
            return;
    auto approval = std::make_shared<MVKOutstandingVehicleApproval>(accessory);
    // Weak references keep a waiting alert from prolonging the agent's life; an answer arriving
    // after the agent is gone is dropped.
    std::weak_ptr<MVKMotraviaServiceAgent> weak = weak_from_this();
    std::weak_ptr<MVKOutstandingVehicleApproval> weakApproval = approval;
    const bool up = approval->presentApprovalAlertWithCompletion([weak, weakApproval](int result) {
        auto self = weak.lock();
        auto ended = weakApproval.lock();
        if (self && ended)
            self->finishApproval(ended, result);
    });
    if (!up)
        return;
    // The entry is added after the alert is up, yet before its answer is handled: the completion
    // is queued on the main queue, which this call occupies.
    outstandingVehicleApprovals_.push_back({approval, std::make_unique<platform::xpc::Transaction>()});
    bulletinProvider_->presentBulletin();
}

void MVKMotraviaServiceAgent::finishApproval(const std::shared_ptr<MVKOutstandingVehicleApproval> &approval,
                                             int result) {
    // Stays empty for a cancelled alert, so nothing is saved and a later attach may ask again.
    std::optional<int64_t> status;
    if (result == kMVKApprovalAccepted) {
        Motravia::MVKLog("alert accepted");
        status = Motravia::kMVKPairingStatusApproved;
    } else if (result == kMVKApprovalDeclined) {
        Motravia::MVKLog("alert declined");
        status = Motravia::kMVKPairingStatusDeclined;
    } else {
        Motravia::MVKLog("alert cancelled");
    }
    if (status && approval->vehicleAccessory()) {
        MVKVehicle vehicle = MVKVehicle::vehicleForVehicleAccessory(*approval->vehicleAccessory());
        vehicle.pairingStatus = *status;
        auto saved = vehicleStore_->saveVehicle(vehicle);
        Motravia::MVKLog((saved ? "Saved vehicle " : "Failed to save vehicle ") +
                         (saved ? *saved : vehicle).description());
    }
    auto it = std::find_if(outstandingVehicleApprovals_.begin(), outstandingVehicleApprovals_.end(),
                           [&](const Outstanding &o) { return o.approval == approval; });
    // Leaving here when the approval is off the list keeps each dismissBulletin paired with one
    // presentBulletin.
    if (it == outstandingVehicleApprovals_.end())
        return;
    // The transaction ends last, once the list and the bulletin agree.
    Outstanding ended = std::move(*it);
    outstandingVehicleApprovals_.erase(it);
    bulletinProvider_->dismissBulletin();
}

// Only asks for the cancel. finishApproval removes the entry in a later main-queue turn, so the
// list doesn't change under this loop.
void MVKMotraviaServiceAgent::dismissApprovalAlertForVehicleAccessory(const MVKVehicleAccessory &accessory) {
    for (const auto &o : outstandingVehicleApprovals_)
        if (o.approval->vehicleAccessory() == accessory)
            o.approval->dismissApprovalAlert();
}

void MVKMotraviaServiceAgent::dismissApprovalAlerts() {
    for (const auto &o : outstandingVehicleApprovals_)
        o.approval->dismissApprovalAlert();
}

void MVKMotraviaServiceAgent::updateVehiclesMatchingAccessories(
    const std::vector<MVKVehicleAccessory> &accessories) {
    for (const auto &a : accessories) {
        if (!a.certificateSerialNumber)
            continue;
        // Read afresh for each accessory, so a name saved for an earlier one is seen here.
        auto stored = vehicleStore_->allStoredVehicles();
        if (!stored)
            return;
        auto match = std::find_if(stored->begin(), stored->end(), [&](const MVKVehicle &v) {
            return v.certificateSerialNumber == a.certificateSerialNumber;
        });
        // A missing name never erases a stored one, and an equal name costs no write. Stored
        // "Blue" against attached "Red" goes on to the save.
        if (match == stored->end() || !a.vehicleName || a.vehicleName == match->vehicleName)
            continue;
        // Copying the stored car keeps its pairing status and other fields; only the name changes.
        MVKVehicle renamed = *match;
        renamed.vehicleName = a.vehicleName;
        vehicleStore_->saveVehicle(renamed);
    }
}

// Allowing the feature handles cars already connected, which were passed over while it was off;
// disallowing cancels the open alerts.
void MVKMotraviaServiceAgent::handleMotrelAllowedDidChange() {
    if (preferencesManager_->isMotrelAllowed())
        handleMotrelAttached();
    else
        dismissApprovalAlerts();
}

void MVKMotraviaServiceAgent::handleVehicleStoreAvailabiltyDidChange() { handleMotrelAttached(); }

} // namespace motraviad
