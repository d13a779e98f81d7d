// The steps of plumora-data-driver: each runs the library calls on the main queue and waits on
// their completion, printing one line per step so a test can follow the run by its output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class PLRData;

struct DriverSettings {
    std::string portalBase;      // the portal's "developmentHost"
    std::string stagingPortal;   // the filer token's host
    std::string submissionsRoot; // the submissions host
    std::string userName;
    int64_t responseID = 0;
    size_t noiseBytes = 0; // incompressible bytes added as "noise.bin" to the submission folder
    bool resume = false;   // a response found at stage 3 or 5 is resumed once
    // The upload's events are held, so its outcome is reached but never delivered in this run:
    // the run announces "upload ended" and waits to be killed.
    bool holdUploadEvents = false;
    // Packing an archive stops for good once this many bytes are out ("packing held"), so the
    // run can be killed mid-pack (0: never).
    uint64_t holdPackingAt = 0;
};

// Points the settings and the deployment file of this run at the hosts.
bool configureDriver(const DriverSettings &settings);
// Logs in and refreshes the projects and their details.
bool logInAndRefresh(PLRData &data, const DriverSettings &settings);
// Gathers the response's required files and submits it with them.
bool submitWithFiles(PLRData &data, const DriverSettings &settings);
// With the upload's events held: waits until its outcome was reached, announces it, and never
// returns.
[[noreturn]] void waitToBeKilledAfterTheUpload(PLRData &data);
// Makes every archive of this run stop once its output passes the settings' byte count.
void holdPackingWhenAsked(const DriverSettings &settings);
// Follows the response until it is completed (0) or stopped at stage 3 or 5, resuming it once at
// those stages when asked (or at stage 1, when an earlier run ended while packing). 0 when it
// completed.
int followUntilSettled(PLRData &data, const DriverSettings &settings);
