/*
 * Turns the platform's reachability flags for an address into a status and posts a notification
 * when they change. The factories wrap a platform handle, startNotifier schedules it on the
 * caller's run loop, and stopNotifier, also run by the destructor, takes it off again. The same
 * flags are read by one of two rules, chosen by localWiFi_.
 */
#include "VKRReachability.h"

#include "VKRLogging.h"

#include <foundation/notification_center.h>

namespace Diagnostics {

using namespace platform::net;

VKRReachability::VKRReachability(std::shared_ptr<NetworkReachability> reachability, bool localWiFi)
    : localWiFi_(localWiFi), reachability_(std::move(reachability)) {}

VKRReachability::~VKRReachability() { stopNotifier(); }

std::shared_ptr<VKRReachability> VKRReachability::reachabilityWithAddress(const std::string &ipv4) {
    auto handle = NetworkReachability::createWithAddress(ipv4);
    if (!handle)
        return nullptr;
    // The constructor is private, so make_shared cannot reach it; shared ownership is needed for
    // weak_from_this in startNotifier.
    return std::shared_ptr<VKRReachability>(new VKRReachability(std::move(handle), false));
}

std::shared_ptr<VKRReachability> VKRReachability::reachabilityForInternetConnection() {
    return reachabilityWithAddress("0.0.0.0");
}

std::shared_ptr<VKRReachability> VKRReachability::reachabilityForLocalWiFi() {
    auto monitor = reachabilityWithAddress("169.254.0.0");
    if (monitor)
        monitor->localWiFi_ = true;
    return monitor;
}

void VKRReachability::reachabilityCallback(const std::weak_ptr<VKRReachability> &context) {
    auto monitor = context.lock();
    if (!monitor)
        VKRLogf(kVKRLogError, "info was NULL in ReachabilityCallback");
    platform::NotificationCenter::defaultCenter().post(kVKRNetworkReachabilityChangedNotification,
                                                       monitor.get());
}

bool VKRReachability::startNotifier() {
    std::weak_ptr<VKRReachability> context = weak_from_this();
    // The callback is set before scheduling, so a change cannot arrive on the loop without it.
    if (!reachability_->setCallback(
            [context](NetworkReachability &, uint32_t) { reachabilityCallback(context); }))
        return false;
    auto &loop = platform::RunLoop::current();
    if (!reachability_->scheduleWithRunLoop(loop, platform::RunLoop::kDefaultMode))
        return false;
    // Kept only after both steps succeed, so stopNotifier unschedules from this same loop even
    // when called on another thread.
    scheduledOn_ = &loop;
    return true;
}

void VKRReachability::stopNotifier() {
    if (!scheduledOn_)
        return;
    reachability_->unscheduleFromRunLoop(*scheduledOn_, platform::RunLoop::kDefaultMode);
    scheduledOn_ = nullptr;
}

int VKRReachability::localWiFiStatusForFlags(uint32_t flags) {
    return (flags & kReachabilityFlagsReachable) && (flags & kReachabilityFlagsIsDirect)
               ? kVKRReachableViaWiFi
               : kVKRNotReachable;
}

// The order decides: WWAN is tested before connection-required, so reachable, WWAN and
// connection-required together still give kVKRReachableViaWWAN.
int VKRReachability::networkStatusForFlags(uint32_t flags) {
    if (!(flags & kReachabilityFlagsReachable))
        return kVKRNotReachable;
    if (flags & kReachabilityFlagsIsWWAN)
        return kVKRReachableViaWWAN;
    if (!(flags & kReachabilityFlagsConnectionRequired))
        return kVKRReachableViaWiFi;
    // A connection that comes up without the user counts as reachable: connection-required plus
    // on-demand gives Wi-Fi, but adding intervention-required gives not reachable.
    if (!(flags & kReachabilityFlagsInterventionRequired) &&
        (flags & (kReachabilityFlagsConnectionOnTraffic | kReachabilityFlagsConnectionOnDemand)))
        return kVKRReachableViaWiFi;
    return kVKRNotReachable;
}

int VKRReachability::currentReachabilityStatus() const {
    if (!reachability_) {
        VKRLogf(kVKRLogError, "currentNetworkStatus called with NULL reachabilityRef");
        return kVKRNotReachable;
    }
    uint32_t flags = 0;
    // Flags that cannot be read count as not reachable.
    if (!reachability_->getFlags(&flags))
        return kVKRNotReachable;
    return localWiFi_ ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}

} // namespace Diagnostics
