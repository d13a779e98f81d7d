// Switches a test uses to shape the network the layer sees: an offline switch and a host-name
// table. Tests only; the defaults leave the real network as it is.
//
// Invariant: the table is consulted before the system resolver, so a test name never leaves the host.
#pragma once

#include <cstdint>
#include <string>

namespace platform::net::network_testing {

// While offline, every transfer fails with -1009 before connecting.
void setOffline(bool offline);
bool isOffline();
// Resolves `name` to `address` (a numeric IPv4 or IPv6 address).
void mapHost(std::string name, std::string address);
// As above, and connections to any port of `name` go to `port` instead; the request, its Host and
// the server's name check stay those of the URL (a fixed https host served by a loopback server).
void mapHost(std::string name, std::string address, uint16_t port);
// Makes resolving `name` fail as a resolver outage does (-1006).
void failResolving(std::string name);
void resetHosts();

} // namespace platform::net::network_testing
