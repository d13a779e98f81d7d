// The mover's request, waited for on the platform clock.
#include <Sondex/log.h>
#include <Sondex/log_mover.h>

#include <dispatch/semaphore.h>
#include <xpc/connection.h>

#include <mutex>

using platform::Value;
using namespace platform::xpc;

namespace {

// Asks the crash mover service to move the system logs and blocks the caller until it answers or
// the wait runs out. The reply arrives on the global queue and passes its result to the waiting
// thread through this shared record: failure is written under the mutex, then done is signalled.
// Failures and time-outs are only logged; the caller is told nothing.
struct Outcome {
    std::mutex mutex;
    std::optional<std::string> failure; // none: moved
    platform::Semaphore done;
};

} // namespace

// With no list the key is left out of the request, while an empty list is sent as an empty array,
// so the service can tell the two apart.
void SDQLogMover::moveSystemLogsWithExtensions(const std::optional<std::vector<std::string>> &extensions) {
    Message request;
    if (extensions) {
        Value::Array list;
        for (const auto &extension : *extensions)
            list.emplace_back(extension);
        request.set(SDQCrashMoverExtensionsKey, Value(std::move(list)));
    }
    auto connection = Connection::create(SDQCrashMoverServiceName, platform::Queue::global(), true);
    // Events outside the reply need no action here; the reply handler below also learns of a
    // failed connection.
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    // Shared and captured by value, because after a time-out the handler may still run when this
    // method has already returned.
    auto outcome = std::make_shared<Outcome>();
    connection->sendWithReply(request, platform::Queue::global(), [outcome](const Event &event) {
        std::optional<std::string> failure;
        if (!event.isMessage())
            failure = std::string("no answer (") + errorDescription(*event.error()) + ")";
        else if (event.message()->boolean(SDQCrashMoverSuccessKey) != true)
            failure = "answered " + event.message()->value().description();
        {
            std::lock_guard lock(outcome->mutex);
            outcome->failure = std::move(failure);
        }
        // Signalled after the inner block has released the mutex, so the woken thread does not run
        // straight into a held lock.
        outcome->done.signal();
    });
    if (!outcome->done.wait(kSDQLogMoverWait)) {
        connection->cancel();
        SDQLog(kSDQLogFailure, "Moving the system logs timed out");
        return;
    }
    connection->cancel();
    std::lock_guard lock(outcome->mutex);
    if (outcome->failure)
        SDQLog(kSDQLogFailure, "Moving the system logs failed: %@", *outcome->failure);
}
