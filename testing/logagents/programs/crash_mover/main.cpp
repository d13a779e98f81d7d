// crash_mover: the crash-log mover stand-in as a program under xpclaunch.
#include <LogAgents/crash_mover.h>

#include <dispatch/run_loop.h>
#include <foundation/log.h>
#include <xpc/service.h>

int main() {
    platform::xpc::Service::checkIn();
    auto server = logagents::CrashMoverServer::start();
    if (!server.ok()) {
        platform::log::toStderr("crash_mover: " + server.error().localizedDescription() + "\n");
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
