// The interface list from getifaddrs, or the one a test set.
#include <net/interfaces.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <mutex>

namespace platform::net {
namespace {

// Lists the machine's network interfaces, or a list injected by a test. networkInterfaces looks at
// the shared Injected state under its mutex and returns that list while active is set; otherwise
// hostInterfaces asks getifaddrs afresh on each call. setInterfaces and useHostInterfaces switch
// between the two.
struct Injected {
    std::mutex mutex;
    bool active = false;
    // Kept apart from active because nullopt is a valid injected value: it stands for a failed
    // lookup, which hostInterfaces also reports as nullopt.
    std::optional<std::vector<NetworkInterfaceEntry>> list;
};

Injected &injected() {
    static auto *i = new Injected();
    return *i;
}

std::optional<std::vector<NetworkInterfaceEntry>> hostInterfaces() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<NetworkInterfaceEntry> out;
    // Yields one entry per address, so an interface with an IPv4 and an IPv6 address appears more
    // than once under the same name.
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        NetworkInterfaceEntry e;
        e.name = i->ifa_name ? i->ifa_name : "";
        char text[INET6_ADDRSTRLEN] = {};
        switch (i->ifa_addr->sa_family) {
        case AF_INET:
            e.family = NetworkInterfaceEntry::Family::IPv4;
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
            e.address = text;
            break;
        case AF_INET6:
            e.family = NetworkInterfaceEntry::Family::IPv6;
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, text, sizeof text);
            e.address = text;
            break;
        case AF_PACKET: {
            e.family = NetworkInterfaceEntry::Family::Link;
            const auto *ll = reinterpret_cast<sockaddr_ll *>(i->ifa_addr);
            // Other link types, such as loopback, are still listed, but no hardware address is
            // filled in.
            if (ll->sll_hatype == ARPHRD_ETHER)
                e.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + ll->sll_halen);
            break;
        }
        default:
            // Continues the for loop, not the switch, so other families skip the push_back.
            continue;
        }
        out.push_back(std::move(e));
    }
    freeifaddrs(list);
    return out;
}

} // namespace

std::optional<std::vector<NetworkInterfaceEntry>> networkInterfaces() {
    {
        std::lock_guard lock(injected().mutex);
        if (injected().active)
            return injected().list;
    }
    return hostInterfaces();
}

namespace network_testing {

void setInterfaces(std::optional<std::vector<NetworkInterfaceEntry>> list) {
    std::lock_guard lock(injected().mutex);
    injected().active = true;
    injected().list = std::move(list);
}

void useHostInterfaces() {
    std::lock_guard lock(injected().mutex);
    injected().active = false;
    injected().list.reset();
}

} // namespace network_testing
} // namespace platform::net
