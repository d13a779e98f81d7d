// brevockd: the host-connection relay. Started at load by xpclaunch, it takes computers on the host
// socket and hands each trusted one to the service it asks for; it runs until the launcher ends it.
#include <Brevock/relay.h>

#include <xpc/service.h>

#include <dispatch/run_loop.h>
#include <foundation/log.h>

int main() {
    platform::xpc::Service::checkIn();
    auto relay = Brevock::Relay::start();
    if (!relay.ok()) {
        platform::log::toSystemLog(platform::log::Level::Error, "brevockd",
                                   "cannot listen for hosts: " + relay.error().description());
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
