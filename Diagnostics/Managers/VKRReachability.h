// VKRReachability: whether an IPv4 address can be reached, from the platform's reachability flags,
// and "kVKRNetworkReachabilityChangedNotification" on the default centre when they change. The
// engine keeps one for the local Wi-Fi link (169.254.0.0), which counts only when reached directly.
//
// Invariants: the notifier's callback holds the monitor weakly: a change that reaches a freed
// monitor logs "info was NULL in ReachabilityCallback" and posts with no object. Changes arrive on
// the run loop of the thread that started the notifier.
#pragma once

#include <net/reachability.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Diagnostics {

inline constexpr const char *kVKRNetworkReachabilityChangedNotification =
    "kVKRNetworkReachabilityChangedNotification";

enum VKRNetworkStatus : int {
    kVKRNotReachable = 0,
    kVKRReachableViaWiFi = 1, // for the local Wi-Fi monitor: the link is up
    kVKRReachableViaWWAN = 2,
};

class VKRReachability : public std::enable_shared_from_this<VKRReachability> {
public:
    // None when the platform makes no handle for the address.
    static std::shared_ptr<VKRReachability> reachabilityWithAddress(const std::string &ipv4);
    static std::shared_ptr<VKRReachability> reachabilityForInternetConnection();
    static std::shared_ptr<VKRReachability> reachabilityForLocalWiFi();
    ~VKRReachability();

    bool startNotifier();
    void stopNotifier();
    int currentReachabilityStatus() const;

    static int localWiFiStatusForFlags(uint32_t flags);
    static int networkStatusForFlags(uint32_t flags);
    // What a flag change does: posts the notification with the monitor (if it still lives) as object.
    static void reachabilityCallback(const std::weak_ptr<VKRReachability> &context);

    bool localWiFiRef() const { return localWiFi_; }
    const std::shared_ptr<platform::net::NetworkReachability> &reachabilityRef() const {
        return reachability_;
    }

private:
    VKRReachability(std::shared_ptr<platform::net::NetworkReachability> reachability, bool localWiFi);

    bool localWiFi_;
    std::shared_ptr<platform::net::NetworkReachability> reachability_;
    platform::RunLoop *scheduledOn_ = nullptr;
};

} // namespace Diagnostics
