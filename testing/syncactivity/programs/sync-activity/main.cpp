// sync-activity <service>: a paired-sync activity's service under the launcher, following the script
// "/var/db/syncactivity/<service>.json" of its device root and recording each begin beside it.
#include <SyncActivity/scripted_activity.h>

#include <dispatch/run_loop.h>
#include <foundation/files.h>
#include <foundation/json.h>
#include <xpc/service.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sync-activity <service>\n");
        return 2;
    }
    platform::xpc::Service::checkIn();
    const std::string service = argv[1];
    platform::Value script = platform::Value::dictionary();
    if (auto bytes = platform::files::readFile(syncactivity::scriptPath(service)); bytes.ok())
        if (auto read = platform::json::read(*bytes); read.ok())
            script = *read;
    auto activity = syncactivity::ScriptedActivity::start(service, script, syncactivity::recordPath(service));
    if (!activity.ok()) {
        std::fprintf(stderr, "sync-activity: cannot serve %s: %s\n", service.c_str(),
                     activity.error().description().c_str());
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}
