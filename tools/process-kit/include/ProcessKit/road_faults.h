// What a road's fault needs to read off a booted device: the pid its launcher gave a program, and
// what the device's messaging daemon wrote of the payloads it took from the paired link, so that a
// road run across a cut link can show nothing reached the device twice.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace process_kit {

// The pid of the launcher's last "started NAME as pid N" line in `launcherLog` (its text), 0 when none.
pid_t launchedPid(const std::string &launcherLog, const std::string &name);
// How many times the launcher started NAME.
size_t launchCount(const std::string &launcherLog, const std::string &name);

struct LinkReceipts {
    size_t payloads = 0;            // payloads handed on to a service of the device
    size_t secondCopies = 0;        // copies of a payload already handed on, which the daemon dropped
    std::vector<std::string> twice; // identifiers handed on more than once
};

// Read from the text of a device's system log.
LinkReceipts linkReceipts(const std::string &systemLog);

// "N payloads received over the paired link, none twice (M second copies dropped)", or the
// identifiers that came twice.
std::string describe(const LinkReceipts &receipts);

} // namespace process_kit
