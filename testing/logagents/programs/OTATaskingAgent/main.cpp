// OTATaskingAgent: the tasking agent stand-in as a program under xpclaunch.
#include <LogAgents/tasking_agent.h>

#include <dispatch/run_loop.h>
#include <foundation/log.h>
#include <xpc/service.h>

int main() {
    platform::xpc::Service::checkIn();
    auto server = logagents::TaskingAgentServer::start();
    if (!server.ok()) {
        platform::log::toStderr("OTATaskingAgent: " + server.error().localizedDescription() + "\n");
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
