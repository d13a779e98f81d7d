// plumora-data-driver: one run of the feedback data layer in the device root named by DEVICE_ROOT,
// for tests that kill and restart a real process. It logs in, refreshes, optionally submits a
// response with its required files (as the diagnostic fakes of the device gather them), and follows
// the response until it is completed or stopped at a failed stage, printing one line per step.
//
//   plumora-data-driver submit|follow <response id> --portal <base> --staging <root>
//                       --submissions <root> --user <name> [--noise <bytes>] [--resume]
//                       [--hold-upload-events] [--hold-packing-at <bytes>]
//
// "follow" submits nothing: it picks up what an earlier run left (the background session restarts
// that run's unfinished upload). Exit status: 0 completed, 2 stopped at stage 3 or 5, 1 failure.
#include "driver_road.h"

#include <PlumoraData/app_bundle.h>
#include <PlumoraData/data.h>
#include <PlumoraData/seed_portal_api.h>

#include <dispatch/queue.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: plumora-data-driver submit|follow <response id> --portal <base> --staging <root> "
                 "--submissions <root> --user <name> [--noise <bytes>] [--resume] "
                 "[--hold-upload-events] [--hold-packing-at <bytes>]\n");
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || !std::getenv("DEVICE_ROOT"))
        return usage();
    const std::string mode = argv[1];
    if (mode != "submit" && mode != "follow")
        return usage();
    DriverSettings settings;
    settings.responseID = std::strtoll(argv[2], nullptr, 10);
    for (int i = 3; i < argc; ++i) {
        const std::string flag = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (flag == "--resume" || flag == "--hold-upload-events") {
            (flag == "--resume" ? settings.resume : settings.holdUploadEvents) = true;
            continue;
        }
        if (!value)
            return usage();
        ++i;
        if (flag == "--portal")
            settings.portalBase = value;
        else if (flag == "--staging")
            settings.stagingPortal = value;
        else if (flag == "--submissions")
            settings.submissionsRoot = value;
        else if (flag == "--user")
            settings.userName = value;
        else if (flag == "--noise")
            settings.noiseBytes = std::strtoull(value, nullptr, 10);
        else if (flag == "--hold-packing-at")
            settings.holdPackingAt = std::strtoull(value, nullptr, 10);
        else
            return usage();
    }
    if (settings.responseID <= 0 || settings.portalBase.empty() || settings.userName.empty())
        return usage();
    if (!configureDriver(settings)) {
        std::fprintf(stderr, "plumora-data-driver: cannot write the deployment settings\n");
        return 1;
    }

    holdPackingWhenAsked(settings);
    platform::Queue::startMainLoopThread();
    int status = 1;
    {
        auto data = PLRData::make();
        std::printf("started\n");
        std::fflush(stdout);
        if (settings.holdUploadEvents)
            data->api()->backgroundClient()->session()->setEventsHeld(true);
        if (logInAndRefresh(*data, settings) && (mode == "follow" || submitWithFiles(*data, settings))) {
            if (settings.holdUploadEvents)
                waitToBeKilledAfterTheUpload(*data);
            status = followUntilSettled(*data, settings);
            // A clean end: the outcome events already handed over have also left the spool.
            data->api()->backgroundClient()->session()->delegateQueue()->sync([] {});
        }
    }
    platform::Queue::stopMainLoopThread();
    PLRSetApplicationBundle(nullptr);
    return status;
}
