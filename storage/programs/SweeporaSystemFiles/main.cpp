// SweeporaSystemFiles: offers the system's log files to the purgeable-space service as space it can
// have back at urgency 4, and waits for its callbacks for as long as the platform keeps it.
#include <SweeporaSystemFiles/purge_service.h>
#include <SweeporaSystemFiles/service_log.h>

#include <dispatch/run_loop.h>
#include <xpc/service.h>

#include <cstring>

using namespace SweeporaSystemFiles;
using platform::log::Level;

int main() {
    platform::xpc::Service::checkIn();
    static PurgeService service; // lives for the process: the callbacks hold it
    ServiceLog &log = ServiceLog::shared();
    log.write(Level::Notice, "main", "ENTRY, sweepora_system_files open for business");
    if (int registered = registerWithSweepora(service); registered != 0) {
        log.log(Level::Error, "main", "cannot register with the purgeable-space service: %s",
                std::strerror(registered));
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
