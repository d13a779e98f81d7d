// The process side of being a service: transactions that keep it alive while it works, exit when
// clean, idle exit, and the check-in with xpclaunch through which the launcher asks it to end.
//
// Invariants: the process exits (through the exit handler) only when no transaction is open; idle
// exit counts time on the clock from the moment the last transaction and the last client went.
#pragma once

#include <foundation/clock.h>

#include <cstddef>
#include <functional>

namespace platform::xpc {

class Service {
public:
    // Started by xpclaunch: listens on the check-in socket for the launcher's termination request
    // and takes "idleExit" from it. Without a launcher it does nothing.
    static void checkIn();

    static void beginTransaction();
    static void endTransaction();
    static size_t transactionCount();

    // Exits with `status` as soon as no transaction is open (at once when none is).
    static void exitWhenClean(int status);
    // Exits with status 0 once there has been no transaction and no client for `idle` (zero: never).
    static void setIdleExit(Duration idle);
    // What ending the process means (default: std::exit); tests record it instead.
    static void setExitHandler(std::function<void(int)> handler);

    // The launcher's termination request: listeners and connections get termination imminent, then
    // the process exits once clean.
    static void terminationRequested();

    // Called by listeners as clients come and go.
    static void clientCountChanged(int delta);
};

// A transaction for the life of the object.
class Transaction {
public:
    Transaction() { Service::beginTransaction(); }
    ~Transaction() { Service::endTransaction(); }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
};

} // namespace platform::xpc
