// Network reachability: a handle per address with the platform's flags and a callback on a run
// loop when they change.
//
// Invariants: on this host every address is taken as reachable and direct unless a test sets
// other flags; a change reaches each scheduled handle of that address on its run loop and mode.
#pragma once

#include <dispatch/run_loop.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::net {

struct ReachabilityInternal;

enum ReachabilityFlags : uint32_t {
    kReachabilityFlagsTransientConnection = 1 << 0,
    kReachabilityFlagsReachable = 1 << 1,
    kReachabilityFlagsConnectionRequired = 1 << 2,
    kReachabilityFlagsConnectionOnTraffic = 1 << 3,
    kReachabilityFlagsInterventionRequired = 1 << 4,
    kReachabilityFlagsConnectionOnDemand = 1 << 5,
    kReachabilityFlagsIsLocalAddress = 1 << 16,
    kReachabilityFlagsIsDirect = 1 << 17,
    kReachabilityFlagsIsWWAN = 1 << 18,
};

class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
public:
    using Callback = std::function<void(NetworkReachability &, uint32_t flags)>;

    // A handle for an IPv4 address in dotted decimal; none when it is not one.
    static std::shared_ptr<NetworkReachability> createWithAddress(const std::string &ipv4);
    ~NetworkReachability();

    const std::string &address() const { return address_; }
    // False when the flags cannot be read.
    bool getFlags(uint32_t *flags) const;
    bool setCallback(Callback callback);
    bool scheduleWithRunLoop(RunLoop &loop, const std::string &mode);
    bool unscheduleFromRunLoop(RunLoop &loop, const std::string &mode);

    struct State;

private:
    friend struct ReachabilityInternal;
    explicit NetworkReachability(std::string address);
    std::string address_;
    std::shared_ptr<State> state_;
};

namespace network_testing {
// Sets the flags of an address (every handle of it) and fires the change on their run loops.
void setReachabilityFlags(const std::string &ipv4, uint32_t flags);
// Makes reading the flags of an address fail.
void failReachabilityFlags(const std::string &ipv4);
void resetReachability();
} // namespace network_testing

} // namespace platform::net
