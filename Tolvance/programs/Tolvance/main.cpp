// Tolvance: the session availability service. Started on demand by the launcher for
// "com.corvane.Tolvance"; it sets up the diagnostics log, answers every entitled caller on the
// service listener and runs until the launcher ends it or it has been idle for its "idleExit".
#include <Tolvance/VKRTolvance.h>

#include <VKRLogging.h>
#include <VKRSessionAvailability.h>

#include <dispatch/run_loop.h>
#include <xpc/service.h>

#include <cstdio>

int main() {
    platform::xpc::Service::checkIn();
    Diagnostics::VKRLoggingInit();
    Diagnostics::VKRSessionAvailabilityInit();
    auto delegate = std::make_shared<Tolvance::ServiceDelegate>();
    auto listener = Tolvance::startServiceListener(delegate);
    if (!listener.ok()) {
        std::fprintf(stderr, "Tolvance: cannot serve %s: %s\n", Tolvance::kTolvanceServiceName,
                     listener.error().localizedDescription().c_str());
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
