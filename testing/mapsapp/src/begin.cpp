// The paired-sync daemon's begin of one activity, as the daemon sends it.
#include <MapsApp/maps_app.h>

#include <Concordel/activity_interface.h>
#include <Concordel/sync_options.h>

#include <foundation/clock.h>
#include <foundation/format.h>
#include <xpc/connection.h>
#include <xpc/interface.h>

#include <condition_variable>
#include <mutex>

namespace mapsapp {

using namespace platform::xpc;

// Blocks the calling thread, without a time limit, until the reply, a call error or the end of the
// connection settles the outcome.
int begin(const std::string &service, std::FILE *out) {
    // Held by shared_ptr because the callbacks keep copies and may still run after this function
    // has returned.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<int> status;
    };
    auto outcome = std::make_shared<Outcome>();
    // The first outcome wins and later ones are dropped unprinted. The invalidation at the end of
    // this function therefore cannot turn a YES into a failure.
    auto finish = [outcome, out](int status, const std::string &line) {
        std::lock_guard lock(outcome->mutex);
        if (outcome->status)
            return;
        std::fprintf(out, "cnybegin: %s\n", line.c_str());
        std::fflush(out);
        outcome->status = status;
        outcome->done.notify_all();
    };
    // Shares the outcome's mutex with finish so their lines do not mix, but leaves the status
    // alone.
    auto say = [outcome, out](const std::string &line) {
        std::lock_guard lock(outcome->mutex);
        std::fprintf(out, "cnybegin: %s\n", line.c_str());
        std::fflush(out);
    };
    auto activity = InterfaceConnection::make(Connection::create(service));
    activity->setRemoteObjectInterface(CNYActivityXPCInterface());
    activity->setExportedInterface(CNYActivityProgressXPCInterface());
    auto progress = ExportedObject::make(CNYActivityProgressXPCInterface());
    progress
        ->on(kCNYDidUpdateProgress,
             [say](const Invocation &call) {
                 // A missing or non-numeric argument is printed as 0.00.
                 say(platform::format(
                     "progress %.2f",
                     call.arguments().empty() ? 0.0 : call.arguments()[0].value.asDouble().value_or(0)));
             })
        .on(kCNYDidCompleteSending, [say](const Invocation &) { say("sending complete"); });
    activity->setExportedObject(progress);
    activity->setInvalidationHandler([finish] { finish(1, "the activity ended the connection"); });
    // Interfaces, exported object and handlers are all in place before the connection starts.
    activity->resume();
    activity
        ->remoteObjectProxy([finish](const platform::Error &error) {
            finish(1, "begin failed: " + error.localizedDescription());
        })
        ->call(kCNYBeginSync, {Argument(CNYSyncOptions().encoded())}, [finish](const Arguments &reply) {
            // An empty reply or one that is not a boolean counts as NO.
            const bool yes = !reply.empty() && reply[0].value.asBool() == true;
            finish(yes ? 0 : 1, platform::format("begin answered %s at %.3f", yes ? "YES" : "NO",
                                                 platform::Clock::now().secondsSinceReferenceDate));
        });
    std::unique_lock lock(outcome->mutex);
    // The predicate also covers an outcome that was set before the wait began.
    outcome->done.wait(lock, [&] { return outcome->status.has_value(); });
    const int status = *outcome->status;
    // The mutex is released first because the invalidation handler takes it through finish, which
    // would deadlock if it ran on this thread.
    lock.unlock();
    activity->invalidate();
    return status;
}

} // namespace mapsapp
