// Process-wide bookkeeping: in-process listeners by name with the chosen identity and faults, and
// every live connection and listener (to announce termination imminent).
#pragma once

#include <xpc/event.h>
#include <xpc/in_process.h>
#include <xpc/peer.h>

#include <memory>
#include <string>

namespace platform::xpc::detail {

class ConnectionCore;
class ListenerCore;

// In-process listeners. register fails on a name that a live in-process listener holds.
bool registerInProcessListener(const std::string &name, const std::shared_ptr<ListenerCore> &listener);
void unregisterInProcessListener(const std::string &name, const ListenerCore *listener);
std::shared_ptr<ListenerCore> inProcessListener(const std::string &name);
PeerIdentity inProcessIdentity();

void trackConnection(const std::shared_ptr<ConnectionCore> &core);
void trackListener(const std::shared_ptr<ListenerCore> &core);
// Delivers termination imminent to every live listener and connection of this process.
void announceTerminationImminent();

} // namespace platform::xpc::detail
