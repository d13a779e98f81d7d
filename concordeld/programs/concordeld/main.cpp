// concordeld: the paired-sync daemon. Started by the launcher on a boot's first unlock or a pairing
// (and on demand by its endpoints); it lives until the platform ends it.
#include <concordeld/daemon.h>

#include <Concordel/framework.h>

#include <datavolume/protection.h>
#include <xpc/service.h>

int main() {
    platform::xpc::Service::checkIn();
    // Protected files read only as the lock state allows, so a state kept protected reads as unknown.
    datavolume::enableFileProtection();
    CNYLogInitIfNeeded();
    CNDaemon::sharedInstance()->run();
}
