// tessovar: the companion proxy. It checks in with Brevock as "com.corvane.tessovar" and answers
// each connected computer's command; started on demand by xpclaunch, it ends after its idle time.
#include <tessovar/handle_connection.h>
#include <tessovar/log.h>
#include <tessovar/protocol.h>

#include <Brevock/service.h>

#include <xpc/service.h>

#include <dispatch/run_loop.h>

int main(int argc, char **argv) {
    tessovar::setDebugLogging(tessovar::debugRequested(argc, argv));
    platform::xpc::Service::checkIn();
    auto checkIn = Brevock::ServiceCheckIn::checkIn(tessovar::kServiceName, &tessovar::handle_connection);
    if (!checkIn.ok()) {
        TVX_ERROR("main", "Could not check in with Brevock: %@", checkIn.error());
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
