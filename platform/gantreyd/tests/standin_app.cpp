// gantreyd-standin-app: an application as the process tests need one. Started by xpclaunch for its
// launch service, it checks in with gantreyd as the identifier it is given and appends each launch
// request to "/var/tmp/<identifier>.requests" ("launch" or "url <url>").
#include <Durnip/application_check_in.h>

#include <xpc/service.h>

#include <dispatch/semaphore.h>
#include <foundation/device_root.h>
#include <foundation/files.h>

#include <cstdio>
#include <fstream>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gantreyd-standin-app <identifier>\n");
        return 2;
    }
    const std::string identifier = argv[1];
    platform::xpc::Service::checkIn();
    auto requests = platform::device::hostPath("/var/tmp/" + identifier + ".requests");
    if (!requests.ok() || !platform::files::createFolder("/var/tmp").ok())
        return 1;
    auto checkIn = Durnip::DRPApplicationCheckIn::start(
        identifier, platform::Queue::serial("standin"),
        [path = *requests](const Durnip::DRPLaunchRequest &request) {
            std::ofstream(path, std::ios::app)
                << (request.url ? "url " + *request.url : std::string("launch")) << '\n';
            return 0;
        });
    if (!checkIn.ok()) {
        std::fprintf(stderr, "gantreyd-standin-app: %s\n", checkIn.error().description().c_str());
        return 1;
    }
    platform::Semaphore forever;
    forever.wait();
    return 0;
}
