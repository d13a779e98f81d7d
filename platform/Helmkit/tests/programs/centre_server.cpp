// helmkit-centre-server: a messaging-centre server for the tests, serving the centre named by its
// argument. Each start adds a line to "/var/tmp/helmkit-centre-server.starts". Messages: "echo"
// answers {"echo": user info (when there is one), "pid": its pid}; "silent" is never answered.
#include <Helmkit/messaging_center.h>

#include <xpc/service.h>

#include <dispatch/semaphore.h>
#include <foundation/append_file.h>
#include <foundation/files.h>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: helmkit-centre-server <centre name>\n");
        return 1;
    }
    (void)platform::files::createFolder("/var/tmp");
    platform::device::AppendFile starts;
    (void)starts.append("/var/tmp/helmkit-centre-server.starts", std::to_string(::getpid()) + "\n");

    auto centre = Helmkit::MessagingCenter::centerNamed(argv[1]);
    centre->registerForMessageName("echo", [](const std::string &, const platform::Value &userInfo) {
        platform::Value reply = platform::Value::dictionary({{"pid", static_cast<long long>(::getpid())}});
        if (!userInfo.isNull())
            reply.set("echo", userInfo);
        return reply;
    });
    centre->registerForMessageName("silent", [](const std::string &, const platform::Value &) {
        return std::optional<platform::Value>();
    });
    platform::xpc::Service::checkIn();
    if (auto served = centre->runServer(); !served.ok()) {
        std::fprintf(stderr, "helmkit-centre-server: %s\n", served.error().localizedDescription().c_str());
        return 1;
    }
    platform::Semaphore forever;
    forever.wait();
    return 0;
}
