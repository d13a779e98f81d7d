// motraviad: pairs the phone with cars. Serves "com.corvane.motravia.service" and runs the main
// loop until the platform ends it or the system language changes.
#include <motraviad/daemon.h>

#include <dispatch/run_loop.h>
#include <xpc/service.h>

int main() {
    platform::xpc::Service::checkIn();
    auto daemon = motraviad::startDaemon();
    if (!daemon)
        return 1;
    platform::RunLoop::main().run();
    return 0;
}
