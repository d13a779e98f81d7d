// Harbisk: the periodic statistics task. It checks in its activity (its schedule comes from the
// launcher's configuration) and gathers and reports the data volume's metrics whenever it runs.
#include <Harbisk/gatherer.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <foundation/log.h>
#include <xpc/activity.h>
#include <xpc/service.h>

int main() {
    platform::log::toSystemLog(platform::log::Level::Notice, "Harbisk", "Started");
    platform::xpc::Activities::registerActivity(Harbisk::kActivityName, std::nullopt,
                                                platform::Queue::serial("com.corvane.harbisk.activity"),
                                                Harbisk::runActivity);
    platform::xpc::Service::checkIn();
    platform::RunLoop::main().run();
    return 0;
}
