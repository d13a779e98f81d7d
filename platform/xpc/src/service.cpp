// Transactions, exit when clean, idle exit and the launcher check-in. One mutex guards all of it; the
// exit handler is called outside it.
#include <xpc/service.h>

#include <xpc/event_stream.h>

#include "log.h"
#include "registry.h"
#include "socket.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::xpc {

namespace {

// Decides when this process ends. A status given to exitWhenClean() waits until no transaction is
// open, while the idle alarm ends the process once it has had neither transactions nor clients for
// the set time. Each change to those counts or to the idle time calls rearmIdleLocked() with the
// mutex held, which starts the wait afresh. checkIn() adds a thread that turns the launcher's
// frames into termination requests and event deliveries.
struct ServiceState {
    std::mutex mutex;
    size_t transactions = 0;
    int clients = 0;
    std::optional<int> exitStatus;
    Duration idle = Duration::zero();
    std::optional<Clock::AlarmId> idleAlarm;
    uint64_t idleGeneration = 0;
    std::function<void(int)> exitHandler;
    bool checkedIn = false;
};

// Lives for the process: alarms and the check-in thread may still use it at exit.
ServiceState &state() {
    static auto *s = new ServiceState;
    return *s;
}

// Call this without the mutex, since a handler may call back into Service. The process goes on if
// the handler returns, whereas std::exit does not return.
void exitNow(std::function<void(int)> handler, int status) {
    if (handler)
        handler(status);
    else
        std::exit(status);
}

// Re-arms or disarms idle exit after a change; answers the exit to perform, if any.
void rearmIdleLocked(ServiceState &s) {
    if (s.idleAlarm) {
        Clock::cancelAlarm(*s.idleAlarm);
        s.idleAlarm.reset();
    }
    if (s.idle == Duration::zero() || s.transactions > 0 || s.clients > 0)
        return;
    // Cancelling may come too late for an alarm that is already waiting for the mutex, so each
    // arming takes a new number. If alarm 4 waits while a transaction begins and ends, the end
    // arms number 5 and alarm 4 returns without exiting.
    uint64_t generation = ++s.idleGeneration;
    s.idleAlarm = Clock::scheduleAlarm(Clock::deadlineAfter(s.idle), [generation] {
        std::function<void(int)> handler;
        {
            std::lock_guard lock(state().mutex);
            if (state().idleGeneration != generation || state().transactions > 0 || state().clients > 0)
                return;
            state().idleAlarm.reset();
            handler = state().exitHandler;
        }
        detail::logInfo("idle exit");
        exitNow(handler, 0);
    });
}

} // namespace

void Service::beginTransaction() {
    std::lock_guard lock(state().mutex);
    ++state().transactions;
    rearmIdleLocked(state());
}

void Service::endTransaction() {
    std::optional<int> status;
    std::function<void(int)> handler;
    {
        std::lock_guard lock(state().mutex);
        // An end without a begin is ignored, because the unsigned count would wrap round to a huge
        // value and block every later exit.
        if (state().transactions == 0)
            return;
        // With two transactions open and a status of 3 pending, the first end leaves one and the
        // second exits with 3. The status stays set, so if the handler returns, a later fall to
        // zero calls it again.
        if (--state().transactions == 0 && state().exitStatus) {
            status = state().exitStatus;
            handler = state().exitHandler;
        }
        rearmIdleLocked(state());
    }
    if (status)
        exitNow(handler, *status);
}

size_t Service::transactionCount() {
    std::lock_guard lock(state().mutex);
    return state().transactions;
}

void Service::exitWhenClean(int status) {
    std::function<void(int)> handler;
    {
        std::lock_guard lock(state().mutex);
        state().exitStatus = status;
        // Only transactions hold back this exit; connected clients do not. The endTransaction()
        // that brings the count to zero finishes the job.
        if (state().transactions > 0)
            return;
        handler = state().exitHandler;
    }
    exitNow(handler, status);
}

void Service::setIdleExit(Duration idle) {
    std::lock_guard lock(state().mutex);
    state().idle = idle;
    rearmIdleLocked(state());
}

void Service::setExitHandler(std::function<void(int)> handler) {
    std::lock_guard lock(state().mutex);
    state().exitHandler = std::move(handler);
    // A new handler also drops a pending exit, so a status requested earlier never reaches it.
    state().exitStatus.reset();
}

void Service::clientCountChanged(int delta) {
    std::lock_guard lock(state().mutex);
    state().clients += delta;
    rearmIdleLocked(state());
}

void Service::terminationRequested() {
    // Announced first, because with no transaction open the next call may end the process before
    // it returns.
    detail::announceTerminationImminent();
    exitWhenClean(0);
}

void Service::checkIn() {
    {
        std::lock_guard lock(state().mutex);
        if (state().checkedIn)
            return;
        state().checkedIn = true;
    }
    // Text that is not a number reads as 0 and leaves the idle time as it was.
    if (const char *idle = std::getenv("XPC_IDLE_EXIT"); idle && std::atof(idle) > 0)
        setIdleExit(seconds(std::atof(idle)));
    const char *checkInFd = std::getenv("XPC_CHECKIN_FD");
    if (!checkInFd)
        return;
    int fd = std::atoi(checkInFd);
    // Rejects the standard streams, and also text without a number, which atoi reads as 0.
    if (fd <= 2)
        return;
    // The launcher speaks frames: {"request": "terminate"} asks this process to end;
    // {"event": stream, "eventName": name, "descriptor": {...}} is a configured event that matched.
    std::thread([fd] {
        FileDescriptor socket(fd);
        for (;;) {
            auto received = detail::receiveFrame(socket.get(), kDefaultMaximumBody);
            // A closed or broken socket ends the thread, and its FileDescriptor closes the
            // descriptor.
            if (received.outcome != detail::ReceiveOutcome::Frame)
                return;
            auto message = decodeBody(received.frame.body, std::move(received.frame.held), {});
            // The whole frame has been read by now, so a body that does not decode can be skipped
            // and the next read starts at a header.
            if (!message.ok())
                continue;
            if (message->string("request") && *message->string("request") == "terminate")
                terminationRequested();
            else if (message->string("event") && message->string("eventName"))
                EventStreams::deliver(*message->string("event"), *message->string("eventName"),
                                      message->value()["descriptor"]);
        }
    }).detach();
}

} // namespace platform::xpc
