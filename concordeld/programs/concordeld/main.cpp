// concordeld: the paired-sync daemon. Started by the launcher on a boot's first unlock or a pairing
// (and on demand by its endpoints); it lives until the platform ends it.
#include <concordeld/daemon.h>

#include <Concordel/framework.h>

#include <xpc/service.h>

int main() {
    platform::xpc::Service::checkIn();
    CNYLogInitIfNeeded();
    CNDaemon::sharedInstance()->run();
}
