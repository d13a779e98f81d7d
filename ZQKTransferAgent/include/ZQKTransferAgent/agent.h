// The agent's XPC side: who may connect, the handling of each request dictionary (upload, optionally
// encrypted first; download, optionally decrypted afterwards), its progress messages and its one
// reply, and the process's start.
//
// Invariants:
// - A peer needs the boolean entitlement kClientEntitlement at accept; refusals are logged by pid.
// - "transferURL" must resolve (inside the root) to a regular file the peer may read and
//   "receivePath" into a folder it may write, judged on the identity kept at accept; otherwise the
//   reply is success false with a POSIX error and nothing is read or sent.
// - Every request gets exactly one reply and holds one transaction and one unit of the count until
//   then; a non-dictionary event cancels only its peer.
#pragma once

#include <ZQKFoundation/xpc_server.h>

#include <xpc/connection.h>
#include <xpc/event.h>

namespace zqkagent {

bool acceptPeer(const platform::xpc::ConnectionRef &peer);
void ZQKTransferAgent_peer_event_handler(const platform::xpc::ConnectionRef &peer,
                                         const platform::xpc::Event &event);

// Opens the relay and serves kServiceName on the main queue; null when the server cannot be made.
std::shared_ptr<zqk::ZQKXPCServer> startAgent();
// The program: returns only when the server cannot be made (-1); otherwise runs the main loop.
int runAgent();

} // namespace zqkagent
