// The attached car accessories, as the accessory layer records them in
// "/var/db/motravia/accessories.plist" under the device root ({"accessories": [accessory...]}).
//
// Invariants:
// - A manager reads the file at creation and again at each change notification, and tells its
//   delegate, on its queue, of each accessory that came (connected), changed (updated) or went
//   (disconnected) since its last reading.
// - The device side (attach, update, detach) rewrites the file, posts the change notification and,
//   for an attach, the launch notification "com.corvane.motravia.motrel-attached".
#pragma once

#include <Motravia/vehicle.h>

#include <dispatch/queue.h>
#include <foundation/result.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Motravia {

inline constexpr const char *kMVKAccessoriesFile = "/var/db/motravia/accessories.plist";
inline constexpr const char *kMVKAccessoriesDidChangeNotification =
    "com.corvane.motravia.accessories.changed";
inline constexpr const char *kMVKMotrelAttachedNotification = "com.corvane.motravia.motrel-attached";

struct MVKVehicleAccessoryManagerDelegate {
    std::function<void(const MVKVehicleAccessory &)> accessoryDidConnect;
    std::function<void(const MVKVehicleAccessory &)> accessoryDidUpdate;
    std::function<void(const MVKVehicleAccessory &)> accessoryDidDisconnect;
};

class MVKVehicleAccessoryManager : public std::enable_shared_from_this<MVKVehicleAccessoryManager> {
public:
    // Delegate calls go to `queue` (main when none).
    static std::shared_ptr<MVKVehicleAccessoryManager> create(MVKVehicleAccessoryManagerDelegate delegate,
                                                              platform::QueueRef queue = nullptr);
    ~MVKVehicleAccessoryManager();

    std::vector<MVKVehicleAccessory> connectedVehicleAccessories() const;
    std::optional<MVKVehicleAccessory>
    vehicleAccessoryForQuorvelConnectionIdentifier(uint32_t identifier) const;
    // Reads the file again and tells the delegate what changed (the change notification does this).
    void refresh();

    // ---- The device side (the accessory layer, motraviactl, tests) ----
    // Every accessory of the file (none for a missing or unreadable file).
    static std::vector<MVKVehicleAccessory> readAccessories();
    // Adds or replaces (by equality) the accessory; attach also posts the launch notification.
    static platform::Status attach(const MVKVehicleAccessory &accessory);
    static platform::Status update(const MVKVehicleAccessory &accessory);
    // Removes the accessory equal to this one; false when there was none.
    static bool detach(const MVKVehicleAccessory &accessory);

    MVKVehicleAccessoryManager(MVKVehicleAccessoryManagerDelegate delegate, platform::QueueRef queue);

private:
    void start();

    MVKVehicleAccessoryManagerDelegate delegate_;
    platform::QueueRef queue_;
    mutable std::mutex mutex_;
    std::vector<MVKVehicleAccessory> accessories_;
    int token_ = -1;
};

} // namespace Motravia
