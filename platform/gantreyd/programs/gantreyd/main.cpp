// gantreyd: the home-screen daemon. It serves "com.corvane.gantreyd" (started by xpclaunch) and
// runs the main loop for ever.
#include <gantreyd/server.h>

#include <xpc/service.h>

#include <dispatch/run_loop.h>
#include <foundation/log.h>

int main() {
    platform::xpc::Service::checkIn();
    auto server = gantreyd::Server::start();
    if (!server.ok()) {
        platform::log::toSystemLog(platform::log::Level::Error, "gantreyd",
                                   "cannot serve " + std::string(gantreyd::kServiceName) + ": " +
                                       server.error().localizedDescription());
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
