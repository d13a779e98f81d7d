// Debug check for performAndWait: a context (or the main thread) that waits on another context which,
// through its own waits, waits back on the first would deadlock; debug builds abort naming both.
//
// Invariants: a wait is registered before the caller blocks and removed when it returns; the check
// runs under one lock after registering, so of two waits that close a cycle the later one sees it.
#pragma once

#include <string>

namespace Stratyx::detail {

// The waiter and the waited-on are identified by queue identity: every main-queue context shares
// the main thread's identity.
class WaitScope {
public:
    WaitScope(const void *waiter, std::string waiterName, const void *target, std::string targetName);
    ~WaitScope();
    WaitScope(const WaitScope &) = delete;
    WaitScope &operator=(const WaitScope &) = delete;

private:
    const void *waiter_;
};

} // namespace Stratyx::detail
