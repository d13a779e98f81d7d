// The two ends of the wrist maps wire as programs over the paired-device connection, for tests and
// demos on two paired device roots.
//
// - The phone (`flwire peer --phone`) answers every request of a named message type that wants a
//   reply: PING with the success marker (one DATA argument without a value), any other type with
//   the request's own arguments. It prints "flwire peer: phone ready" once it listens and runs
//   until it is ended.
// - The wrist (`flwire peer --wrist`) reads one message per line as `flwire encode` takes them
//   (blank lines skipped), sends each as it is read, and prints "request <type>" before each send,
//   "sent <type>" once the send has been handed over (or refused), and, as its answer comes, "reply <type>
//   <round trip>s <argument tags>" or "error <type> <domain> <code> <round trip>s", round trips in seconds of
//   the platform clock. At the end of its input it waits for every answer.
#pragma once

#include <cstdio>
#include <istream>

namespace flwire {

// Never returns.
int runPhonePeer();
// 0 once every request had its answer; 1 when a line was no message (the others are still sent).
int runWristPeer(std::istream &requests, std::FILE *out);

} // namespace flwire
