// The coordinator following the local Wi-Fi monitor.
#include "VKRCoordinator.h"

namespace Diagnostics {

void VKRCoordinator::startReachability() {
    reachability_ = VKRReachability::reachabilityForLocalWiFi();
    if (!reachability_)
        return;
    // The observer holds both objects weakly, so a registration left in the notification center
    // keeps neither alive.
    std::weak_ptr<VKRCoordinator> weak = shared_from_this();
    std::weak_ptr<VKRReachability> monitor = reachability_;
    reachabilityToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        kVKRNetworkReachabilityChangedNotification, nullptr, [weak, monitor](const platform::Notification &) {
            auto self = weak.lock();
            auto source = monitor.lock();
            if (self && source)
                self->reachabilityChanged(source->currentReachabilityStatus());
        });
    // The observer is registered first so that no change after the start is missed; the call below
    // then reports the status that already holds, without waiting for a change.
    reachability_->startNotifier();
    reachabilityChanged(reachability_->currentReachabilityStatus());
}

} // namespace Diagnostics
